#pragma once
// The text a message window shows for a message's text lines.
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// Turns a message's `Text` lines into the lines the message window shows: the lines are
// joined with CR LF and parsed with THTMLParser; every text run (tags, comments and
// server-script blocks are passed over) is trimmed and appended, and a run that trims to
// nothing adds an empty line only when it follows a non-empty one (or starts the text),
// so at most one empty line stands between runs. A run with line breaks inside becomes
// several lines, split at CR LF, lone CR and lone LF. A text without an html, script or
// body start tag is one run, so plain text comes back unchanged apart from its outer
// blank lines. Bytes are not converted; parse errors end the text silently.
template <class Lines> std::vector<std::string> BuildDisplayText(const Lines& text);

// The same for the lines already joined, each followed by CR LF; `markup` parses the text as
// markup even without an html, script or body start tag (an HTML part).
std::vector<std::string> BuildDisplayTextOf(std::string joined, bool markup = false);

template <class Lines> std::vector<std::string> BuildDisplayText(const Lines& text) {
    std::size_t total = 0;
    for (const std::string_view line : text)
        total += line.size() + 2;
    std::string joined;
    joined.reserve(total);
    for (const std::string_view line : text)
        joined.append(line).append("\r\n");
    return BuildDisplayTextOf(std::move(joined));
}

} // namespace ui
