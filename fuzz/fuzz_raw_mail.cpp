// Parses a whole message source twice: from a line list of strings (SetRawMail) and from the
// text in place (SetRawText); the message object reads the header fields and walks the body.
// Bad uuencoded data may end a parse with "Oops..."; the two parses must end alike and give
// the same message, and the same text as the message window shows it. Any other exception,
// crash, hang or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail/ByteText.h"
#include "mail/VopMIME.h"
#include "mail/VopMsg.h"
#include "ui/MsgDisplayText.h"

namespace {

// Parses with `parse`; false when it ended with the uudecoder's error.
template <class Parse>
bool ParseWith(mail::TVopMsg& msg, Parse parse) {
    msg.ClearRawMailAfterParse = false;
    try {
        parse(msg);
    } catch (const mail::EUUDecodeError&) {
        return false;
    }
    return true;
}

bool SameBodies(const mail::TAttachedFiles& a, const mail::TAttachedFiles& b) {
    if (a.Count() != b.Count())
        return false;
    for (int i = 0; i < a.Count(); ++i)
        if (a.Items(i).FileName != b.Items(i).FileName || a.Items(i).BodyData() != b.Items(i).BodyData())
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    mail::TVopMsg lines, text;
    const bool linesDone = ParseWith(lines, [&](mail::TVopMsg& m) { m.SetRawMail(mail::SplitLines(source)); });
    const bool textDone = ParseWith(text, [&](mail::TVopMsg& m) { m.SetRawText(source); });
    if (linesDone != textDone || lines.RawMail != text.RawMail || lines.Headers != text.Headers ||
        lines.Subject != text.Subject || lines.From != text.From || lines.Text != text.Text ||
        lines.SendToText != text.SendToText || lines.SubjectText != text.SubjectText ||
        !SameBodies(lines.Attachments, text.Attachments) ||
        ui::MessageDisplayText(lines) != ui::MessageDisplayText(text))
        std::abort();
    return 0;
}
