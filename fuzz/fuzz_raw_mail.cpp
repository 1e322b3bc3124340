// Parses a whole message source: its lines go to the message object, which reads the header
// fields and walks the body. Bad uuencoded data may end the parse with "Oops..."; any other
// exception, crash, hang or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/ByteText.h"
#include "mail/VopMIME.h"
#include "mail/VopMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    mail::TVopMsg msg;
    msg.ClearRawMailAfterParse = false;
    try {
        msg.SetRawMail(mail::SplitLines(source));
    } catch (const mail::EUUDecodeError&) {
    }
    return 0;
}
