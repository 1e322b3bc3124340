// The compact line list: any bytes in a line, reads by position and by walking alike.
#include "mail/LineList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace mail;
using ::testing::ElementsAre;

namespace {

// Lines of every length class: empty, one byte, breaks and NUL inside, and lengths that
// take one, two and three bytes to write.
TStringList Sample(std::size_t count) {
    TStringList lines;
    for (std::size_t i = 0; i < count; ++i) {
        switch (i % 6) {
        case 0: lines.emplace_back(); break;
        case 1: lines.emplace_back("x"); break;
        case 2: lines.emplace_back(std::string("a\r\n\0b", 5)); break;
        case 3: lines.emplace_back(127 + i % 3, 'm'); break;
        case 4: lines.emplace_back(16383 + i % 3, 'n'); break;
        default: lines.emplace_back(std::to_string(i)); break;
        }
    }
    return lines;
}

TEST(LineList, HoldsAnyLinesAndReadsThemByPositionAndInTurn) {
    for (const std::size_t count : {0, 1, 31, 32, 33, 100}) {
        SCOPED_TRACE(count);
        const TStringList want = Sample(count);
        const TLineList lines(want);
        ASSERT_EQ(lines.size(), want.size());
        EXPECT_TRUE(lines == want);
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(lines[i], want[i]) << i;
        // Spans from and to any line, across the marks.
        for (std::size_t from = 0; from <= count; from += 7)
            for (std::size_t n = 0; from + n <= count; n += 5) {
                const TLineSpan span = TLineSpan(lines).subspan(from, n);
                ASSERT_EQ(span.size(), n);
                ASSERT_TRUE(std::equal(span.begin(), span.end(), want.begin() + std::ptrdiff_t(from)));
            }
        // Cutting back, then growing again, gives the same list as building it at once.
        TLineList cut = lines;
        cut.Truncate(count / 2);
        for (std::size_t i = count / 2; i < count; ++i)
            cut.push_back(want[i]);
        EXPECT_TRUE(cut == lines);
    }
}

TEST(LineList, BuildsALineAPieceAtATime) {
    TLineList lines;
    lines.AppendOpen(".a");
    lines.AppendOpen("b");
    lines.EraseOpen(1);
    lines.CloseLine();
    lines.AppendOpen("dropped");
    lines.DiscardOpen();
    lines.CloseLine();
    lines.push_back("last");
    lines.pop_back();
    EXPECT_THAT(lines, ElementsAre("ab", ""));
    EXPECT_EQ(JoinLines(lines), "ab\r\n\r\n");
}

TEST(LineList, AppendsTextSplitAsSplitLines) {
    const std::string text = std::string("a\r\nb\rc\n\nd\r\n\0e", 13);
    TLineList lines{"first"};
    AppendLines(text, lines);
    TStringList want = {"first"};
    AppendLines(text, want);
    EXPECT_TRUE(lines == want);
}

TEST(LineList, ViewsATextAsAppendLinesSplitsIt) {
    const std::string longLine(20000, 'w');
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"CR LF only", "a\r\n\r\nbc\r\n"},
        {"no break at the end", "a\r\nlast"},
        {"lone CR and LF", "a\rb\nc\r\n\r\rd\n"},
        {"lone CR at the end", "a\r\nb\r"},
        {"LF only", "\n\nx\n"},
        {"NUL ends the text", std::string("a\r\nb\0c\r\n", 8)},
        {"NUL first", std::string("\0a", 2)},
        {"empty", ""},
        {"long lines", longLine + "\r\n" + longLine + "\n\r" + std::string(130, 'x')},
        // Breaks are found 64 bytes at a time: pairs and lone CRs at the edges of such blocks.
        {"CR LF across a block edge", std::string(63, 'e') + "\r\n" + std::string(70, 'f') + "\r\n"},
        {"lone CR at a block's last byte", std::string(63, 'e') + "\rx\r\n"},
        {"lone CR as the last byte of a block-long text", std::string(63, 'e') + "\r"},
        {"NUL in a later block", std::string(100, 'g') + "\r\n" + std::string("h\0\r\ni\r", 7)},
        {"lone CR after a NUL is not read", std::string("a\r\nb\0c\rd\n", 10)},
        {"many lines", [] {
             std::string t;
             for (int i = 0; i < 100; ++i)
                 t += std::string(std::size_t(i), 'l') + (i % 3 ? "\r\n" : "\n");
             return t;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLineList owned;
        AppendLines(c.text, owned);
        TLineList view;
        view.View(c.text);
        EXPECT_EQ(view.IsView(), !owned.empty());
        ASSERT_TRUE(view == owned);
        EXPECT_EQ(view.TextBytes(), owned.TextBytes());
        EXPECT_GE(TLineSpan(view).TextBytes(), owned.TextBytes());
        for (std::size_t i = 0; i < owned.size(); ++i)
            ASSERT_EQ(view[i], owned[i]) << i;
        EXPECT_EQ(JoinLines(view), JoinLines(owned));
        // Changing a view makes the list hold its lines; the text is left alone.
        TLineList grown = view, cut = view, cleared = view;
        grown.push_back("more");
        owned.push_back("more");
        EXPECT_FALSE(grown.IsView());
        EXPECT_TRUE(grown == owned);
        owned.pop_back();
        cut.Truncate(owned.size() / 2);
        owned.Truncate(owned.size() / 2);
        EXPECT_TRUE(cut == owned);
        cleared.clear();
        EXPECT_FALSE(cleared.IsView());
        EXPECT_TRUE(cleared.empty());
        EXPECT_TRUE(view.OpenLine().empty());
    }
}

} // namespace
