#pragma once
// Byte-string helpers shared by the POP3 client and the message model.
// Strings are 8-bit byte strings; the Pos/Copy pair keeps the 1-based positions
// of the mail routines in one place so that no caller converts them by hand.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

using TStringList = std::vector<std::string>;

// Removes every byte of code 32 or less at both ends.
std::string Trim(std::string_view s);
// Changes only the ASCII letters.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// 1-based position of the first occurrence of `sub` in `s`, 0 when there is none.
// An empty `sub` is never found.
std::size_t Pos(std::string_view sub, std::string_view s);
// At most `count` bytes of `s` from the 1-based position `index`; empty for count <= 0
// or a position past the end. A position below 1 counts as 1.
std::string Copy(std::string_view s, std::int64_t index, std::int64_t count);

// Value of a signed 32-bit decimal integer text (optional sign, no blanks), else `def`.
std::int32_t StrToIntDef(std::string_view s, std::int32_t def);

// How many LF and CR bytes a text holds, and how many of the CRs an LF follows.
struct TBreakCounts {
    std::size_t LF = 0, CR = 0, CRLF = 0;
};
TBreakCounts CountBreaks(std::string_view text);

// Splits at CR LF, lone CR and lone LF; a break at the very end makes no empty last line;
// a NUL byte ends the text.
TStringList SplitLines(std::string_view text);
// Appends the lines of `text` to `lines` (same rules as SplitLines).
void AppendLines(std::string_view text, TStringList& lines);

// Hands each line of `text` to `emit` as a view, splitting at CR LF, lone CR and lone LF; a
// break at the very end makes no empty last line. The text must hold no NUL.
template <class TEmit> void ForEachLine(std::string_view text, TEmit&& emit) {
    const char* p = text.data();
    const char* const end = p + text.size();
    auto findLF = [end](const char* from) {
        return static_cast<const char*>(std::memchr(from, '\n', std::size_t(end - from)));
    };
    const char* lf = findLF(p);
    while (p < end) {
        if (lf != nullptr && lf < p)
            lf = findLF(p); // only once the scan has passed the last LF found: stays linear
        const char* const stop = lf != nullptr ? lf : end;
        if (const void* cr = std::memchr(p, '\r', std::size_t(stop - p))) {
            const char* const at = static_cast<const char*>(cr);
            emit(std::string_view(p, std::size_t(at - p)));
            p = at + 1;
            if (p < end && *p == '\n')
                ++p;
        } else {
            emit(std::string_view(p, std::size_t(stop - p)));
            p = lf != nullptr ? lf + 1 : end;
        }
    }
}
// Puts CR LF after every line, the last one included.
std::string JoinLines(const TStringList& lines);

} // namespace mail
