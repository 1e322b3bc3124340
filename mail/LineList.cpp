/*
 * Keeps lines as one run of bytes plus packed lengths, and finds a line by decoding forward from a
 * mark set every 32 lines. Lines are copied in through push_back, or viewed in the caller's text,
 * where each length also carries the size of the break after it. View tries a mask scan first and
 * starts again with a slower walk when a lone CR turns up. Adding to a view copies its lines in
 * first, which shifts the offsets held by earlier positions.
 */
#include "mail/LineList.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "mail/EventPump.h"
#include "mail/HugePages.h"
#include "mail/LineBreaks.h"

namespace mail {

namespace {

// Room for `more` elements; grows geometrically, so that many small additions stay linear.
template <class Container> void Grow(Container& c, std::size_t more) {
    if (c.capacity() - c.size() < more)
        c.reserve(std::max(c.size() + more, 2 * c.capacity()));
}

} // namespace

// ---- TLineSpan -----------------------------------------------------------------------------

TLineSpan::TLineSpan(const TLineList& list) : FFirst(list.begin()), FLast(list.end()) {}

std::string_view TLineSpan::operator[](std::size_t i) const {
    return *FFirst.FList->At(FFirst.FIndex + i);
}

TLineSpan TLineSpan::subspan(std::size_t offset, std::size_t count) const {
    // Clamping the offset first keeps size() - offset from wrapping; the default count then
    // shrinks to what is left.
    offset = std::min(offset, size());
    count = std::min(count, size() - offset);
    // Also catches a default span, whose list pointer is null and must not be followed below.
    if (count == 0)
        return TLineSpan(FLast, FLast);
    const TLineList& list = *FFirst.FList;
    return TLineSpan(list.At(FFirst.FIndex + offset), list.At(FFirst.FIndex + offset + count));
}

std::string_view TLineSpan::ViewedText() const {
    const TLineList* const list = FFirst.FList;
    if (list == nullptr || !list->IsView() || empty()) return {};
    return std::string_view(list->Data() + FFirst.FText, TextBytes());
}

// ---- TLineList -----------------------------------------------------------------------------

TLineList::TLineList(std::initializer_list<std::string_view> lines) {
    for (const std::string_view line : lines)
        push_back(line);
}

TLineList::TLineList(const TStringList& lines) {
    std::size_t bytes = 0;
    for (const std::string& line : lines)
        bytes += line.size();
    reserve(bytes, lines.size());
    for (const std::string& line : lines)
        push_back(line);
}

TLinePos TLineList::begin() const {
    return TLinePos(this, 0, 0, 0);
}

TLinePos TLineList::At(std::size_t i) const {
    // With exactly 32 lines there is one mark, so At(32) must stop here instead of reading a
    // second.
    if (i >= FCount)
        return end();
    const TMark& mark = FMarks[i / kMarkEvery];
    TLinePos pos(this, i - i % kMarkEvery, mark.Text, mark.Length);
    while (pos.FIndex < i)
        ++pos;
    return pos;
}

void TLineList::append(TLineSpan lines) {
    reserve(lines.TextBytes(), lines.size());
    for (const std::string_view line : lines)
        push_back(line);
}

void TLineList::Truncate(std::size_t count) {
    if (count == 0 && IsView()) {
        *this = TLineList();
        return;
    }
    // pop_back on an empty list arrives here with a wrapped count, and at most the open line goes.
    if (count >= FCount) {
        DiscardOpen();
        return;
    }
    // Must come before At: copying drops the breaks and so shifts the offsets.
    if (IsView())
        Own();
    const TLinePos pos = At(count);
    FText.resize(pos.FText);
    FTextEnd = pos.FText;
    FLengths.resize(pos.FLength);
    // Rounds up, so 33 lines keep 2 marks and 64 also keep 2; a leftover mark would misplace those
    // pushed later.
    FMarks.resize((count + kMarkEvery - 1) / kMarkEvery);
    FCount = count;
}

void TLineList::clear() {
    Truncate(0);
}

void TLineList::reserve(std::size_t bytes, std::size_t lines) {
    // Own calls reserve on a fresh list that is no view, so this goes one level deep.
    if (IsView())
        Own();
    const std::size_t before = FText.capacity();
    Grow(FText, bytes);
    if (FText.capacity() != before)
        AdviseHugePages(FText.data() + FText.size(), FText.capacity() - FText.size());
    Grow(FLengths, lines);
    Grow(FMarks, lines / kMarkEvery + 1);
}

std::size_t TLineList::CapacityBytes() const {
    return FText.capacity() + FLengths.capacity() + FMarks.capacity() * sizeof(TMark);
}

// A view's lengths carry break sizes, so it is compared line by line. Two holding lists need both
// checks: "ab", "c" and "a", "bc" share the text abc.
bool operator==(const TLineList& a, const TLineList& b) {
    if (a.FCount != b.FCount)
        return false;
    // Equal lines of two lists that hold them are written alike, lengths included.
    if (!a.IsView() && !b.IsView())
        return a.Text() == b.Text() && a.FLengths == b.FLengths;
    return std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const TLineList& a, const TStringList& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The lines are read through this list's offsets while the copy fills; the final move also resets
// the view's pointer, shift and break count.
void TLineList::Own() {
    TLineList owned;
    owned.reserve(TextBytes(), FCount);
    for (const std::string_view line : *this)
        owned.push_back(line);
    *this = std::move(owned);
}

bool TLineList::ViewCrLfLines(std::string_view text) {
    // Every CR must be followed by an LF: then the LFs alone end the lines, found by mask.
    const char* const base = text.data();
    const std::size_t n = text.size();
    FLengths.reserve(n / 32 + 16);
    FMarks.reserve(n / (32 * kMarkEvery) + 1);
    std::size_t lineStart = 0, end = n;
    std::uint64_t needLF = 0; // an LF due at the first byte of the next block
    for (std::size_t at = 0; at < end; at += 64) {
        const std::size_t count = std::min<std::size_t>(64, end - at);
        TBreakMasks m = BreakMasks(base + at, count);
        if (m.NUL != 0) {
            // The text ends at its first NUL byte.
            const std::size_t stop = std::size_t(std::countr_zero(m.NUL));
            // A NUL at bit 5 gives 31, keeping bits 0 to 4.
            const std::uint64_t before = (std::uint64_t(1) << stop) - 1;
            m.LF &= before;
            m.CR &= before;
            end = at + stop;
        }
        // A CR at bit i demands an LF at bit i + 1. One at bit 63 falls off the shift, so needLF
        // carries it to bit 0 of the next block.
        const std::uint64_t due = m.CR << 1 | needLF;
        if ((due & ~m.LF) != 0) return false;
        needLF = m.CR >> 63;
        for (std::uint64_t lf = m.LF; lf != 0; lf &= lf - 1) {
            const std::size_t breakAt = at + std::size_t(std::countr_zero(lf));
            // For "ab\r\n" the LF is at 3, so the line has 2 bytes and a gap of 2; the test
            // against lineStart keeps the look back inside this line.
            const bool pair = breakAt > lineStart && base[breakAt - 1] == '\r';
            AddViewLine(breakAt - lineStart - (pair ? 1 : 0), pair ? 2 : 1);
            lineStart = breakAt + 1;
        }
    }
    // A CR as the very last byte is a lone one.
    if (needLF != 0) return false;
    if (lineStart < end) AddViewLine(end - lineStart, 0);
    return true;
}

// The old contents are released first, so `text` must not point into this list's own buffer.
void TLineList::View(std::string_view text) {
    *this = TLineList();
    if (text.empty())
        return;
    FView = text.data();
    // Two low bits hold the break size: 5 bytes before CR LF are written as 5 << 2 | 2 = 22.
    FGapBits = 2;
    if (ViewCrLfLines(text)) {
        if (FCount == 0) // a NUL byte first: nothing to view
            *this = TLineList();
        return;
    }
    // Lone CRs end lines too: the slower walk over every break.
    *this = TLineList();
    if (const void* nul = std::memchr(text.data(), '\0', text.size()))
        text = text.substr(0, std::size_t(static_cast<const char*>(nul) - text.data()));
    if (text.empty()) return;
    FView = text.data();
    FGapBits = 2;
    const char* const end = text.data() + text.size();
    ForEachLine(text, [&](std::string_view line) {
        // The break after the line: CR LF, a lone CR or LF, or none at the very end.
        const char* const after = line.data() + line.size();
        std::size_t gap = 0;
        if (after < end)
            gap = *after == '\r' && after + 1 < end && after[1] == '\n' ? 2 : 1;
        AddViewLine(line.size(), gap);
    });
}

void AppendLines(std::string_view text, TLineList& lines) {
    if (const void* nul = std::memchr(text.data(), '\0', text.size()))
        text = text.substr(0, std::size_t(static_cast<const char*>(nul) - text.data()));
    if (text.empty())
        return;
    const TBreakCounts counts = CountBreaks(text);
    // "a\r\nb\rc" has 1 LF, 2 CRs and 1 pair: room for 3 bytes and 3 lines, the last without a
    // break.
    lines.reserve(text.size() - counts.LF - counts.CR, counts.LF + (counts.CR - counts.CRLF) + 1);
    // A large text makes many lines: a chance for pending events every few.
    if (counts.CR == counts.CRLF) {
        // Every CR starts a CR LF pair: the LFs alone end the lines.
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p < end) {
            const char* const lf = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
            const char* const stop = lf != nullptr ? lf : end;
            const bool pair = stop > p && stop[-1] == '\r';
            lines.push_back(std::string_view(p, std::size_t(stop - p) - (pair ? 1 : 0)));
            EventStep();
            p = lf != nullptr ? lf + 1 : end;
        }
        return;
    }
    ForEachLine(text, [&lines](std::string_view line) {
        lines.push_back(line);
        EventStep();
    });
}

std::string JoinLines(const TLineList& lines) {
    std::string out;
    // Exact even for a view, since TextBytes leaves its breaks out.
    out.reserve(lines.TextBytes() + 2 * lines.size());
    for (const std::string_view line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

} // namespace mail
