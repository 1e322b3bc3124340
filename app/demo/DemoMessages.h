#pragma once
// The messages waiting in the demo mailbox, and the account that reads them.
#include <QDateTime>

#include <string>
#include <vector>

namespace demo {

/// The demo account's user name and password.
inline constexpr const char* kDemoUser = "novak";
inline constexpr const char* kDemoPassword = "demo";
/// Blocked word of the demo account's senders' list; exactly one demo message matches it.
inline constexpr const char* kDemoBlockedSender = "akce@";

/// One message of the mailbox: its unique id (for UIDL) and its source with CR LF line ends.
struct TDemoMessage {
    std::string UniqueId;
    std::string Source;
};

/// The demo messages, oldest first, dated shortly before `now` (local time).
std::vector<TDemoMessage> DemoMessages(const QDateTime& now);

/// A date header value of RFC 5322 form ("Tue, 15 Dec 2026 09:05:00 +0100").
std::string MailDate(const QDateTime& when);

} // namespace demo
