#pragma once
// A literal, slow rendering of the encoded-word rules (every pass rebuilds the text and
// searches it again from the start). Tests and the fuzzer compare the fast decoder with it.
#include <algorithm>
#include <string>

#include "mail/VopMIME.h"

namespace mail::reference {

inline std::string DecodeEncodedWords(std::string t) {
    for (;;) {
        const std::size_t start = t.find("=?");
        if (start == std::string::npos)
            return t;
        const std::string prefix = t.substr(0, start);
        std::string rest = t.substr(start + 2);
        const std::size_t q = rest.find('?');
        if (q == std::string::npos)
            return t;
        char letter = q + 1 < rest.size() ? rest[q + 1] : '\0';
        if (letter >= 'a' && letter <= 'z')
            letter = char(letter - 'a' + 'A');
        rest.erase(0, std::min(q + 3, rest.size()));
        const std::size_t close = rest.find("?=");
        if (close == std::string::npos)
            return t;
        const std::string encoded = rest.substr(0, close);
        const std::string suffix = rest.substr(close + 2);
        if (letter == 'Q') {
            t = prefix + mail::DecodeQuotedPrintable(encoded, qpWord) + suffix;
        } else if (letter == 'B') {
            mail::TMemoryStream bytes;
            {
                mail::TBase64DecodingStream stream(bytes);
                stream.Write(encoded);
            }
            t = prefix + bytes.Data() + suffix;
        } else {
            t = prefix + suffix;
        }
    }
}

} // namespace mail::reference
