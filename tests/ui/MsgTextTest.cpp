/*
 * Checks, row by row, how BuildDisplayText turns the lines of a message body into the lines put on
 * screen. Each row of one table gives an input and the exact lines expected, and a parameterised
 * test runs once per row under the row's name. Text without an html or body tag only loses its
 * outer blank lines. Text with one is cut at its tags into runs, which are trimmed and split at
 * their line breaks, and neighbouring empty runs leave a single empty line.
 */
#include "ui/MsgText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using ui::BuildDisplayText;
using ::testing::ElementsAreArray;

namespace {

// The name becomes part of the test's name, so it must be unique and made of letters and digits
// only.
struct DisplayCase {
    const char* name;
    std::vector<std::string> text;
    std::vector<std::string> shown;
};

// FourLineDocument traced: the break between the body tag and the first paragraph is an empty run
// and gives "", then come "One", "" for the break between the paragraphs, "Two", and "" for what
// follows the last paragraph.
const std::vector<DisplayCase> kCases = {
    {"NoLines", {}, {}},
    {"PlainTextLosesOuterBlankLinesOnly",
     {"", "  ", "Hello,", "", "", "see you.", "", ""},
     {"Hello,", "", "", "see you."}},
    // The whole text trims to nothing; the run still adds its one empty line.
    {"OnlyBlankLines", {"", " \t"}, {""}},
    {"ParagraphsWithoutHtmlShownAsTheyAre",
     {"<p>One</p>", "<p>Two</p>"},
     {"<p>One</p>", "<p>Two</p>"}},
    {"FourLineDocument",
     {"<html><body>", "<p>One</p>", "<p>Two</p>", "</body></html>"},
     {"", "One", "", "Two", ""}},
    {"UpperCaseTagsAreHtmlToo",
     {"<HTML><BODY>", "<P>One</P>", "</BODY></HTML>"},
     {"", "One", ""}},
    {"RunsAreTrimmed", {"<html>   padded\t </html>"}, {"padded", ""}},
    {"EmptyRunsCollapseToOneLine",
     {"<html><b>x</b> <i> </i>\t<u> </u>", "<s>y</s>"},
     {"x", "", "y", ""}},
    {"LeadingEmptyRunGivesOneEmptyLine", {" <html> <body>text"}, {"", "text"}},
    {"RunWithLineBreaksSpansLines",
     {"<html><pre>first", "", "  third  ", "last</pre>"},
     {"first", "", "  third  ", "last", ""}},
    // Text lines that still carry a lone CR or LF (a stray break in a decoded body).
    {"LoneBreaksInsideLinesSplitToo", {"<html>a\rb\nc"}, {"a", "b", "c"}},
    {"StyleSheetIsALineOfItsOwn",
     {"<html><head><style>", "  p { color: red }  ", "</style></head><body>Hi</body></html>"},
     {"p { color: red }", "Hi", ""}},
    {"ScriptShownCommentsAndServerScriptNot",
     {"<html><!-- hidden --><% hidden %><script>show()</script>visible"},
     {"show()", "visible"}},
    {"CharacterReferencesStay", {"<body>Tom &amp; Jerry&nbsp;&#8364;</body>"}, {"Tom &amp; Jerry&nbsp;&#8364;", ""}},
    // Malformed in the wild: an attribute quote never closed; the text ends at the fault.
    {"UnclosedQuoteEndsText", {"<html>Hello", "<a href=\"x>click</a> more"}, {"Hello"}},
    {"UnclosedScriptEndsText", {"<html>Before<script>", "var x = 1;"}, {"Before"}},
    {"BytesUnchanged", {"<html>\xE8\xE1st ", "\xC5\xA1"}, {"\xE8\xE1st ", "\xC5\xA1"}},
};

// GoogleTest finds this by argument lookup and prints the row's name for a failed case, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const DisplayCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayTextTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTextTest, Lines) {
    // Compares count and order too, so one blank line too many or too few fails the case.
    EXPECT_THAT(BuildDisplayText(GetParam().text), ElementsAreArray(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayTextTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
