// Blocked words against senders and subjects as they arrive: encoded words in any charset,
// raw 8-bit text, capitals and small letters.
#include "engine/BlockedWords.h"

#include "mail/HeaderText.h"
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace engine;

namespace {

// A field's text as the message's parse gives it.
QString HeaderFieldText(std::string_view value) {
    return QString::fromStdString(mail::DecodeHeaderField(value));
}

// A list holding one word, as the account dialog stores it (windows-1250).
void OneWord(TBlockedWord (&list)[BlockedWordCount], const QString& word) {
    std::string bytes;
    ASSERT_TRUE(platform::TextToWin1250(word, bytes));
    ASSERT_TRUE(SetWordText(list[0], bytes));
    list[0].Enabled = true;
}

TEST(BlockedWords, MatchAsTextWhateverTheFieldsEncoding) {
    struct Case {
        const char* name;
        QString word;
        std::string field; // the header field's value as received
        bool blocked;
    } cases[] = {
        {"UTF-8 Q", "výprodej", "=?UTF-8?Q?V=C3=BDprodej_skladu?=", true},
        {"UTF-8 B, capitals", "výprodej", "=?utf-8?B?VsOdUFJPREVKIFNLTEFEVQ==?=", true},
        {"windows-1250 Q", "výprodej", "=?windows-1250?Q?V=FDprodej?=", true},
        {"raw UTF-8 in capitals", "výprodej", "VÝPRODEJ SKLADU", true},
        {"raw windows-1250", "výprodej", "V\xDDPRODEJ", true},
        // 0xA9 is Š in ISO-8859-2 but © in windows-1250: the word's own charset decides.
        {"ISO-8859-2 Q", "škoda", "=?ISO-8859-2?Q?=A9KODA_auto?=", true},
        {"a character split across two encoded words", "výprodej", "=?UTF-8?Q?V=C3?= =?UTF-8?Q?=BDprodej?=", true},
        {"blanks between encoded words are no text", "výprodej", "=?UTF-8?Q?v=C3=BD?=  =?UTF-8?Q?prodej?=", true},
        {"blanks between a word and text stay", "výprodej", "=?UTF-8?Q?v=C3=BD?= prodej", false},
        {"language suffix of the charset", "žluťoučký", "=?UTF-8*cs?Q?=C5=BDlu=C5=A5ou=C4=8Dk=C3=BD?=", true},
        {"unknown charset falls back to the bytes", "výprodej", "=?x-unknown?Q?V=C3=BDprodej?=", true},
        {"a part of the word is not enough", "výprodej", "=?UTF-8?Q?prodej?=", false},
        {"sender address, any case", "akce@", "=?UTF-8?Q?Obchod_=C5=A0kola?= <AKCE@obchod.cz>", true},
        {"sender name in Czech", "škola", "=?UTF-8?Q?Obchod_=C5=A0KOLA?= <info@obchod.cz>", true},
        {"full folding of ß", "STRASSE", "=?UTF-8?Q?Stra=C3=9Fe?=", true},
        {"empty field matches nothing", "x", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBlockedWord list[BlockedWordCount] = {};
        OneWord(list, c.word);
        EXPECT_EQ(ListMatches(list, CaselessText(HeaderFieldText(c.field))), c.blocked)
            << HeaderFieldText(c.field).toStdString();
    }
}

TEST(BlockedWords, TheListEndsAtItsFirstEmptyWordAndSkipsDisabledOnes) {
    TBlockedWord list[BlockedWordCount] = {};
    ASSERT_TRUE(SetWordText(list[0], "off"));
    list[0].Enabled = false;
    ASSERT_TRUE(SetWordText(list[1], "on"));
    list[1].Enabled = true;
    ASSERT_TRUE(SetWordText(list[3], "after"));
    list[3].Enabled = true;
    EXPECT_FALSE(ListMatches(list, CaselessText("off")));
    EXPECT_TRUE(ListMatches(list, CaselessText("ON")));
    EXPECT_FALSE(ListMatches(list, CaselessText("after"))) << "beyond the empty third word";
}

} // namespace
