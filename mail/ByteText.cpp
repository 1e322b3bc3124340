/*
 * Byte-level text helpers that work without locale: trimming, ASCII case, 1-based search and copy,
 * number parsing, and splitting and joining lines. Positions count from 1, so that 0 can mean "not
 * found" and a result of Pos can go straight into Copy. SplitLines fills a new list through
 * AppendLines, and JoinLines puts CRLF after each line. Results are copies that don't refer to the
 * input.
 */
#include "mail/ByteText.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "mail/EventPump.h"

namespace mail {

// Strips every byte up to 32, control characters and NUL included. The unsigned cast matters where
// char is signed: bytes from 128 up would be negative and get trimmed as well.
std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return std::string(s.substr(b, e - b));
}

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return r;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return r;
}

std::size_t Pos(std::string_view sub, std::string_view s) {
    if (sub.empty())
        return 0;
    const std::size_t p = s.find(sub);
    return p == std::string_view::npos ? 0 : p + 1;
}

// An index below 1 is moved to 1 without shortening the count: Copy("abc", -1, 2) gives "ab". A
// count past the end is cut by substr.
std::string Copy(std::string_view s, std::int64_t index, std::int64_t count) {
    if (count <= 0)
        return {};
    if (index < 1)
        index = 1;
    const auto start = std::uint64_t(index - 1);
    if (start >= s.size())
        return {};
    return std::string(s.substr(start, std::size_t(count)));
}

std::int32_t StrToIntDef(std::string_view s, std::int32_t def) {
    if (s.empty())
        return def;
    std::string_view digits = s;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return def;
    // Parsed in 64 bits, so that 2147483648 can be negated to INT32_MIN before the range check.
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return def;
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return def;
    return std::int32_t(value);
}

// Counted in blocks of 255 with byte-wide counters, which the compiler turns into wide
// compares.
TBreakCounts CountBreaks(std::string_view text) {
    constexpr std::size_t kBlock = 255;
    const auto* const data = reinterpret_cast<const unsigned char*>(text.data());
    TBreakCounts counts;
    if (text.empty())
        return counts;
    // The empty text has returned by now, else this would wrap around. The last byte is counted
    // after the loop, because the CRLF test reads p[i + 1]: for "a\r\nb\n" the loop covers 4 bytes
    // and the final LF makes LF 2, CR 1, CRLF 1.
    const std::size_t pairs = text.size() - 1;  // positions that have a next byte
    for (std::size_t at = 0; at < pairs; at += kBlock) {
        const std::size_t n = std::min(kBlock, pairs - at);
        const unsigned char* const p = data + at;
        // At most 255 steps per block, so a byte counter can't overflow before it is added to the
        // totals.
        unsigned char lf = 0, cr = 0, crlf = 0;
        for (std::size_t i = 0; i < n; ++i) {
            lf = static_cast<unsigned char>(lf + (p[i] == '\n'));
            cr = static_cast<unsigned char>(cr + (p[i] == '\r'));
            crlf = static_cast<unsigned char>(crlf + ((p[i] == '\r') & (p[i + 1] == '\n')));
        }
        counts.LF += lf;
        counts.CR += cr;
        counts.CRLF += crlf;
    }
    counts.LF += data[pairs] == '\n';
    counts.CR += data[pairs] == '\r';
    return counts;
}

void AppendLines(std::string_view text, TStringList& lines) {
    if (text.empty())
        return;
    // The text ends at its first NUL; nothing after it becomes a line.
    if (const void* nul = std::memchr(text.data(), '\0', text.size()))
        text = text.substr(0, std::size_t(static_cast<const char*>(nul) - text.data()));
    const char* p = text.data();
    const char* const end = p + text.size();
    auto findLF = [end](const char* from) {
        return static_cast<const char*>(std::memchr(from, '\n', std::size_t(end - from)));
    };
    // One slot per LF up front: a large message grows the list once, not twenty times.
    std::size_t breaks = 1;
    for (const char* q = findLF(p); q != nullptr; q = findLF(q + 1))
        ++breaks;
    lines.reserve(lines.size() + breaks);

    // A large text makes many lines: a chance for pending events every few.
    ForEachLine(text, [&lines](std::string_view line) {
        lines.emplace_back(line);
        EventStep();
    });
}

TStringList SplitLines(std::string_view text) {
    TStringList lines;
    AppendLines(text, lines);
    return lines;
}

std::string JoinLines(const TStringList& lines) {
    std::size_t total = 0;
    for (const auto& l : lines)
        total += l.size() + 2;
    std::string out;
    out.reserve(total);
    for (const auto& l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

} // namespace mail
