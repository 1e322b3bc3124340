// Uuencoded blocks: any line, however long or odd, decodes or fails with "Oops...".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/ByteText.h"
#include "mail/VopAttFile.h"
#include "mail/VopMIME.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    mail::TStringList lines{"begin 644 fuzz.bin"};
    // Keep empty lines, which x-uuencode parts may carry, unlike SplitLines of a whole text.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    mail::TAttachedFile item;
    item.Body().Write(std::string("before"));
    item.Lines = lines;
    try {
        item.DecodeUU();
        if (item.BodyData().size() > 45 * lines.size())
            std::abort();
    } catch (const mail::EUUDecodeError&) {
        if (item.BodyData() != "before")
            std::abort();
    }
    return 0;
}
