// Quoted-printable decoding in body and word mode.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mail/VopMIME.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (mail::TQPMode mode : {mail::qpBody, mail::qpWord}) {
        const std::string out = mail::DecodeQuotedPrintable(text, mode);
        // Decoding never grows the text and the result ends at its first NUL.
        if (out.size() > text.size() || std::memchr(out.data(), '\0', out.size()))
            std::abort();
    }
    return 0;
}
