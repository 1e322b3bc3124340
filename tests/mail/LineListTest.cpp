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

} // namespace
