/*
 * Turns the raw lines of a mail message into header values, addresses, part descriptions,
 * boundaries and uuencode positions. ReadPartHeaders drives most of the header work: FindHeader
 * unfolds a header line, then GetHeaderValue and GetParameter cut values out of it. Functions that
 * take lines come in two overloads which forward to one template, so a change there affects
 * strings and line views alike. Nothing here keeps state, and returned spans and views point into
 * the caller's storage, which must outlive them. Searched names must arrive in upper case, because
 * only the text is folded before comparing.
 */
#include "mail/vop_util.h"

#include <algorithm>
#include <cstring>

#include "mail/HeaderText.h"
#include "mail/HugePages.h"
#include "mail/VopMIME.h"

namespace mail {

namespace {

// Independent of the locale: bytes outside a to z, including those of multi-byte characters, pass
// through unchanged.
char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// An empty line counts as blank. Control characters do too, since everything up to the space is
// accepted.
bool IsBlank(std::string_view line) {
    // Where char is signed, bytes from 128 up would be negative and pass for blanks without the
    // cast.
    for (const char c : line)
        if (static_cast<unsigned char>(c) > 32)
            return false;
    return true;
}

// Whether `line`, upper-cased, begins with `upper`.
bool StartsWithUpper(std::string_view line, std::string_view upper) {
    if (line.size() < upper.size())
        return false;
    for (std::size_t i = 0; i < upper.size(); ++i)
        if (AsciiUpper(line[i]) != upper[i])
            return false;
    return true;
}

// 0-based position of `upper` in the upper-cased `text`, npos when absent or empty.
std::size_t FindUpper(std::string_view text, std::string_view upper) {
    // The empty case must leave here, because the loop reads upper[0].
    if (upper.empty() || text.size() < upper.size())
        return std::string_view::npos;
    // Comparing the first character before calling StartsWithUpper spares a substring at most
    // positions.
    for (std::size_t i = 0; i + upper.size() <= text.size(); ++i)
        if (AsciiUpper(text[i]) == upper[0] && StartsWithUpper(text.substr(i), upper))
            return i;
    return std::string_view::npos;
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

} // namespace

namespace {

// Steps through the lines rather than jumping to each: a line list reads fastest that way.
template <class Lines>
std::optional<std::string> FindHeaderIn(std::string_view name, const Lines& lines) {
    // Empty lines ahead of the block are skipped, so a leading line break does not hide the
    // headers. After that, the first line of length zero ends the search, which keeps body text
    // from being taken for a header.
    auto it = lines.begin();
    const auto end = lines.end();
    while (it != end && std::string_view(*it).empty())
        ++it;
    for (; it != end && !std::string_view(*it).empty(); ++it) {
        const std::string_view line = *it;
        if (!StartsWithUpper(line, name))
            continue;
        std::string unfolded(line);
        // "Subject: a" followed by a line holding a tab and "b" gives "Subject: a", the tab and
        // "b". The first line without a leading blank starts another header and stops the joining.
        for (auto j = std::next(it); j != end; ++j) {
            const std::string_view next = *j;
            // The emptiness test has to come first, as next[0] needs a character.
            if (next.empty() || (next[0] != ' ' && next[0] != '\t'))
                break;
            // Unfolding removes the line break only (RFC 5322, 2.2.3): the blanks stay.
            unfolded += next;
        }
        return unfolded;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> FindHeader(std::string_view name, std::span<const std::string> lines) {
    return FindHeaderIn(name, lines);
}

std::optional<std::string> FindHeader(std::string_view name, TLineViews lines) {
    return FindHeaderIn(name, lines);
}

bool CarriesParameters(std::string_view name) {
    if (name.empty() || name.back() != ':')
        return true; // a parameter's name: its value ends at the next parameter
    return name == "CONTENT-TYPE:" || name == "CONTENT-DISPOSITION:" ||
           name == "CONTENT-TRANSFER-ENCODING:";
}

// The name is matched anywhere in the text and whatever follows it is kept. For a header name the
// colon belongs to the name, so "Content-Type: text/html; charset=x" gives "text/html". For a bare
// parameter name the equals sign stays: NAME in "; name=a.txt" gives "=a.txt", and the caller has
// to drop that first character.
std::string GetHeaderValue(std::string_view name, std::string_view text) {
    const std::size_t p = FindUpper(text, name);
    if (p == std::string_view::npos)
        return {};
    std::string value = Trim(text.substr(p + name.size()));
    // Semicolons are ordinary text in other headers, so a subject such as "a; b" is returned
    // whole.
    if (!CarriesParameters(name))
        return value;
    const std::size_t semicolon = value.find(';');
    if (semicolon != std::string::npos)
        value = Trim(std::string_view(value).substr(0, semicolon));
    return value;
}

// Unlike GetHeaderValue, this accepts the name only directly after a semicolon and blanks, and
// returns the value without its equals sign. For "text/plain; charset = "utf-8"" the blanks around
// the sign are skipped and the result is utf-8.
std::string GetParameter(std::string_view name, std::string_view line) {
    // After the media type, at the start of a parameter: "; name=value" or "; name="value"".
    for (std::size_t from = 0;;) {
        const std::size_t semicolon = line.find(';', from);
        if (semicolon == std::string_view::npos)
            return {};
        std::size_t at = semicolon + 1;
        while (at < line.size() && static_cast<unsigned char>(line[at]) <= 32)
            ++at;
        // Set before the name is tested, so that each continue below resumes behind the current
        // semicolon and the loop must end.
        from = at;
        if (!StartsWithUpper(line.substr(at), name))
            continue;
        at += name.size();
        while (at < line.size() && static_cast<unsigned char>(line[at]) <= 32)
            ++at;
        // A longer name that merely starts with the wanted one is rejected here, because something
        // other than the equals sign follows.
        if (at >= line.size() || line[at] != '=')
            continue;
        ++at;
        while (at < line.size() && static_cast<unsigned char>(line[at]) <= 32)
            ++at;
        // A quoted value may contain semicolons and blanks. Without a closing quote it runs to the
        // end of the line.
        if (at < line.size() && line[at] == '"') {
            const std::size_t close = line.find('"', at + 1);
            return std::string(line.substr(at + 1, close == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : close - at - 1));
        }
        std::size_t end = at;
        while (end < line.size() && line[end] != ';' && static_cast<unsigned char>(line[end]) > 32)
            ++end;
        return std::string(line.substr(at, end - at));
    }
}

// Works in two passes: quoted text goes first, then the rest is split at commas, so a comma inside
// quotes never divides an item. The input "Doe, J" Al <x>, y becomes "Al" <x>, "y" <y>. An item
// without angle brackets therefore serves as both name and address.
std::string NormalizeAddressList(std::string_view text) {
    // Every pair of double quotes goes with the text between them; an unpaired one alone.
    std::string rest;
    rest.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"') {
            rest += text[i];
            continue;
        }
        const std::size_t close = text.find('"', i + 1);
        if (close == std::string_view::npos) {
            rest.append(text.substr(i + 1));
            break;
        }
        i = close;
    }

    std::string result;
    // Decoding happens after the split, so a comma that comes out of an encoded word stays within
    // its item. The address is taken from the undecoded item.
    auto appendItem = [&result](std::string_view item) {
        result += ExtractDisplayName(DecodeEncodedWords(item), true);
        result += ' ';
        result += ExtractAddress(item, true);
    };
    std::string_view remaining = rest;
    for (std::size_t comma; (comma = remaining.find(',')) != std::string_view::npos;) {
        appendItem(remaining.substr(0, comma));
        result += ", ";
        remaining.remove_prefix(comma + 1);
    }
    // The text after the last comma is an item even when empty, so an empty list gives "" <>.
    appendItem(remaining);
    return result;
}

// A comment takes precedence over the other text: x (Al) gives Al.
std::string ExtractDisplayName(std::string_view item, bool quote) {
    std::string s(item);
    const std::size_t lt = s.find('<'), gt = s.find('>');
    // The address goes before the brackets are searched, so parentheses inside it are not mistaken
    // for a comment.
    if (lt != std::string::npos && gt != std::string::npos && gt > lt)
        s.erase(lt, gt - lt + 1);
    const std::size_t open = s.find('('), close = s.find(')');
    // A closing bracket ahead of the opening one yields an empty name.
    if (open != std::string::npos && close != std::string::npos)
        s = close > open ? s.substr(open + 1, close - open - 1) : std::string();
    // Inner quotes are removed before the optional outer pair is added, so the result holds
    // exactly that pair or none.
    s = Trim(RemoveChar(RemoveChar(s, '"'), '\''));
    return quote ? '"' + s + '"' : s;
}

std::string ExtractAddress(std::string_view item, bool angle) {
    // Deleting the first "(" up to the first ")" again and again leaves no bracket before
    // the cut, so one pass from left to right gives the same text. A ")" before the first
    // "(" ends the removal.
    std::string s;
    s.reserve(item.size());
    std::size_t cur = 0;
    for (;;) {
        const std::size_t open = item.find('(', cur), close = item.find(')', cur);
        if (open == std::string_view::npos || close == std::string_view::npos || close < open)
            break;
        s.append(item.substr(cur, open - cur));
        cur = close + 1;
    }
    s.append(item.substr(cur));
    // Angle brackets are looked for only after the comments are gone, so (<no>) <x> gives x and
    // not no.
    s = Trim(s);
    const std::size_t lt = s.find('<'), gt = s.find('>');
    // With both brackets present but in the wrong order the address is empty; with one missing the
    // whole text is used.
    if (lt != std::string::npos && gt != std::string::npos)
        s = gt > lt ? s.substr(lt + 1, gt - lt - 1) : std::string();
    return angle ? '<' + s + '>' : s;
}

std::string RemoveChar(std::string_view text, char ch) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != ch)
            out += c;
    return out;
}

// The two ends are handled independently and need not carry the same kind of quote. The second
// emptiness test covers a text that was a single quote.
std::string Unquote(std::string_view text) {
    if (!text.empty() && IsQuote(text.front()))
        text.remove_prefix(1);
    if (!text.empty() && IsQuote(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

namespace {

// The name in Content-Type has priority, and Content-Disposition is consulted only when that gave
// nothing. Without a Content-Type header, Typed stays false, which lets callers tell the default
// TEXT/PLAIN from a declared one.
template <class Lines>
TPartHeaders ReadPartHeadersIn(const Lines& lines) {
    TPartHeaders h;
    if (const auto line = FindHeader("CONTENT-TYPE:", lines)) {
        h.ContentType = UpperCase(GetHeaderValue("CONTENT-TYPE:", *line));
        h.Charset = GetParameter("CHARSET", *line);
        h.Typed = true;
        // NAME anywhere in the line: a filename parameter here counts as well.
        h.FileName = GetHeaderValue("NAME", *line);
    } else {
        h.ContentType = "TEXT/PLAIN";
    }
    if (const auto line = FindHeader("CONTENT-TRANSFER-ENCODING:", lines))
        h.Encoding = UpperCase(GetHeaderValue("CONTENT-TRANSFER-ENCODING:", *line));
    else
        h.Encoding = "7BIT";
    if (h.FileName.empty())
        if (const auto line = FindHeader("CONTENT-DISPOSITION:", lines))
            h.FileName = GetHeaderValue("FILENAME", *line);
    if (!h.FileName.empty()) {
        // GetHeaderValue left the equals sign in front, so ="a.txt" becomes a.txt here. The
        // enclosing check guarantees the character that substr(1) skips.
        const std::string name = Unquote(std::string_view(h.FileName).substr(1)); // skip "="
        // Both forms start from the same raw name; decoding FileNameText from the already decoded
        // FileName would lose the charsets named in its encoded words.
        h.FileName = DecodeEncodedWords(name);
        h.FileNameText = Trim(DecodeHeaderField(name));
    }
    h.FileName = Trim(h.FileName);
    return h;
}

template <class Lines>
Lines StripHeaderBlockIn(const Lines& lines) {
    // Counts the lines passed, since subspan needs an index and not an iterator. If no blank line
    // follows the headers, the count reaches the end and the result is empty.
    std::size_t i = 0;
    auto it = lines.begin();
    const auto end = lines.end();
    for (; it != end && !IsBlank(*it); ++it)
        ++i;
    for (; it != end && IsBlank(*it); ++it)
        ++i;
    return lines.subspan(i);
}

} // namespace

TPartHeaders ReadPartHeaders(std::span<const std::string> lines) {
    return ReadPartHeadersIn(lines);
}

TPartHeaders ReadPartHeaders(TLineViews lines) {
    return ReadPartHeadersIn(lines);
}

std::span<const std::string> StripHeaderBlock(std::span<const std::string> lines) {
    return StripHeaderBlockIn(lines);
}

TLineViews StripHeaderBlock(TLineViews lines) {
    return StripHeaderBlockIn(lines);
}

std::string ExtractBoundary(std::string_view line) {
    const std::size_t p = FindUpper(line, "BOUNDARY");
    // Copy counts characters from 1, hence the added one, and 8 is the length of BOUNDARY. In "x;
    // boundary=AB" the name is found at 3, pos is 4, and copying starts at the 12th character, the
    // equals sign. The final result is "--AB".
    const std::int64_t pos = p == std::string_view::npos ? 0 : std::int64_t(p) + 1;
    std::string value = Trim(Copy(line, pos + 8, 72));
    if (!value.empty())
        value.erase(0, 1);  // the "="
    value = Trim(value);
    if (!value.empty() && value[0] == '"') {
        value.erase(0, 1);
        const std::size_t quote = value.find('"');
        if (quote != std::string::npos)
            value.erase(quote);
    }
    const std::size_t semicolon = value.find(';');
    if (semicolon != std::string::npos)
        value.erase(semicolon);
    return "--" + Trim(value);
}

bool IsUUBeginLine(std::string_view line, std::string* name) {
    // The length test comes first because the mode and the name are read at fixed positions. The
    // shortest match has 11 characters, as in "begin 644 x".
    if (line.size() <= 10 || LowerCase(line.substr(0, 5)) != "begin")
        return false;
    // Text that is not a number becomes 0, which the range test rejects.
    const std::int32_t mode = StrToIntDef(line.substr(6, 3), 0);
    if (mode < 1 || mode > 776)
        return false;
    if (name)
        *name = Copy(line, 11, 64);
    return true;
}

namespace {

template <class Lines>
std::optional<TUUBegin> FindUUBeginIn(const Lines& lines, std::size_t from) {
    TUUBegin begin;
    // Clamped so that a start beyond the end searches nothing instead of forming an invalid
    // subspan. Counting from here keeps Index relative to the whole list.
    std::size_t i = std::min(from, lines.size());
    for (const std::string_view line : lines.subspan(i)) {
        if (IsUUBeginLine(line, &begin.Name)) {
            begin.Index = i;
            return begin;
        }
        ++i;
    }
    return std::nullopt;
}

} // namespace

std::optional<TUUBegin> FindUUBegin(std::span<const std::string> lines, std::size_t from) {
    return FindUUBeginIn(lines, from);
}

std::optional<TUUBegin> FindUUBegin(TLineViews lines, std::size_t from) {
    return FindUUBeginIn(lines, from);
}

std::vector<std::string_view> SplitLineViews(std::string_view text) {
    std::vector<std::string_view> lines;
    if (const void* nul = std::memchr(text.data(), '\0', text.size()))
        text = text.substr(0, std::size_t(static_cast<const char*>(nul) - text.data()));
    if (text.empty())
        return lines;
    // One slot per line up front, in huge pages when the list is large: a big message's list
    // is then neither regrown nor first-touched a small page at a time.
    const TBreakCounts counts = CountBreaks(text);
    // One slot for each LF, each CR outside a pair, and a last line without a break. "a\r\nb\rc"
    // has one LF, two CRs and one pair, so 1 + (2 - 1) + 1 = 3.
    const std::size_t slots = counts.LF + (counts.CR - counts.CRLF) + 1;
    // Has to precede the advice, which needs the address of the allocated buffer while its pages
    // are still untouched.
    lines.reserve(slots);
    AdviseHugePages(lines.data(), slots * sizeof(std::string_view));
    const char* p = text.data();
    const char* const end = p + text.size();
    auto find = [end](const char* from, char c) {
        return static_cast<const char*>(std::memchr(from, c, std::size_t(end - from)));
    };
    if (counts.CR == counts.CRLF) {
        // Every CR starts a CR LF pair: the LFs alone end the lines.
        while (p < end) {
            const char* const lf = find(p, '\n');
            const char* const stop = lf != nullptr ? lf : end;
            // The first comparison keeps stop[-1] within the current line when that line is empty.
            const bool pair = stop > p && stop[-1] == '\r';
            lines.emplace_back(p, std::size_t(stop - p) - (pair ? 1 : 0));
            // After a final LF this equals end, so no empty last line is added.
            p = lf != nullptr ? lf + 1 : end;
        }
        return lines;
    }
    // Lone CRs also end lines here, which a search for LF alone would miss.
    ForEachLine(text, [&lines](std::string_view line) { lines.push_back(line); });
    return lines;
}

} // namespace mail
