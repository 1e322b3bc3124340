#pragma once
// Sender and subject as a person reads them, whatever charsets they came in.
#include <string>
#include <string_view>

namespace mail {

// A header field's text in UTF-8: encoded words (RFC 2047) decoded in their own charset
// (adjacent words of one charset together, blanks between them dropped), the other bytes as
// UTF-8 when they are valid UTF-8, else as windows-1250.
std::string DecodeHeaderField(std::string_view value);

// An address list (From, To, Cc, Reply-To, Sender) as a person reads it, in UTF-8: each
// address as "display name <address>", or the address alone when it has no name; quotes
// and comments' brackets removed, encoded words decoded in their own charsets, items
// separated by ", ".
std::string AddressListText(std::string_view value);

// Whether the header `name` (upper case with its colon, e.g. "TO:") holds addresses.
bool IsAddressHeader(std::string_view name);

// The display text of the header field `name` (upper case with its colon) whose value,
// unfolded and whole, is `value`: the one text that windows, notices and blocked words use.
// Addresses as AddressListText gives them, any other field as DecodeHeaderField; control
// characters (such as the tab a fold kept) become spaces.
std::string HeaderDisplayText(std::string_view name, std::string_view value);

} // namespace mail
