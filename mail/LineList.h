#pragma once
// A compact list of byte lines: the bytes of all lines in one buffer, and each line's length
// in a byte or two. A mail of millions of short or empty lines then costs a few bytes per
// line instead of a string object per line. A list can also view a text held by its caller
// (see View): it then keeps only the lengths, and no byte of the text is copied.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "mail/ByteText.h"
#include "mail/EventPump.h"

namespace mail {

class TLineList;

// Position of one line in a TLineList. Reading and stepping are cheap; a jump to any line
// costs a short scan from the nearest mark.
class TLinePos {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using pointer = void;

    TLinePos() = default;

    std::string_view operator*() const;
    TLinePos& operator++();
    TLinePos operator++(int) {
        TLinePos old = *this;
        ++*this;
        return old;
    }
    // Lines between two positions of the same list.
    friend difference_type operator-(const TLinePos& a, const TLinePos& b) {
        return difference_type(a.FIndex) - difference_type(b.FIndex);
    }
    // Positions of the same list: the same line is the same position.
    friend bool operator==(const TLinePos& a, const TLinePos& b) { return a.FIndex == b.FIndex; }

private:
    friend class TLineList;
    friend class TLineSpan;
    TLinePos(const TLineList* list, std::size_t index, std::size_t text, std::size_t length)
        : FList(list), FIndex(index), FText(text), FLength(length) {}

    const TLineList* FList = nullptr;
    std::size_t FIndex = 0;
    std::size_t FText = 0;    // where the line's bytes start
    std::size_t FLength = 0;  // where its length is written
};

// Consecutive lines of a TLineList, which must outlive it and stay unchanged while it is read.
class TLineSpan {
public:
    using value_type = std::string_view;
    using const_iterator = TLinePos;
    using iterator = TLinePos;

    TLineSpan() = default;
    TLineSpan(const TLineList& list);  // the whole list
    // The lines from `first` up to `last`, which is past the last one.
    TLineSpan(TLinePos first, TLinePos last) : FFirst(first), FLast(last) {}

    std::size_t size() const { return std::size_t(FLast - FFirst); }
    bool empty() const { return FLast == FFirst; }
    TLinePos begin() const { return FFirst; }
    TLinePos end() const { return FLast; }
    // The line at a 0-based position: a jump, so walks step through begin()..end() instead.
    std::string_view operator[](std::size_t i) const;
    std::string_view front() const { return *FFirst; }
    // The lines from `offset` on, at most `count` of them.
    TLineSpan subspan(std::size_t offset, std::size_t count = std::size_t(-1)) const;
    // Bytes the lines take in their list's text: without line breaks, but with them for a list
    // that views a text, so an upper bound of the bytes of the lines together.
    std::size_t TextBytes() const { return FLast.FText - FFirst.FText; }
    // The bytes of the lines in the text their list views, line breaks included; empty when
    // the list holds its lines itself.
    std::string_view ViewedText() const;

private:
    TLinePos FFirst, FLast;
};

class TLineList {
public:
    using value_type = std::string_view;
    using const_iterator = TLinePos;
    using iterator = TLinePos;
    using size_type = std::size_t;

    TLineList() = default;
    TLineList(std::initializer_list<std::string_view> lines);
    // A copy of lines held as strings; implicit, so that a message is still built from a
    // list of strings as before.
    TLineList(const TStringList& lines);

    std::size_t size() const { return FCount; }
    bool empty() const { return FCount == 0; }
    TLinePos begin() const;
    TLinePos end() const { return TLinePos(this, FCount, FTextEnd, FLengths.size()); }

    // Views the lines of `text`, split as AppendLines splits it, in place of what the list
    // held: the lines are read from the caller's text, which must outlive the list (and its
    // copies) unchanged. Any later change but clear() first copies the lines into the list.
    void View(std::string_view text);
    // Whether the list views a text it does not hold.
    bool IsView() const { return FGapBits != 0; }
    // The line at a 0-based position: a jump, so walks step through begin()..end() instead.
    std::string_view operator[](std::size_t i) const { return *At(i); }
    std::string_view front() const { return *begin(); }
    std::string_view back() const { return *At(FCount - 1); }
    // The position of line i (i == size() gives end()).
    TLinePos At(std::size_t i) const;

    // Appends a line (after whatever the open line holds, see AppendOpen).
    void push_back(std::string_view line);
    void emplace_back(std::string_view line) { push_back(line); }
    // Appends every line of `lines`.
    void append(TLineSpan lines);
    void pop_back() { Truncate(FCount - 1); }
    // Keeps the first `count` lines.
    void Truncate(std::size_t count);
    // Removes every line; the room stays. A view is let go.
    void clear();
    // Room for `bytes` more bytes of text and `lines` more lines.
    void reserve(std::size_t bytes, std::size_t lines);

    // A line built a piece at a time: the open line follows the last line and joins the
    // list at CloseLine. A view has no open line.
    void AppendOpen(std::string_view piece) {
        if (IsView())
            Own();
        FText.append(piece);
    }
    std::string_view OpenLine() const {
        return IsView() ? std::string_view() : std::string_view(FText).substr(FTextEnd);
    }
    // Removes the first `count` bytes of the open line.
    void EraseOpen(std::size_t count) {
        if (!IsView())
            FText.erase(FTextEnd, count);
    }
    void DiscardOpen() {
        if (!IsView())
            FText.resize(FTextEnd);
    }
    void CloseLine();

    // Bytes of all lines together, without line breaks.
    std::size_t TextBytes() const { return FTextEnd - FBreakBytes; }
    // The bytes of all lines together, without line breaks; empty for a view.
    std::string_view Text() const {
        return IsView() ? std::string_view() : std::string_view(FText).substr(0, FTextEnd);
    }
    // Memory the list holds, set aside room included.
    std::size_t CapacityBytes() const;

    friend bool operator==(const TLineList& a, const TLineList& b);
    friend bool operator==(const TLineList& a, const TStringList& b);

private:
    friend class TLinePos;
    friend class TLineSpan;
    // A view becomes a list that holds its lines.
    void Own();
    // Views the lines of `text`, which must not be empty, when its only line breaks are LF
    // and CR LF; false, with part of it viewed, at the first lone CR.
    bool ViewCrLfLines(std::string_view text);
    // Adds a viewed line of `length` bytes followed by a break of `gap` bytes.
    void AddViewLine(std::size_t length, std::size_t gap) {
        if (FCount % kMarkEvery == 0) FMarks.push_back({FTextEnd, FLengths.size()});
        WriteLength(length << 2 | gap);
        FTextEnd += length + gap;
        FBreakBytes += gap;
        ++FCount;
        EventStep();
    }
    // Where the lines' bytes are.
    const char* Data() const { return IsView() ? FView : FText.data(); }
    void WriteLength(std::size_t value) {
        while (value >= 0x80) {
            FLengths.push_back(static_cast<unsigned char>(value | 0x80));
            value >>= 7;
        }
        FLengths.push_back(static_cast<unsigned char>(value));
    }
    // Reads the length written at `at` and moves `at` past it.
    static std::size_t ReadLength(const unsigned char* data, std::size_t& at) {
        std::size_t value = 0;
        unsigned shift = 0;
        unsigned char byte;
        do {
            byte = data[at++];
            value |= std::size_t(byte & 0x7F) << shift;
            shift += 7;
        } while (byte & 0x80);
        return value;
    }

    // A mark every kMarkEvery lines tells where that line's bytes and length are.
    static constexpr std::size_t kMarkEvery = 32;
    struct TMark {
        std::size_t Text;
        std::size_t Length;
    };

    std::string FText;
    std::size_t FTextEnd = 0;  // end of the lines; the open line follows
    // Line lengths, 7 bits to a byte, low bits first; the top bit says that more follow.
    // In a view, each length is shifted left by FGapBits and its low bits hold the size of
    // the line break that follows it in the text (0, 1 or 2).
    std::vector<unsigned char> FLengths;
    const char* FView = nullptr;   // the viewed text
    unsigned char FGapBits = 0;    // 2 in a view, else 0
    std::size_t FBreakBytes = 0;   // bytes of the line breaks in a view's text
    std::vector<TMark> FMarks;
    std::size_t FCount = 0;
};

// Read and stepped in the walks over every line, so kept inline.
inline std::string_view TLinePos::operator*() const {
    std::size_t at = FLength;
    const std::size_t value = TLineList::ReadLength(FList->FLengths.data(), at);
    return std::string_view(FList->Data() + FText, value >> FList->FGapBits);
}

inline TLinePos& TLinePos::operator++() {
    const std::size_t value = TLineList::ReadLength(FList->FLengths.data(), FLength);
    const unsigned bits = FList->FGapBits;
    FText += (value >> bits) + (value & ((1u << bits) - 1));
    ++FIndex;
    return *this;
}

inline void TLineList::CloseLine() {
    if (IsView())
        Own();
    if (FCount % kMarkEvery == 0)
        FMarks.push_back({FTextEnd, FLengths.size()});
    WriteLength(FText.size() - FTextEnd);
    FTextEnd = FText.size();
    ++FCount;
}

inline void TLineList::push_back(std::string_view line) {
    AppendOpen(line);
    CloseLine();
}

// Appends the lines of `text` to `lines`, split as SplitLines splits (a NUL byte ends it).
void AppendLines(std::string_view text, TLineList& lines);
// Puts CR LF after every line, the last one included.
std::string JoinLines(const TLineList& lines);

} // namespace mail
