#pragma once
// Sender and subject as a person reads them, whatever charsets they came in.
#include <string>
#include <string_view>

namespace mail {

// A header field's text in UTF-8: encoded words (RFC 2047) decoded in their own charset
// (adjacent words of one charset together, blanks between them dropped), the other bytes as
// UTF-8 when they are valid UTF-8, else as windows-1250.
std::string DecodeHeaderField(std::string_view value);

} // namespace mail
