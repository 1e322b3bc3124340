#include "ui/MsgText.h"

#include "ui/HTMLPars.h"

#include <string_view>
#include <utility>

namespace ui {

namespace {

// Removes every byte of code 32 or less at both ends.
std::string_view Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return s.substr(b, e - b);
}

// Appends `run` as lines split at CR LF, lone CR and lone LF; an empty run is one empty line.
// A trimmed run never ends with a break, so no empty last line is made up. NUL bytes stay:
// the window shows what the message holds.
void AppendRunLines(std::string_view run, std::vector<std::string>& lines) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t brk = run.find_first_of("\r\n", start);
        if (brk == std::string_view::npos) {
            lines.emplace_back(run.substr(start));
            return;
        }
        lines.emplace_back(run.substr(start, brk - start));
        start = brk + 1;
        if (run[brk] == '\r' && start < run.size() && run[start] == '\n')
            ++start;
    }
}

} // namespace

std::vector<std::string> BuildDisplayTextOf(std::string joined, bool markup) {
    THTMLParser parser;
    parser.Stream = std::move(joined);
    parser.Markup = markup;
    parser.Parse();

    std::vector<std::string> lines;
    int emptyRuns = 0; // consecutive runs that trimmed to nothing, counted up to 2
    for (const THTMLItem* item : parser.Items) {
        // THTMLText is final, so this takes exactly the text items.
        if (!dynamic_cast<const THTMLText*>(item))
            continue;
        const std::string_view run = Trim(item->View());
        if (!run.empty())
            emptyRuns = 0;
        else if (emptyRuns < 2)
            ++emptyRuns;
        if (emptyRuns < 2)
            AppendRunLines(run, lines);
    }
    return lines;
}

} // namespace ui
