// Encoded words in header values: the fast decoder must agree with the literal rules.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/EncodedWordsReference.h"
#include "mail/VopMIME.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string out = mail::DecodeEncodedWords(text);
    if (out.size() > text.size())
        std::abort();
    // The literal rules rebuild the text per word; keep them to inputs where that is cheap.
    if (size <= 8192 && out != mail::reference::DecodeEncodedWords(text))
        std::abort();
    return 0;
}
