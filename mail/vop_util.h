#pragma once
// Header, address and MIME-structure routines of the message model. All are pure
// functions of their arguments; strings are byte strings and header names are matched
// without regard to ASCII case.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/ByteText.h"
#include "mail/LineList.h"

namespace mail {

// Lines of a line list; the overloads on them below behave as those on strings.
using TLineViews = TLineSpan;

// The unfolded line of the first header `name` (upper case, with its colon, e.g. "SUBJECT:")
// in the header block at the start of `lines`; continuation lines are joined as they stand
// (only the line breaks go). Empty when the header is not there.
std::optional<std::string> FindHeader(std::string_view name, std::span<const std::string> lines);
std::optional<std::string> FindHeader(std::string_view name, TLineViews lines);

// Whether the value of the header or parameter `name` (upper case; a header name ends with
// its colon) ends at a semicolon: parameters, and the headers that carry them
// (Content-Type, Content-Disposition, Content-Transfer-Encoding).
bool CarriesParameters(std::string_view name);

// The trimmed text after the first `name` (upper case) in `text`, ignoring case; cut before
// its first semicolon when `name` carries parameters. Empty when `name` does not occur.
std::string GetHeaderValue(std::string_view name, std::string_view text);

// The value of the parameter `name` (upper case, e.g. "CHARSET") of a header line such as
// Content-Type's, quotes removed; empty when the line has none.
std::string GetParameter(std::string_view name, std::string_view line);

// Rewrites an address list as "display name" <address> items separated by ", ".
// Quoted strings are dropped; display names have their encoded words decoded.
std::string NormalizeAddressList(std::string_view text);

// The display name of one address item: the comment, or the text outside the angle brackets,
// without quotes and trimmed; in double quotes when `quote` is true.
std::string ExtractDisplayName(std::string_view item, bool quote);

// The address of one address item: comments removed, the text inside the angle brackets if
// any; in angle brackets when `angle` is true.
std::string ExtractAddress(std::string_view item, bool angle);

// `text` without any occurrence of `ch`.
std::string RemoveChar(std::string_view text, char ch);

// `text` without one leading and one trailing quote (double or single).
std::string Unquote(std::string_view text);

// What the body walk needs to know of an entity from its header block.
struct TPartHeaders {
    std::string ContentType;  // upper case, without parameters; "TEXT/PLAIN" by default
    std::string FileName;     // from the name or filename parameter; may be empty
    std::string Encoding;     // upper case transfer encoding; "7BIT" by default
    std::string FileNameText; // FileName as UTF-8 text, encoded words in their own charsets
    std::string Charset;      // the Content-Type's charset parameter; may be empty
    bool Typed = false;       // the entity has a Content-Type header
};

// Content type, file name and transfer encoding of the entity that starts with its header
// block in `lines`.
TPartHeaders ReadPartHeaders(std::span<const std::string> lines);
TPartHeaders ReadPartHeaders(TLineViews lines);

// `lines` without the header block (up to the first blank line) and the blank lines after it.
std::span<const std::string> StripHeaderBlock(std::span<const std::string> lines);
TLineViews StripHeaderBlock(TLineViews lines);

// The separator line ("--" and the boundary) of a multipart from its unfolded Content-Type
// line; the boundary parameter is read from at most 72 characters.
std::string ExtractBoundary(std::string_view line);

// A uuencode begin line: "begin", a mode from 1 to 776 in characters 7 to 9, and a name.
struct TUUBegin {
    std::size_t Index = 0;  // position of the begin line
    std::string Name;       // at most 64 characters from the 11th, untrimmed
};

// Whether `line` is a uuencode begin line; sets `name` when it is.
bool IsUUBeginLine(std::string_view line, std::string* name = nullptr);

// The first uuencode begin line of `lines` at or after `from`.
std::optional<TUUBegin> FindUUBegin(std::span<const std::string> lines, std::size_t from = 0);
std::optional<TUUBegin> FindUUBegin(TLineViews lines, std::size_t from = 0);

// The lines of `text` as views into it, split as SplitLines splits (CR LF, lone CR and lone
// LF; no empty last line after a final break; a NUL byte ends the text). No line is copied.
std::vector<std::string_view> SplitLineViews(std::string_view text);

} // namespace mail
