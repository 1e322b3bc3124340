/*
 * Exercises the mail helpers that look up headers, take values and parameters out of them, rewrite
 * address lists, read the headers of a part and recognise multipart and uuencode separators.
 * Nearly every test walks a table of inputs with the exact result wanted, malformed input
 * included. The loops compare with EXPECT macros, so one failing row does not hide the rows after
 * it, and the failure message carries the row's name or input. The tests share no mutable state
 * and can run in any order.
 */
#include "mail/vop_util.h"

#include <gtest/gtest.h>

using namespace mail;

namespace {

// The wanted result is the whole header line, name included and folds joined, with the letter case
// of the input. std::nullopt means not found, which is a different result from an empty string.
struct FindHeaderCase {
    const char* name;
    const char* header;
    TStringList lines;
    std::optional<std::string> want;
};

// A name matches only at the very start of a line, and the search ends at the first empty line
// that follows a non-empty one. Unfolding appends the following lines that begin with a space or
// tab and adds nothing between them: "Subject: Hello", " world" and "\t again " become one string
// with the tab and the trailing space still in it, and "X: y" ends the join.
const FindHeaderCase kFindHeaderCases[] = {
    {"any case of the name", "SUBJECT:", {"From: a", "sUbJeCt: Hi"}, "sUbJeCt: Hi"},
    {"first of two wins", "SUBJECT:", {"Subject: one", "Subject: two"}, "Subject: one"},
    {"space before the name", "SUBJECT:", {" Subject: x"}, std::nullopt},
    {"space before the colon", "SUBJECT:", {"Subject : x"}, std::nullopt},
    {"name that ends in From", "FROM:", {"X-From: x", "From: y"}, "From: y"},
    {"leading empty lines skipped", "TO:", {"", "", "To: a"}, "To: a"},
    {"empty line ends the block", "TO:", {"From: a", "", "To: b"}, std::nullopt},
    {"no lines", "TO:", {}, std::nullopt},
    {"folded over three lines: only the line breaks go", "SUBJECT:",
     {"Subject: Hello", " world", "\t again ", "X: y"}, "Subject: Hello world\t again "},
    {"unfolding stops at an empty line", "SUBJECT:", {"Subject: a", "", " b"}, "Subject: a"},
    {"a header after a continuation line is found", "DATE:", {"To: a", " b", "Date: d"}, "Date: d"},
};

TEST(VopUtil, FindHeader) {
    for (const auto& c : kFindHeaderCases)
        EXPECT_EQ(FindHeader(c.header, c.lines), c.want) << c.name;
}

// The first argument selects between two kinds of lookup. With a colon it names a header and the
// trimmed value comes back; without one it names a parameter, and the result still begins with "="
// and keeps its quotes. The parameter name is found inside longer words too, so "NAME" finds
// "filename=a.txt" and yields "=a.txt". Only the three Content- headers are cut at a semicolon;
// subjects and address lists must keep theirs.
TEST(VopUtil, GetHeaderValue) {
    struct Case {
        const char* name;
        const char* header;
        const char* text;
        const char* want;
    } cases[] = {
        {"plain", "SUBJECT:", "Subject:  Hi there ", "Hi there"},
        {"a subject keeps its semicolons", "SUBJECT:", "Subject: Faktura 12/2025; splatnost 14 dni",
         "Faktura 12/2025; splatnost 14 dni"},
        {"an address list keeps them too", "TO:", "To: a@x; b@y", "a@x; b@y"},
        {"Content-Type is cut at its first parameter", "CONTENT-TYPE:", "Content-Type: text/plain; charset=x",
         "text/plain"},
        {"so are Content-Disposition", "CONTENT-DISPOSITION:", "Content-Disposition: inline; filename=a", "inline"},
        {"and Content-Transfer-Encoding", "CONTENT-TRANSFER-ENCODING:", "Content-Transfer-Encoding: base64; x", "base64"},
        {"a parameter ends at the next one", "NAME", "Content-Type: x/y; name=a.txt; size=3", "=a.txt"},
        {"parameter found in any case", "NAME", "Content-Type: x/y; Name=\"a.txt\"", "=\"a.txt\""},
        {"filename parameter also has NAME", "NAME", "Content-Type: x/y; filename=a.txt", "=a.txt"},
        {"absent", "BOUNDARY", "Content-Type: text/plain", ""},
        {"empty value", "TO:", "To:", ""},
        {"bytes above 127 kept", "SUBJECT:", "Subject: \xE9t\xE9", "\xE9t\xE9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetHeaderValue(c.header, c.text), c.want) << c.name;
}

// Each comma-separated item comes out as a quoted name and an angle address, and an empty value
// still gives one item with both halves empty. Quoted text goes before the commas are used for
// splitting, which is why "Lee, Ann" in quotes leaves a single item with an empty name instead of
// two broken ones. An item without any name repeats its address as the name.
TEST(VopUtil, NormalizeAddressList) {
    struct Case {
        const char* name;
        const char* text;
        const char* want;
    } cases[] = {
        {"name and angle address", "Ann Lee <a1>", "\"Ann Lee\" <a1>"},
        {"address and comment", "a1 (Ann Lee)", "\"Ann Lee\" <a1>"},
        {"bare address", "a1", "\"a1\" <a1>"},
        {"quoted name is dropped with its comma", "\"Lee, Ann\" <a1>", "\"\" <a1>"},
        {"empty value", "", "\"\" <>"},
        {"two items", "Ann <a1>, b2 (Bob)", "\"Ann\" <a1>, \"Bob\" <b2>"},
        {"encoded word decoded in the name only", "=?UTF-8?Q?Jan_N=C3=BDvlt?= <j@x>",
         "\"Jan N\xC3\xBDvlt\" <j@x>"},
        // Malformed in the wild: an unpaired quote is dropped alone.
        {"unpaired quote", "Ann\" <a1>", "\"Ann\" <a1>"},
        // Malformed in the wild: ")" before "(" must not loop.
        {"closing bracket first", "a1) x (y", "\"\" <a1) x (y>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeAddressList(c.text), c.want) << c.name;
}

// Both functions get the same raw item, so every row shows how the two halves divide it. Brackets
// pair as first "(" with the next ")": "((a)b)" gives the name "(a", and removing that stretch
// leaves "b)". Removing the comment in "x () y" keeps the space on either side of it, hence two
// spaces in the address. When several comments are present, the first one supplies the name.
TEST(VopUtil, ExtractDisplayNameAndAddress) {
    struct Case {
        const char* item;
        const char* name;
        const char* address;
    } cases[] = {
        {"Ann <a1>", "Ann", "a1"},
        {"'Ann' <a1>", "Ann", "a1"},
        {"(c1) a1 (c2)", "c1", "a1"},
        {"> a <", "> a <", ""},           // ">" before "<": nothing cut; no address between
        {"a ) b ( c", "", "a ) b ( c"},   // ")" before "(": no name, comment removal stops
        {"x () y", "", "x  y"},
        {"((a)b)", "(a", "b)"},
        {"a1 (one) b (two) <c>", "one", "c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractDisplayName(c.item, false), c.name) << c.item;
        EXPECT_EQ(ExtractAddress(c.item, false), c.address) << c.item;
    }
    // With true as the second argument, the result comes wrapped: quotes around the name, angle
    // brackets around the address.
    EXPECT_EQ(ExtractDisplayName("Ann <a1>", true), "\"Ann\"");
    EXPECT_EQ(ExtractAddress("Ann <a1>", true), "<a1>");
}

// Quotes are taken off each end independently, so the two need not be of the same kind or even
// both be there. A text that is one single quote is its own first and last character and must give
// an empty string. Quotes inside the text stay.
TEST(VopUtil, RemoveCharAndUnquote) {
    EXPECT_EQ(RemoveChar("a:b::c", ':'), "abc");
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"\"a.txt\"", "a.txt"}, {"'a.txt'", "a.txt"}, {"\"a.txt'", "a.txt"}, {"a.txt\"", "a.txt"},
        {"\"", ""},             {"\"\"", ""},         {"", ""},               {"a\"b", "a\"b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Unquote(c.text), c.want) << c.text;
}

TEST(VopUtil, ReadPartHeaders) {
    struct Case {
        const char* name;
        TStringList lines;
        // Filled by position. Type and transfer encoding are wanted in upper case, while the
        // charset keeps its spelling. The second and fourth values are both the file name and
        // differ only when an encoded word is not UTF-8: for the ISO-8859-2 row the second holds
        // the single byte BE where the fourth holds the UTF-8 pair C5 BE.
        TPartHeaders want;
    } cases[] = {
        {"defaults", {"X: y", "", "body"}, {"TEXT/PLAIN", "", "7BIT", "", ""}},
        {"type and quoted name",
         {"Content-Type: application/PDF; name=\"a b.pdf\"", "Content-Transfer-Encoding: Base64"},
         {"APPLICATION/PDF", "a b.pdf", "BASE64", "a b.pdf", ""}},
        {"name from the disposition",
         {"Content-Type: image/png", "Content-Disposition: attachment; filename=x.png"},
         {"IMAGE/PNG", "x.png", "7BIT", "x.png", ""}},
        {"folded parameter", {"Content-Type: text/plain;", "\tname=\"n.txt\""}, {"TEXT/PLAIN", "n.txt", "7BIT", "n.txt", ""}},
        {"encoded word in the name", {"Content-Type: text/plain; name=\"=?UTF-8?B?xb5sdXTDvS50eHQ=?=\""},
         {"TEXT/PLAIN", "\xC5\xBElut\xC3\xBD.txt", "7BIT", "\xC5\xBElut\xC3\xBD.txt", ""}},
        {"ISO-8859-2 encoded word in the name", {"Content-Type: text/plain; name=\"=?ISO-8859-2?Q?=BElut=FD.txt?=\""},
         {"TEXT/PLAIN", "\xBElut\xFD.txt", "7BIT", "\xC5\xBElut\xC3\xBD.txt", ""}},
        {"name trimmed after unquoting", {"Content-Disposition: inline; filename=\" x.txt \""},
         {"TEXT/PLAIN", "x.txt", "7BIT", "x.txt", ""}},
        {"charset parameter, quoted or not, any case",
         {"Content-Type: text/plain; format=flowed; CharSet=\"ISO-8859-2\""}, {"TEXT/PLAIN", "", "7BIT", "", "ISO-8859-2"}},
        {"charset ends at the next parameter", {"Content-Type: text/plain; charset=koi8-r;format=flowed"},
         {"TEXT/PLAIN", "", "7BIT", "", "koi8-r"}},
        {"a parameter merely ending in charset is another", {"Content-Type: text/plain; xcharset=a"},
         {"TEXT/PLAIN", "", "7BIT", "", ""}},
        {"headers below the block are not read", {"", "X: y", "", "Content-Type: image/gif"},
         {"TEXT/PLAIN", "", "7BIT", "", ""}},
    };
    // Comparing member by member makes a failure show which header was misread.
    for (const auto& c : cases) {
        const TPartHeaders h = ReadPartHeaders(c.lines);
        EXPECT_EQ(h.ContentType, c.want.ContentType) << c.name;
        EXPECT_EQ(h.FileName, c.want.FileName) << c.name;
        EXPECT_EQ(h.Encoding, c.want.Encoding) << c.name;
        EXPECT_EQ(h.FileNameText, c.want.FileNameText) << c.name;
        EXPECT_EQ(h.Charset, c.want.Charset) << c.name;
    }
}

// The rest begins at "body": the whitespace-only line and the empty line below it are both gone,
// while the later empty line belongs to the body and stays.
TEST(VopUtil, StripHeaderBlockStopsAtABlankLine) {
    const TStringList lines = {"A: b", " \t", "", "body", "", "more"};
    const auto rest = StripHeaderBlock(lines);
    EXPECT_EQ(TStringList(rest.begin(), rest.end()), (TStringList{"body", "", "more"}));
    // Without an empty line everything counts as header, so nothing is left over.
    EXPECT_TRUE(StripHeaderBlock(TStringList{"A: b"}).empty());
    EXPECT_TRUE(StripHeaderBlock(TStringList{}).empty());
}

// The result is the separator as it stands in the body, two dashes followed by the parameter
// value. A quoted value ends at its closing quote and an unquoted one at the next semicolon. In
// the row without the parameter, the line returns without its first eight characters, which is the
// length of the word "boundary".
TEST(VopUtil, ExtractBoundary) {
    struct Case {
        const char* name;
        const char* line;
        const char* want;
    } cases[] = {
        {"quoted", "Content-Type: multipart/mixed; boundary=\"b1 x\"", "--b1 x"},
        {"unquoted with a later parameter", "Content-Type: multipart/mixed; Boundary=b2; x=y", "--b2"},
        {"spaces around the equals sign", "Content-Type: multipart/mixed; boundary = b3", "--b3"},
        {"text after the closing quote", "Content-Type: multipart/mixed; boundary=\"b4\"x", "--b4"},
        // Malformed in the wild: no boundary parameter gives a separator no line matches.
        {"missing", "Content-Type: multipart/mixed", "--Type: multipart/mixed"},
        {"empty quoted", "Content-Type: multipart/mixed; boundary=\"\"", "--"},
        {"empty value", "Content-Type: multipart/mixed; boundary=", "--"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractBoundary(c.line), c.want) << c.name;
    // The value is cut to 71 characters, so the longest separator is 73 with its dashes.
    const std::string longValue(100, 'z');
    EXPECT_EQ(ExtractBoundary("C: m; boundary=" + longValue), "--" + std::string(71, 'z'));
}

// The word "begin" must open the line in any letter case, characters seven to nine must be digits,
// and the name starts at the eleventh. The modes 000 and 777 are refused, while 001 and 755 pass.
// Trailing spaces remain part of the name.
TEST(VopUtil, UUBeginLines) {
    struct Case {
        const char* line;
        bool begin;
        const char* name;
    } cases[] = {
        {"begin 644 photo.jpg", true, "photo.jpg"},
        {"BEGIN 755 a b.txt", true, "a b.txt"},
        {"begin 777 photo.jpg", false, ""},
        {"begin 000 photo.jpg", false, ""},
        {"begin 6x4 photo.jpg", false, ""},
        {"begin 644 ", false, ""},  // not more than 10 characters
        {"begin 644 x ", true, "x "},
        {"beginX001 n", true, "n"},  // the sixth character is not examined
        {" begin 644 x", false, ""},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that a name left from an earlier row cannot satisfy a later
        // one.
        std::string name;
        EXPECT_EQ(IsUUBeginLine(c.line, &name), c.begin) << c.line;
        // For a refused line the content of the name is left unchecked, so callers should not rely
        // on it.
        if (c.begin) {
            EXPECT_EQ(name, c.name) << c.line;
        }
    }
    // The name is 80 characters long and comes back cut to 64.
    std::string longName = "begin 644 " + std::string(80, 'n');
    std::string name;
    ASSERT_TRUE(IsUUBeginLine(longName, &name));
    EXPECT_EQ(name.size(), 64u);

    // The second argument is the index to start from. Starting at 2 passes over the hit at 1 and
    // finds "b"; starting at 4, the size of the list, finds nothing. ASSERT_TRUE guards each
    // result before it is dereferenced.
    const TStringList lines = {"x", "begin 644 a", "y", "begin 644 b"};
    const auto first = FindUUBegin(lines);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Index, 1u);
    const auto second = FindUUBegin(lines, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Name, "b");
    EXPECT_FALSE(FindUUBegin(lines, 4));
}

TEST(VopUtil, SplitLineViewsSplitsAsSplitLines) {
    struct Case {
        const char* name;
        // A std::string built with an explicit length, because a plain C string would stop at the
        // first NUL and those rows would test nothing.
        std::string text;
    };
    // No expected lines are listed, since SplitLines supplies them. In the last row the first CR
    // is byte 254 and its LF byte 255, the second CR byte 509 and its LF byte 510, so both pairs
    // straddle the edge between two 255-byte blocks.
    const Case cases[] = {
        {"empty", ""},
        {"CR LF only", "a\r\nbb\r\n\r\nc"},
        {"break at the end", "a\r\n"},
        {"lone LF", "a\nb\n\nc\n"},
        {"lone CR", "a\rb\r\rc"},
        {"CR at the very end", "a\r\nb\r"},
        {"CR CR LF", "a\r\r\nb"},
        {"LF CR", "a\n\rb"},
        {"NUL ends the text", std::string("a\r\nb\0c\r\nd", 10)},
        {"NUL first", std::string("\0a\r\n", 4)},
        // mixed breaks across the 255-byte counting blocks
        {"long mixed", std::string(254, 'x') + "\r\n" + std::string(300, 'y') + "\r" + std::string(10, 'z') + "\n\r\n"},
        {"long CR LF", std::string(254, 'x') + "\r\n" + std::string(253, 'y') + "\r\n" + "end"},
    };
    for (const Case& c : cases) {
        // The views own no text, so they are copied into a TStringList to be compared with the
        // strings from SplitLines.
        const std::vector<std::string_view> views = SplitLineViews(c.text);
        EXPECT_EQ(TStringList(views.begin(), views.end()), SplitLines(c.text)) << c.name;
    }
}

} // namespace
