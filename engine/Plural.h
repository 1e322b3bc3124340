#pragma once
// Czech plural forms of counted texts.
#include <QString>

namespace engine {

/// The form a Czech noun takes after a count: 1; 2, 3 and 4; every other count (0, 5 and
/// more, and also 21, 22, 101 ...: the form follows the whole number, not its last digit).
enum class TPluralForm { One, Few, Many };

/// The form that `count` takes; a negative count takes the form of its absolute value.
TPluralForm CzechPluralForm(long long count);

/// The one of the three texts that `count` takes, each holding %1 for the count:
/// CzechPlural(n, "%1 nová zpráva", "%1 nové zprávy", "%1 nových zpráv").
QString CzechPlural(long long count, const QString& one, const QString& few, const QString& many);

} // namespace engine
