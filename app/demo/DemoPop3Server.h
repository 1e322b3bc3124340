#pragma once
// The demo's POP3 mailbox (RFC 1939) on 127.0.0.1, served on a thread of its own.
#include "app/demo/DemoMessages.h"
#include "platform/LoopbackServer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace demo {

/// RFC 1939 asks for an inactivity autologout of at least ten minutes.
inline constexpr std::chrono::milliseconds kIdleLogout = std::chrono::minutes(10);

/// A POP3 mailbox of the given messages for one user, one connection after the other.
/// Messages deleted in a session (DELE, then QUIT) stay deleted while the server runs.
class TDemoPop3Server {
public:
    /// Starts listening on 127.0.0.1 (a port the system picks); throws std::runtime_error
    /// when it cannot. A connection silent for `idle` is closed, its deletions dropped.
    TDemoPop3Server(std::vector<TDemoMessage> messages, std::string user, std::string password,
                    std::chrono::milliseconds idle = kIdleLogout);
    /// Stops the server; a session in progress ends without its deletions.
    ~TDemoPop3Server();
    TDemoPop3Server(const TDemoPop3Server&) = delete;
    TDemoPop3Server& operator=(const TDemoPop3Server&) = delete;

    /// The port the server listens on.
    std::uint16_t Port() const { return FLoopback.Port(); }
    /// Number of messages in the mailbox (those deleted by a finished session are gone).
    std::size_t MessageCount() const;

private:
    void Serve(platform::TLoopbackConnection& connection);
    std::vector<TDemoMessage> Snapshot() const;
    void Remove(const std::vector<std::string>& uniqueIds);

    const std::string FUser;
    const std::string FPassword;
    const std::chrono::milliseconds FIdle;
    mutable std::mutex FMutex;
    std::vector<TDemoMessage> FMessages;
    // Last, so that its thread starts after everything it uses exists.
    platform::TLoopbackServer FLoopback;
};

} // namespace demo
