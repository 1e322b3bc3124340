// Czech plural forms of the counted texts.
#include "engine/Plural.h"

#include <gtest/gtest.h>

namespace {

using engine::CzechPlural;
using engine::CzechPluralForm;
using engine::TPluralForm;

// Czech takes the form of the whole number: 21 and 22 are "dvacet jedna zpráv", "dvacet dva
// zpráv" in the genitive plural like 25, not the forms of 1 and 2.
TEST(CzechPlural, EachCountTakesItsForm) {
    const struct {
        long long count;
        TPluralForm form;
        const char* newMail;  // the tray's text
        const char* inMailbox; // the status window's account row
    } cases[] = {
        {0, TPluralForm::Many, "Drelvan zaznamenal 0 nových zpráv", "je 0 zpráv"},
        {1, TPluralForm::One, "Drelvan zaznamenal 1 novou zprávu", "je 1 zpráva"},
        {2, TPluralForm::Few, "Drelvan zaznamenal 2 nové zprávy", "jsou 2 zprávy"},
        {4, TPluralForm::Few, "Drelvan zaznamenal 4 nové zprávy", "jsou 4 zprávy"},
        {5, TPluralForm::Many, "Drelvan zaznamenal 5 nových zpráv", "je 5 zpráv"},
        {21, TPluralForm::Many, "Drelvan zaznamenal 21 nových zpráv", "je 21 zpráv"},
        {22, TPluralForm::Many, "Drelvan zaznamenal 22 nových zpráv", "je 22 zpráv"},
        {25, TPluralForm::Many, "Drelvan zaznamenal 25 nových zpráv", "je 25 zpráv"},
        {-1, TPluralForm::One, "Drelvan zaznamenal -1 novou zprávu", "je -1 zpráva"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(CzechPluralForm(c.count), c.form);
        EXPECT_EQ(CzechPlural(c.count, QStringLiteral("Drelvan zaznamenal %1 novou zprávu"),
                              QStringLiteral("Drelvan zaznamenal %1 nové zprávy"),
                              QStringLiteral("Drelvan zaznamenal %1 nových zpráv")),
                  QString::fromUtf8(c.newMail));
        EXPECT_EQ(CzechPlural(c.count, QStringLiteral("je %1 zpráva"), QStringLiteral("jsou %1 zprávy"),
                              QStringLiteral("je %1 zpráv")),
                  QString::fromUtf8(c.inMailbox));
    }
}

} // namespace
