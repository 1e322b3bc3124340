/*
 * Picks the Czech text for a count by sorting its absolute value into one of three forms, then
 * fills in the number with its sign.
 */
#include "engine/Plural.h"

namespace engine {

TPluralForm CzechPluralForm(long long count) {
    // Negated as unsigned because the smallest long long has no positive counterpart.
    const unsigned long long n = count < 0 ? 0ULL - static_cast<unsigned long long>(count)
                                           : static_cast<unsigned long long>(count);
    if (n == 1) return TPluralForm::One;
    if (n >= 2 && n <= 4) return TPluralForm::Few;
    return TPluralForm::Many;
}

QString CzechPlural(long long count, const QString& one, const QString& few, const QString& many) {
    switch (CzechPluralForm(count)) {
    case TPluralForm::One:
        return one.arg(count);
    case TPluralForm::Few:
        return few.arg(count);
    case TPluralForm::Many:
        break;
    }
    return many.arg(count);
}

} // namespace engine
