#pragma once
// A line-oriented TCP server on 127.0.0.1 (port 0, so the system picks a free one), run on a
// thread of its own with plain sockets. It serves one connection at a time: the handler runs
// once for every accepted connection. The demo's POP3 mailbox and the tests' scriptable fake
// server are both built on it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

class TLoopbackServer;

/// A command line longer than this ends the connection (a sane client never sends one).
inline constexpr std::size_t kMaxCommandLine = 64 * 1024;

/// One accepted connection, as the handler sees it.
class TLoopbackConnection {
public:
    TLoopbackConnection(const TLoopbackConnection&) = delete;
    TLoopbackConnection& operator=(const TLoopbackConnection&) = delete;
    ~TLoopbackConnection();

    /// Reads one line (without its CR LF); nothing when the client closed, the line grew past
    /// kMaxCommandLine, the client was silent for longer than `idle`, or the server stops.
    std::optional<std::string>
    ReadLine(std::chrono::milliseconds idle = std::chrono::milliseconds::max());
    /// Sends bytes, in segments of at most `piece` bytes (0: all at once) with a short pause
    /// between segments so that each travels on its own.
    void Send(std::string_view bytes, std::size_t piece = 0);
    /// Reads and drops whatever arrives until the client closes or the server stops.
    void Stall();
    /// Closes the connection now.
    void Close();
    /// Whether the connection is still open on this side.
    bool IsOpen() const { return FFd >= 0; }

private:
    friend class TLoopbackServer;
    TLoopbackConnection(const TLoopbackServer& server, int fd) : FServer(server), FFd(fd) {}
    const TLoopbackServer& FServer;
    int FFd;
    std::string FBuffer;
};

/// Listens on 127.0.0.1 and hands each accepted connection to the handler, one after the other.
class TLoopbackServer {
public:
    /// Starts listening and the server thread; throws std::runtime_error when it cannot listen.
    explicit TLoopbackServer(std::function<void(TLoopbackConnection&)> handler);
    /// Stops the server (see Stop).
    ~TLoopbackServer();
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    /// The port the system picked.
    std::uint16_t Port() const { return FPort; }
    /// Stops accepting, ends a waiting handler (its reads return nothing) and joins the thread.
    void Stop();
    /// Whether Stop has been asked for.
    bool Stopping() const { return FStop.load(); }

private:
    friend class TLoopbackConnection;
    void Run();
    /// Readable once Stop is asked for: every wait watches it, so none has to poll.
    int StopFd() const { return FStopFd; }

    std::function<void(TLoopbackConnection&)> FHandler;
    int FListen = -1;
    int FStopFd = -1;
    std::uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

/// A socket listening on 127.0.0.1 at a port the system picks, with the given backlog; throws
/// std::runtime_error when it cannot listen. The caller closes the returned descriptor.
int ListenLoopback(int backlog, std::uint16_t& port);

} // namespace platform
