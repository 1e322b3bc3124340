// THTMLParser throughput on generated mail-like HTML of 1 MB and 5 MB (the time should grow
// linearly), and BuildDisplayText on the same documents as text lines.
#include "ui/HTMLPars.h"
#include "ui/MsgText.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

// A document of about `bytes` bytes: paragraphs, links, tables, comments and a script
// and style element, the mix a newsletter holds.
std::string MakeHtml(std::size_t bytes) {
    // The script body holds a bare < and > and a quoted </p>, and the style holds a child
    // selector, so markup characters also turn up where they are not tags.
    std::string html =
        "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\">\r\n"
        "<style type=\"text/css\">p { margin: 0 } a > b { color: #336699 }</style>\r\n"
        "<script>if (a < b && c > d) { run(\"</p>\"); }</script></head>\r\n"
        "<body bgcolor=\"#ffffff\" style='font-family: Arial'>\r\n";
    const std::string block =
        "<table width=\"100%\" cellpadding=0 cellspacing = 0 border=\"0\"><tr><td class=\"cell\">\r\n"
        "<p class=\"lead\">Dobr&yacute; den, here is the news of the week &amp; more.</p>\r\n"
        "<!-- tracking block > ignore -->\r\n"
        "<p>Read the <a href=\"https://example.test/article?id=42&amp;src=mail\" target=_blank>"
        "full article</a> or <b>reply</b> to this message.<br>\r\n"
        "Kind regards,<br/>\r\nThe team</p>\r\n</td></tr></table>\r\n";
    // Only whole blocks are added, and the loop stops before one would bring the size to `bytes`.
    // A target smaller than the head gives a document with an empty body.
    while (html.size() + block.size() < bytes)
        html += block;
    html += "</body></html>\r\n";
    return html;
}

// Cuts at each CRLF and drops it: "a\r\n\r\nb" gives "a", "", "b". A final CRLF adds no empty last
// line, and a last line without one is kept.
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

void BM_Parse(benchmark::State& state) {
    const std::string html = MakeHtml(std::size_t(state.range(0)));
    std::size_t items = 0;
    for (auto _ : state) {
        // A fresh parser per iteration keeps items of one run out of the next; its setup and
        // destruction are timed too.
        ui::THTMLParser parser;
        parser.Stream = html;
        parser.Parse();
        items = parser.Items.size();
        benchmark::DoNotOptimize(items);
    }
    // Counts the real document size, as MakeHtml only comes near the requested one.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(html.size()));
    state.counters["items"] = double(items);
}

void BM_BuildDisplayText(benchmark::State& state) {
    const std::vector<std::string> lines = SplitCrLf(MakeHtml(std::size_t(state.range(0))));
    std::size_t bytes = 0;
    // The 2 puts back the CRLF that SplitCrLf removed, so the rate is over the same byte count as
    // in BM_Parse.
    for (const std::string& line : lines)
        bytes += line.size() + 2;
    for (auto _ : state) {
        auto shown = ui::BuildDisplayText(lines);
        benchmark::DoNotOptimize(shown);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void BM_PlainText(benchmark::State& state) {
    std::string text;
    // Unlike MakeHtml, this runs until the target is reached, so it may pass it by part of a line.
    while (text.size() < std::size_t(state.range(0)))
        text += "A plain line of a text message, with <angle> brackets now and then.\r\n";
    for (auto _ : state) {
        ui::THTMLParser parser;
        parser.Stream = text;
        parser.Parse();
        benchmark::DoNotOptimize(parser.Items.size());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

constexpr std::int64_t kMB = 1 << 20;

// With linear growth the 5 MB run takes about five times as long as the 1 MB run, at the same
// bytes per second.
BENCHMARK(BM_Parse)->Arg(1 * kMB)->Arg(5 * kMB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildDisplayText)->Arg(1 * kMB)->Arg(5 * kMB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainText)->Arg(5 * kMB)->Unit(benchmark::kMillisecond);

} // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
