/*
 * Splits small HTML inputs with the parser and compares the items, reported errors and tag
 * parameters with expected text. The typed items are flattened to prefixed strings, so a whole
 * parse is compared as one ordered list. Two table-driven suites cover item splitting and the
 * inside of a single tag; the plain tests after them call the search routines directly, reuse one
 * parser, and check item ranges and raw bytes. Where errors are collected, the handler is attached
 * before parsing starts. Items refer to the parser's own input string, so their text is copied out
 * while the parser is still alive.
 */
#include "ui/HTMLPars.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace ui;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// One line per item: "T:" text, "C:" comment, "S:" server script, "<name>" tag.
std::vector<std::string> Describe(const THTMLParser& parser) {
    std::vector<std::string> out;
    for (const THTMLItem* item : parser.Items) {
        // The first matching type decides the prefix. An item of none of the four types becomes
        // "?", so it breaks the comparison instead of vanishing from the list.
        if (dynamic_cast<const THTMLText*>(item))
            out.push_back("T:" + item->Text());
        else if (dynamic_cast<const THTMLComment*>(item))
            out.push_back("C:" + item->Text());
        else if (dynamic_cast<const THTMLServerScript*>(item))
            out.push_back("S:" + item->Text());
        else if (auto* tag = dynamic_cast<const THTMLTag*>(item))
            out.push_back("<" + tag->Name().Text() + ">");
        else
            out.push_back("?");
    }
    return out;
}

struct ParseRun {
    std::vector<std::string> items;
    std::vector<std::string> errors; // "error|fragment"
};

// Fills the parser's stream in pieces of `chunk` bytes (0: at once) and parses it.
ParseRun RunParser(const std::string& input, std::size_t chunk = 0) {
    THTMLParser parser;
    ParseRun run;
    // Set before Parse, since errors are reported while it runs. Both views are copied into one
    // string, so nothing in the result depends on how long the parser keeps the viewed bytes.
    parser.OnParseError = [&run](std::string_view error, std::string_view fragment) {
        run.errors.push_back(std::string(error) + "|" + std::string(fragment));
    };
    // Parsing starts only after the last piece is in. The append takes at most what is left: 20
    // bytes in pieces of 16 arrive as 16 and then 4.
    if (chunk == 0)
        parser.Stream = input;
    else
        for (std::size_t i = 0; i < input.size(); i += chunk)
            parser.Stream.append(input, i, chunk);
    parser.Parse();
    // Copies the texts out now, because the items point into parser.Stream, which is destroyed
    // when this function returns.
    run.items = Describe(parser);
    return run;
}

struct ParseCase {
    const char* name;
    std::string input;
    std::vector<std::string> items;
    std::vector<std::string> errors;
};

// Without "<html", "<body" or "<script" somewhere in the input the whole of it is one text item,
// so most markup cases begin with "<html>". An error's fragment runs from the start of the
// unfinished construct to the end of the input: in UnclosedQuoteInTag the quote before x never
// closes, both later ">" count as quoted, and the fragment is everything from "<a". For script and
// style it starts after the opening tag, which is why UnclosedScriptAtEnd has an empty one.
const std::vector<ParseCase> kParseCases = {
    {"Empty", "", {}, {}},
    {"PlainText", "Hello,\r\n\r\nsee you.\r\n", {"T:Hello,\r\n\r\nsee you.\r\n"}, {}},
    {"MarkupWithoutTriggerTagsIsOneRun", "<p>One</p>\r\n<p>Two</p>", {"T:<p>One</p>\r\n<p>Two</p>"}, {}},
    {"MalformedWithoutTriggerTagsIsOneRun", "a < b <!-- c", {"T:a < b <!-- c"}, {}},
    {"HtmlBody", "<html><body>Hi</body></html>", {"<html>", "<body>", "T:Hi", "</body>", "</html>"}, {}},
    {"UpperCaseHtml", "<HTML>x", {"<HTML>", "T:x"}, {}},
    {"MixedCaseBodyAfterText", "Dear <bOdY>x", {"T:Dear ", "<bOdY>", "T:x"}, {}},
    {"ScriptAloneTriggers", "<ScRiPt>a<b</sCrIpT>", {"<ScRiPt>", "T:a<b", "</sCrIpT>"}, {}},
    {"TextAfterLastTag", "<html>tail", {"<html>", "T:tail"}, {}},
    {"LineBreakBetweenTags", "<html>\r\n<body>", {"<html>", "T:\r\n", "<body>"}, {}},
    {"EmptyAngleBracketsGiveNoItem", "<html>a<>b", {"<html>", "T:a", "T:b"}, {}},
    {"QuotedGreaterThanInTag", "<html><a title=\"x>y\" href='>'>t</a>",
     {"<html>", "<a>", "T:t", "</a>"}, {}},
    {"GreaterThanInComment", "<html><!-- a > b -->x", {"<html>", "C: a > b ", "T:x"}, {}},
    {"EmptyComment", "<html><!---->x", {"<html>", "C:", "T:x"}, {}},
    // Closing dashes overlap the opening ones.
    {"OverlappingComment", "<html><!-->x", {"<html>", "C:", "T:x"}, {}},
    {"DoctypeIsATag", "<!DOCTYPE html><html>", {"<!DOCTYPE>", "<html>"}, {}},
    {"ServerScript", "<html><% if a > b %>x", {"<html>", "S: if a > b ", "T:x"}, {}},
    {"EmptyServerScript", "<html><%%>x", {"<html>", "S:", "T:x"}, {}},
    {"ScriptCodeIsOneText", "<html><script>if (a<b && c>d) x(\"</p>\");</script>done",
     {"<html>", "<script>", "T:if (a<b && c>d) x(\"</p>\");", "</script>", "T:done"}, {}},
    {"CommentInsideScriptIsText", "<html><script><!-- x --></script>",
     {"<html>", "<script>", "T:<!-- x -->", "</script>"}, {}},
    {"CommentAfterScriptTagKeepsScriptMode", "<html><script><!-- c -->a<b</script>",
     {"<html>", "<script>", "T:<!-- c -->a<b", "</script>"}, {}},
    {"ScriptWithAttributes", "<html><script type=\"text/javascript\">x</script>",
     {"<html>", "<script>", "T:x", "</script>"}, {}},
    {"StyleIsText", "<html><STYLE>p>a { color: red }</Style>",
     {"<html>", "<STYLE>", "T:p>a { color: red }", "</Style>"}, {}},
    {"TagRightAfterScriptEndTag", "<html><script></script><b>", {"<html>", "<script>", "</script>", "<b>"}, {}},
    // Unterminated constructs end the parse and keep what came before.
    {"UnclosedQuoteInTag", "<html>a<a title=\"x>b</a>", {"<html>", "T:a"},
     {"> not found|<a title=\"x>b</a>"}},
    {"UnclosedTagAtEnd", "<html>abc<", {"<html>", "T:abc"}, {"> not found|<"}},
    {"UnclosedComment", "<html><!-- never", {"<html>"}, {"> not found|<!-- never"}},
    {"UnclosedServerScript", "<html><% x >", {"<html>"}, {"> not found|<% x >"}},
    {"UnclosedScript", "<html><script>var a = 1 < 2;", {"<html>", "<script>"},
     {"</script> not match|var a = 1 < 2;"}},
    {"UnclosedScriptAtEnd", "<html><script>", {"<html>", "<script>"}, {"</script> not match|"}},
    {"UnclosedStyle", "<html><style>p {}", {"<html>", "<style>"}, {"</style> not match|p {}"}},
    {"KeyErrorDoesNotStopParse", "<html><a =b>x", {"<html>", "<a>", "T:x"},
     {"key not defined in tag|<a =b>"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ItemsAndErrors) {
    const ParseCase& c = GetParam();
    // The expected lists are the same for all three ways of filling the stream; the trace tells
    // which of them failed.
    for (std::size_t chunk : {std::size_t(0), std::size_t(16), std::size_t(1)}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        const ParseRun run = RunParser(c.input, chunk);
        EXPECT_THAT(run.items, ElementsAreArray(c.items));
        EXPECT_THAT(run.errors, ElementsAreArray(c.errors));
    }
}

// The name becomes part of the test's name, so it must be unique within the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- tag parameters ----

struct TagCase {
    const char* name;
    std::string tag; // the text between "<" and ">"
    std::string tagName;
    std::vector<std::string> params; // "key=value", or "key" when there is no value
    std::vector<std::string> errors;
};

// A key reaches up to its "=", inner spaces included: "input checked name=x" gives one parameter
// with the key "checked name", not two. A "=" with no key before it reports the whole tag and is
// skipped, and parsing goes on with the next parameter, as "a =b c=d" still yields c=d.
const std::vector<TagCase> kTagCases = {
    {"NameOnly", "br", "br", {}, {}},
    {"EndTag", "/body", "/body", {}, {}},
    {"NameWithTrailingSpace", "br ", "br", {}, {}},
    {"QuotedAndBareValues", "a href=\"http://x/?a=1\" target=_blank", "a",
     {"href=http://x/?a=1", "target=_blank"}, {}},
    {"SpacesAroundEquals", "a  href \t=\r\n 'x'  ", "a", {"href=x"}, {}},
    {"QuotedValueWithSpace", "img alt=\"a b\" src=x", "img", {"alt=a b", "src=x"}, {}},
    {"OtherQuoteInsideQuotes", "a title='say \"hi\"'", "a", {"title=say \"hi\""}, {}},
    {"KeyOnlyAtEndWithSpace", "input disabled  ", "input", {"disabled"}, {}},
    {"KeyOnlyThenKeyWithValue", "input checked name=x", "input", {"checked name=x"}, {}},
    {"EmptyValue", "a b=", "a", {"b="}, {}},
    {"EmptyValueBeforeSpace", "a b= ", "a", {"b="}, {}},
    {"EmptyQuotedValue", "a b=\"\"", "a", {"b="}, {}},
    {"EqualsRightAfterName", "a =b", "a", {}, {"key not defined in tag|<a =b>"}},
    {"EqualsErrorThenGoodParam", "a =b c=d", "a", {"c=d"}, {"key not defined in tag|<a =b c=d>"}},
    {"LineBreakAfterName", "a\r\nhref=x", "a", {"href=x"}, {}},
    {"QuotedSpaceInName", "a\"b c\" d=e", "a\"b c\"", {"d=e"}, {}},
};

void PrintTo(const TagCase& c, std::ostream* os) {
    *os << c.name;
}

class TagTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagTest, NameAndParams) {
    const TagCase& c = GetParam();
    THTMLParser parser;
    std::vector<std::string> errors;
    parser.OnParseError = [&errors](std::string_view error, std::string_view fragment) {
        errors.push_back(std::string(error) + "|" + std::string(fragment));
    };
    // The leading "<html>" makes the input count as HTML and takes item 0, so the tag under test
    // is item 1. A table entry must not hold a ">" outside quotes, which would end the tag early
    // and add a text item.
    parser.Stream = "<html><" + c.tag + ">";
    parser.Parse();
    // Stops here on a wrong count, since the next line indexes Items[1].
    ASSERT_EQ(parser.Items.size(), 2u);
    auto* tag = dynamic_cast<const THTMLTag*>(parser.Items[1]);
    ASSERT_NE(tag, nullptr);
    // The raw text keeps trailing blanks that the name drops: "br " stays "br " here, while the
    // name is "br".
    EXPECT_EQ(tag->Raw().Text(), c.tag);
    EXPECT_EQ(tag->Name().Text(), c.tagName);
    EXPECT_EQ(parser.LastTagName, c.tagName);
    std::vector<std::string> params;
    // HasRange tells an empty value from a missing one: "a b=" gives "b=", but "input disabled"
    // gives just "disabled". The value's text is empty in both.
    for (const THTMLParam& p : tag->Params)
        params.push_back(p.Key.Text() + (p.Value.HasRange() ? "=" + p.Value.Text() : ""));
    EXPECT_THAT(params, ElementsAreArray(c.params));
    EXPECT_THAT(errors, ElementsAreArray(c.errors));
}

INSTANTIATE_TEST_SUITE_P(Cases, TagTest, ::testing::ValuesIn(kTagCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- search routines ----

TEST(SearchRoutines, PosText) {
    // Twelve bytes: "<" is at 2, ">" at 10 and "x" at 11. So "</script" is found from 0 or 2 but
    // not from 3, and ">xy" would need a byte at 12, past the end.
    const std::string d = "ab</SCRIPT>x";
    const auto len = THTMLPos(d.size());
    struct {
        const char* name;
        std::string pattern;
        THTMLPos from;
        THTMLPos expected;
    } cases[] = {
        {"case-insensitive", "</script", 0, 2},
        {"from at match", "</script", 2, 2},
        {"from past match", "</script", 3, -1},
        {"ends at last byte", ">x", 0, 10},
        {"longer than rest", ">xy", 0, -1},
        {"empty pattern", "", 0, -1},
        {"from at end", "x", len, -1},
        {"non-letters exact", "[/", 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PosText(c.pattern, d.data(), len, c.from), c.expected) << c.name;
}

TEST(SearchRoutines, QuotesAndSpaces) {
    // The quotes pair up at 2 and 6, and at 8 and 12. The apostrophe at 10 lies inside double
    // quotes and opens nothing, so the first unquoted ">" is at 14, while the plain search stops
    // at 4.
    const std::string d = "a 'b>c' \"d'>\" >";
    const auto len = THTMLPos(d.size());
    EXPECT_EQ(PosCharOutsideQuotes('>', d.data(), len, 0), 14);
    EXPECT_EQ(PosSpaceOutsideQuotes(d.data(), len, 2), 7);
    EXPECT_EQ(PosChar('>', d.data(), len, 0), 4);
    EXPECT_EQ(PosChar('>', d.data(), len, len), -1);

    // The quote at 2 never closes, so everything after it counts as quoted. The space search
    // starts at 2 to leave out the unquoted space at 1.
    const std::string open = "a 'b > c";
    EXPECT_EQ(PosCharOutsideQuotes('>', open.data(), THTMLPos(open.size()), 0), -1);
    EXPECT_EQ(PosSpaceOutsideQuotes(open.data(), THTMLPos(open.size()), 2), -1);

    // The only non-space is "x" at 4 of 7 bytes. Both directions give -1 when they run out of
    // bytes, and also for a start outside the string: -1 for either, 7 for the backward one.
    const std::string s = " \t\r\nx \n";
    const auto sl = THTMLPos(s.size());
    EXPECT_EQ(SkipSpaces(s.data(), sl, 0), 4);
    EXPECT_EQ(SkipSpaces(s.data(), sl, 5), -1);
    EXPECT_EQ(SkipSpaces(s.data(), sl, -1), -1);
    EXPECT_EQ(SkipSpacesBack(s.data(), sl, sl - 1), 4);
    EXPECT_EQ(SkipSpacesBack(s.data(), sl, 3), -1);
    EXPECT_EQ(SkipSpacesBack(s.data(), sl, -1), -1);
    EXPECT_EQ(SkipSpacesBack(s.data(), sl, sl), -1);
}

TEST(SearchRoutines, IsHTML) {
    // The name must follow "<" directly and be complete, in either case, so "< html>" and "<htm"
    // fail. In "<<script" the match begins at the second "<".
    struct {
        std::string text;
        bool expected;
    } cases[] = {
        {"", false},
        {"<p>hello</p>", false},
        {"< html>", false},
        {"<htm", false},
        {"x<HtMl", true},
        {"<<script", true},
        {"a\r\n<BODY bgcolor=white>", true},
        {"<bodyguard>", true}, // a prefix is enough
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsHTML(c.text.data(), THTMLPos(c.text.size())), c.expected) << c.text;
}

// ---- parser lifecycle ----

TEST(Parser, ErrorsWithoutEventPassUnnoticed) {
    // OnParseError stays unset while the input causes two errors: the key missing before "=b",
    // after which parsing goes on, and the unclosed script, which ends it and leaves "x" without
    // an item.
    THTMLParser parser;
    parser.Stream = "<html>a<a =b>c<script>x";
    parser.Parse();
    EXPECT_THAT(Describe(parser), ElementsAre("<html>", "T:a", "<a>", "T:c", "<script>"));
}

TEST(Parser, ParseAgainStartsFresh) {
    THTMLParser parser;
    parser.Stream = "<html><script>never closed";
    parser.Parse();
    // The first parse stops inside the script element, with its tag still the last one seen.
    EXPECT_EQ(parser.LastTagName, "script");
    // A new input must not be read as the rest of the earlier script element.
    parser.Stream = "text<body>x";
    parser.Parse();
    EXPECT_THAT(Describe(parser), ElementsAre("T:text", "<body>", "T:x"));
    parser.Clear();
    EXPECT_THAT(parser.Items, IsEmpty());
    EXPECT_EQ(parser.LastTagName, "");
}

TEST(Parser, ItemsReferToTheInputWithoutCopying) {
    THTMLParser parser;
    parser.Stream = "<html>abc";
    parser.Parse();
    ASSERT_EQ(parser.Items.size(), 2u);
    const THTMLItem& text = *parser.Items[1];
    // "<html>" fills bytes 0 to 5, so the text starts at 6. The pointer comparison below proves
    // that the view lies in the stream's own buffer.
    EXPECT_EQ(text.Start(), 6);
    EXPECT_EQ(text.Length(), 3);
    EXPECT_EQ(text.View().data(), parser.Stream.data() + 6);
    // Changing the input afterwards never reads past it.
    parser.Stream.resize(7);
    // The item still spans bytes 6 to 8, but its range is cut to the current input when read: 7
    // bytes leave only the one at 6.
    EXPECT_EQ(text.Text(), "a");
    parser.Stream.clear();
    EXPECT_EQ(text.Text(), "");
}

TEST(Items, RangesThatGiveEmptyText) {
    const std::string source = "abc";
    EXPECT_EQ(THTMLItem().Text(), "");
    EXPECT_FALSE(THTMLItem().HasRange());
    // A length of zero or less and a start past the end give empty text. A length that is too long
    // is cut instead: from 1 in three bytes, 99 becomes 2.
    EXPECT_EQ(THTMLItem(&source, 1, 0).Text(), "");
    EXPECT_EQ(THTMLItem(&source, 1, -2).Text(), "");
    EXPECT_EQ(THTMLItem(&source, 5, 1).Text(), "");
    EXPECT_EQ(THTMLItem(&source, 1, 99).Text(), "bc");
}

TEST(Parser, BytesArePassedThrough) {
    // The explicit length keeps the zero byte, at which a plain literal would end: 6 bytes of tag
    // and 4 of text make 10. The expected item is 6 long, "T:" and the same 4 bytes.
    const std::string input = std::string("<html>\xE8\xE1\0p", 10) + "</html>";
    const ParseRun run = RunParser(input);
    EXPECT_THAT(run.items, ElementsAre("<html>", std::string("T:\xE8\xE1\0p", 6), "</html>"));
}

} // namespace
