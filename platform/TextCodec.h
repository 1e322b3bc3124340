#pragma once
// The one place where byte strings become text a person sees, and back.
#include <QString>
#include <string>
#include <string_view>

namespace platform {

// Valid UTF-8 is shown as UTF-8, anything else as windows-1250.
QString BytesToText(std::string_view bytes);

// Bytes in the charset a message declared for them ("ISO-8859-2", "KOI8-R", ...), through
// Qt's codecs; a missing, unknown or US-ASCII charset reads as BytesToText does.
QString BytesToText(std::string_view bytes, std::string_view charset);

// Encodes text as windows-1250 bytes; false when a character has no windows-1250 byte.
bool TextToWin1250(const QString& text, std::string& out);

// Windows-1250 bytes (as the accounts file holds typed text) as UTF-8.
std::string Win1250ToUtf8(std::string_view bytes);

// Latin-1 view of a byte string: each byte becomes the code point of the same value.
QString BytesToLatin1Text(std::string_view bytes);

} // namespace platform
