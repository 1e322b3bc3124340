// Feeds arbitrary bytes to THTMLParser and to BuildDisplayText, and checks that every item
// lies inside the input, in order and without overlap.
#include "ui/HTMLPars.h"
#include "ui/MsgText.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void CheckRange(const ui::THTMLItem& item, ui::THTMLPos size) {
    if (!item.HasRange())
        return;
    Check(item.Start() >= 0 && item.Start() <= size);
    if (item.Length() > 0)
        Check(item.Start() + item.Length() <= size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    ui::THTMLParser parser;
    std::size_t reported = 0;
    parser.OnParseError = [&reported](std::string_view error, std::string_view fragment) {
        reported += error.size() + fragment.size();
    };
    parser.Stream = input;
    parser.Parse();
    const auto total = ui::THTMLPos(input.size());
    ui::THTMLPos lastEnd = 0;
    for (const ui::THTMLItem* item : parser.Items) {
        CheckRange(*item, total);
        // Comments may have a negative length; their start still never goes backwards.
        Check(item->Start() >= lastEnd);
        if (item->Length() > 0)
            lastEnd = item->Start() + item->Length();
        if (auto* tag = dynamic_cast<const ui::THTMLTag*>(item)) {
            CheckRange(tag->Name(), total);
            CheckRange(tag->Raw(), total);
            for (const ui::THTMLParam& p : tag->Params) {
                CheckRange(p.Key, total);
                CheckRange(p.Value, total);
                Check(p.Key.Length() > 0);
            }
        }
        (void)item->Text();
    }
    // A second parse of the same parser gives the same items.
    const std::size_t count = parser.Items.size();
    parser.Parse();
    Check(parser.Items.size() == count);

    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i)
        if (i == input.size() || input[i] == '\n') {
            lines.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    (void)ui::BuildDisplayText(lines);
    return 0;
}
