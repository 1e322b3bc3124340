/*
 * Checks helpers that treat text as plain bytes: trimming, changing case, searching and copying by
 * position, reading numbers and splitting lines. Bytes above 127 must come through trimming and
 * case changes untouched, since their meaning depends on the charset.
 */
#include "mail/ByteText.h"

#include <gtest/gtest.h>

using namespace mail;

TEST(ByteText, TrimRemovesControlsAndBlanksOnly) {
    EXPECT_EQ(Trim(" \t\r\n a b \x01\x1f"), "a b");
    EXPECT_EQ(Trim("\xE9x\xE9"), "\xE9x\xE9"); // bytes above 127 are not blanks
    EXPECT_EQ(Trim("   "), "");
}

TEST(ByteText, CaseChangesTouchAsciiLettersOnly) {
    EXPECT_EQ(UpperCase("abc\xE9z-1"), "ABC\xE9Z-1");
    EXPECT_EQ(LowerCase("ABC\xC9Z"), "abc\xC9z");
}

TEST(ByteText, PosAndCopyCountFromOne) {
    EXPECT_EQ(Pos("b", "abcb"), 2u);
    EXPECT_EQ(Pos("x", "abc"), 0u);
    // An empty search text counts as not found, and 0 can say so because positions start at 1.
    EXPECT_EQ(Pos("", "abc"), 0u);
    EXPECT_EQ(Copy("hello", 2, 3), "ell");
    EXPECT_EQ(Copy("hello", 4, 100), "lo");
    EXPECT_EQ(Copy("hello", 6, 1), "");
    EXPECT_EQ(Copy("hello", 1, 0), "");
    EXPECT_EQ(Copy("hello", 1, -5), "");
}

// The fallback -1 stands for any refusal, such as 2147483648, one above the largest value.
TEST(ByteText, StrToIntDefAcceptsOnlyWholeSigned32BitNumbers) {
    struct Case { const char* text; int32_t want; } cases[] = {
        {"42", 42}, {"-7", -7}, {"+3", 3}, {"2147483647", 2147483647},
        {"2147483648", -1}, {"", -1}, {"12a", -1}, {" 1", -1}, {"-", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToIntDef(c.text, -1), c.want) << c.text;
}

TEST(ByteText, SplitLinesHandlesEveryLineEnd) {
    struct Case { const char* name; std::string text; TStringList want; } cases[] = {
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"lone cr and lf", "a\rb\nc", {"a", "b", "c"}},
        {"empty lines kept", "a\n\n\r\nb", {"a", "", "", "b"}},
        {"cr then crlf", "a\r\r\nb", {"a", "", "b"}},
        {"lone crs before an lf", "\r\ra\rb\nc\r", {"", "", "a", "b", "c"}},
        {"lf then cr", "a\n\rb", {"a", "", "b"}},
        {"nul ends the text", std::string("a\r\nb\0c\r\n", 8), {"a", "b"}},
        {"empty", "", {}},
        {"single break", "\r\n", {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitLines(c.text), c.want) << c.name;
    // Every line gets a CR LF, the last one too, and SplitLines adds no empty line for that final
    // break.
    EXPECT_EQ(JoinLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
}
