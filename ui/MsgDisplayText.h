#pragma once
// The text the message window shows for a message, and the command line with it.
#include "mail/VopMsg.h"

#include <string>
#include <string_view>
#include <vector>

namespace ui {

// The lines the message window shows for `msg`, as UTF-8 text. Each run of Text lines is
// decoded in the charset its part declared (a missing or unknown one: UTF-8 when valid,
// else windows-1250). Plain text is shown as written, trimmed at both ends of each run,
// tags and all; markup is extracted (BuildDisplayTextOf) only from a body without
// Content-Type that begins with an HTML document. A message whose Text holds nothing but
// blanks shows its first HTML part instead, extracted, in the charset the part or its meta
// tag names.
std::vector<std::string> MessageDisplayText(const mail::TVopMsg& msg);

// The charset an HTML document names in a meta tag near its start (<meta charset=...> or
// the http-equiv content's charset=...); empty when it names none.
std::string HtmlMetaCharset(std::string_view html);

} // namespace ui
