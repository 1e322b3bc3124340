// Base64 decoding stream: any piece size must give the same bytes as one whole write.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/VopAttFile.h"
#include "mail/VopMIME.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the piece size, the rest is the encoded text.
    const std::size_t piece = data[0] % 32 + 1;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string whole;
    mail::Base64DecodeAppend(text, whole);
    if (whole.size() > text.size() / 4 * 3)
        std::abort();

    mail::TMemoryStream target;
    std::size_t reported = 0;
    {
        mail::TBase64DecodingStream stream(target);
        for (std::size_t i = 0; i < text.size(); i += piece)
            reported += stream.Write(text.data() + i, std::min(piece, text.size() - i));
    }
    if (target.Data() != whole || reported != whole.size())
        std::abort();

    mail::TAttachedFile item;
    for (std::size_t i = 0; i < text.size(); i += piece)
        item.Lines.emplace_back(text.substr(i, piece));
    item.DecodeBase64();
    if (item.BodyData() != whole)
        std::abort();
    return 0;
}
