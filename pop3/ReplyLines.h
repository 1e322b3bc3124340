#pragma once
// What the parts of the POP3 client share in reading replies: command lines, the line
// assembler with its sinks, and the search for a multi-line reply's terminator.
#include "mail/ByteText.h"
#include "mail/LineList.h"
#include "pop3/Limits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pop3::detail {

inline const std::string kCRLF = "\r\n";
inline const std::string kTerminator = "\r\n.\r\n";

inline std::uint16_t Clamp16(std::int64_t value) {
    return std::uint16_t(std::clamp<std::int64_t>(value, 0, 65535));
}

inline std::string Command(const char* verb, std::uint16_t n, const char* suffix = "") {
    return std::string(verb) + " " + std::to_string(n) + suffix + kCRLF;
}

// Splits a byte stream into lines as it arrives: a line ends at CR LF, a lone CR or a
// lone LF, and a break at the very end makes no empty last line. The first line (the
// status line) is dropped and every line is un-stuffed as it is completed. The sink
// collects the lines (see TListSink).
template <class Sink>
class TLineAssembler {
public:
    explicit TLineAssembler(Sink& sink) : FSink(sink) {}

    void Feed(std::string_view data) {
        std::size_t at = 0;
        // The LF of a CR LF pair that the previous chunk split.
        if (FAfterCR && !data.empty()) {
            FAfterCR = false;
            if (data[0] == '\n') at = 1;
        }
        const char* base = data.data();
        std::size_t cr = 0; // next CR at or after `at`, data.size() when none
        bool crKnown = false;
        while (at < data.size()) {
            if (!crKnown || cr < at) {
                const void* found = std::memchr(base + at, '\r', data.size() - at);
                cr = found ? std::size_t(static_cast<const char*>(found) - base) : data.size();
                crKnown = true;
            }
            const void* lf = std::memchr(base + at, '\n', cr - at);
            const std::size_t end = lf ? std::size_t(static_cast<const char*>(lf) - base) : cr;
            FSink.Append(std::string_view(base + at, end - at));
            if (end == data.size()) return;
            EndLine();
            at = end + 1;
            if (base[end] == '\r') {
                if (at == data.size())
                    FAfterCR = true;
                else if (base[at] == '\n')
                    ++at;
            }
        }
    }

    // Ends the stream: keeps a last line without break, then drops the terminating line.
    void Finish() {
        if (!FSink.CurrentEmpty()) EndLine();
        if (FStatusDropped) FSink.DropLast();
    }

private:
    void EndLine() {
        if (!FStatusDropped) {
            FStatusDropped = true;
            FSink.DiscardCurrent();
            return;
        }
        FSink.EndLine();
    }

    Sink& FSink;
    bool FAfterCR = false;
    bool FStatusDropped = false;
};

// RFC 1939 byte-stuffing: a line of the message that began with "." got another one.
inline bool IsStuffed(std::string_view line) {
    return line.size() > 1 && line.front() == '.';
}

// Collects the lines as a list of strings.
class TListSink {
public:
    explicit TListSink(std::vector<std::string>& lines) : FLines(lines) {}
    void Append(std::string_view piece) { FCurrent.append(piece); }
    bool CurrentEmpty() const { return FCurrent.empty(); }
    void DiscardCurrent() { FCurrent.clear(); }
    void EndLine() {
        if (IsStuffed(FCurrent)) FCurrent.erase(0, 1);
        FLines.push_back(std::move(FCurrent));
        FCurrent.clear();
    }
    void DropLast() {
        if (!FLines.empty()) FLines.pop_back();
    }

private:
    std::vector<std::string>& FLines;
    std::string FCurrent;
};

// Hands each line of a UIDL or LIST reply to `take` as it is completed and keeps none: only
// the line being read, up to kMaxListLineLength bytes. Stops being Good at a line too long or
// one line too many.
class TListingSink {
public:
    explicit TListingSink(std::function<void(std::string_view)> take) : FTake(std::move(take)) {}
    void Append(std::string_view piece) {
        if (FCurrent.size() + piece.size() > kMaxListLineLength) {
            FTooLong = true;
            return;
        }
        FCurrent.append(piece);
    }
    bool CurrentEmpty() const { return FCurrent.empty(); }
    void DiscardCurrent() { FCurrent.clear(); }
    void EndLine() {
        // The reply ends at the first "." line; no line of a listing begins with a dot.
        if (Good() && FCurrent != ".") {
            if (++FLines > kMaxListLines)
                FTooMany = true;
            else
                FTake(FCurrent);
        }
        FCurrent.clear();
    }
    void DropLast() {}
    bool Good() const { return !FTooLong && !FTooMany; }

private:
    std::function<void(std::string_view)> FTake;
    std::string FCurrent;
    std::size_t FLines = 0;
    bool FTooLong = false;
    bool FTooMany = false;
};

// Collects the lines in a compact line list (the bytes of all lines in one buffer, a byte or
// two of length per line), which the message then takes over whole: a reply of millions of
// short lines costs a few bytes per line, not a view or a string per line.
class TTextSink {
public:
    // `expected` is the announced size of the response, which sizes the buffer up front.
    explicit TTextSink(std::size_t expected) { FLines.reserve(expected, 0); }
    void Append(std::string_view piece) { FLines.AppendOpen(piece); }
    bool CurrentEmpty() const { return FLines.OpenLine().empty(); }
    void DiscardCurrent() { FLines.DiscardOpen(); }
    void EndLine() {
        if (IsStuffed(FLines.OpenLine())) FLines.EraseOpen(1);
        FLines.CloseLine();
    }
    void DropLast() {
        if (!FLines.empty()) FLines.pop_back();
    }
    // The completed lines, each followed by an LF, as the header digest reads them.
    std::string Text() const {
        std::string text;
        text.reserve(TextSize());
        for (const std::string_view line : FLines) {
            text += line;
            text += '\n';
        }
        return text;
    }
    // The size of Text().
    std::size_t TextSize() const { return FLines.TextBytes() + FLines.size(); }
    // Whether a line holds a NUL byte.
    bool HoldsNul() const {
        const std::string_view text = FLines.Text();
        return std::memchr(text.data(), '\0', text.size()) != nullptr;
    }
    // Hands the lines over; with `headerBlock` only those before the first empty one (what
    // follows the header block of a TOP reply is not kept).
    mail::TLineList TakeLines(bool headerBlock) {
        if (headerBlock) {
            std::size_t count = 0;
            for (const std::string_view line : FLines) {
                if (line.empty()) break;
                ++count;
            }
            FLines.Truncate(count);
        }
        return std::move(FLines);
    }

private:
    mail::TLineList FLines;
};


// Where the terminating "CR LF . CR LF" that `text` holds ends, npos when it holds none.
// Dots are rarer in mail than line breaks, so the search stops at each dot rather than at
// each CR.
inline std::size_t TerminatorEnd(std::string_view text) {
    const char* const base = text.data();
    std::size_t at = 2;
    while (at + 2 < text.size()) {
        const void* dot = std::memchr(base + at, '.', text.size() - 2 - at);
        if (!dot) return std::string_view::npos;
        const std::size_t i = std::size_t(static_cast<const char*>(dot) - base);
        if (text.compare(i - 2, 5, kTerminator) == 0) return i + 3;
        at = i + 1;
    }
    return std::string_view::npos;
}

} // namespace pop3::detail
