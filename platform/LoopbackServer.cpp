/*
 * Runs a small TCP server whose thread accepts a client, lets the handler talk to it and closes it
 * before taking the next. Waits without a time limit also watch an eventfd that Stop writes to, so
 * a stop wakes the thread wherever it waits. The eventfd is never read back and stays readable, so
 * later waits return at once too. Loops therefore check Stopping() after a wait that reports
 * nothing ready.
 */
#include "platform/LoopbackServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

namespace {

// How long a send to a client that does not read may block before the stop is looked at.
constexpr int kSendSliceMs = 20;
// A stopping server still takes what the client sent just before (a last QUIT).
constexpr int kDrainMs = 200;
// Between segments, so that each leaves as a TCP segment of its own.
constexpr std::chrono::milliseconds kSegmentPause{5};

// Waits until `fd` is ready for `events` (or hung up), the server stops or `timeoutMs` passes
// (-1: no time limit). True when `fd` is ready.
bool WaitReady(int fd, short events, int stopFd, int timeoutMs) {
    // A timeout, a signal or a stop gives false, and callers look at their own conditions again.
    // If the stop and `fd` are ready together, `fd` wins and its data is still handled.
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const int n = ::poll(p, 2, timeoutMs);
    return n > 0 && p[0].revents != 0;
}

} // namespace

int ListenLoopback(int backlog, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads it back in
    // network byte order. `port` is written only on success.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

TLoopbackServer::TLoopbackServer(std::function<void(TLoopbackConnection&)> handler)
    : FHandler(std::move(handler)) {
    // The thread starts last, when both descriptors it waits on exist. If eventfd fails, the
    // destructor will not run, hence the close by hand.
    FListen = ListenLoopback(8, FPort);
    FStopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FStopFd < 0) {
        ::close(FListen);
        throw std::runtime_error("eventfd() failed");
    }
    FThread = std::thread([this] { Run(); });
}

TLoopbackServer::~TLoopbackServer() {
    Stop();
}

void TLoopbackServer::Stop() {
    // Set before the eventfd is written, so the woken thread already sees it. Must not be called
    // from the handler, as a thread cannot join itself. A second call finds nothing left to do.
    FStop = true;
    if (FStopFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(FStopFd, &one, sizeof one);
    }
    if (FThread.joinable()) FThread.join();
    // Only after the join: the thread uses both descriptors until it ends, and a closed number
    // could be reused for another file.
    for (int* fd : {&FListen, &FStopFd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void TLoopbackServer::Run() {
    // Named, so that a look at the program's threads tells the demo's mailbox apart.
    ::pthread_setname_np(::pthread_self(), "loopback");
    while (!Stopping()) {
        if (!WaitReady(FListen, POLLIN, FStopFd, -1)) continue;
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A client that stops reading must not pin a send: it returns, and Stop is seen.
        const timeval slice{0, kSendSliceMs * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
        // Lives for one round and closes the socket at its end, so a handler must not keep the
        // reference. Further clients wait in the listen backlog meanwhile.
        TLoopbackConnection connection(*this, fd);
        FHandler(connection);
    }
}

TLoopbackConnection::~TLoopbackConnection() {
    Close();
}

std::optional<std::string> TLoopbackConnection::ReadLine(std::chrono::milliseconds idle) {
    using Clock = std::chrono::steady_clock;
    const bool limited = idle != std::chrono::milliseconds::max();
    // Fixed once per call, so arriving bytes do not extend it: `idle` covers the wait for the
    // whole line.
    const Clock::time_point deadline = limited ? Clock::now() + idle : Clock::time_point::max();
    for (;;) {
        // Looked for before any reading, because one recv may bring several lines. After "USER
        // a\r\nPASS b\r\n" the first call returns "USER a" and the next returns "PASS b" without
        // touching the socket.
        const std::size_t end = FBuffer.find("\r\n");
        if (end != std::string::npos) {
            std::string line = FBuffer.substr(0, end);
            FBuffer.erase(0, end + 2);
            return line;
        }
        // Tested only when no full line is buffered. At exactly 65536 bytes one more recv is
        // allowed, so the buffer can reach 69632 bytes before it is refused.
        if (FFd < 0 || FBuffer.size() > kMaxCommandLine) return std::nullopt;
        bool ready = false;
        if (FServer.Stopping()) {
            pollfd p{FFd, POLLIN, 0};
            // WaitReady would return at once here because the stop descriptor stays readable, so
            // the client alone is polled. Each new piece of data gets another 200 ms.
            if (::poll(&p, 1, kDrainMs) <= 0) return std::nullopt;
            ready = true;
        } else {
            int timeoutMs = -1;
            if (limited) {
                // Rounded up, so that 0.4 ms left waits 1 ms instead of ending early. The cap of
                // one hour keeps the value within an int; the loop then waits for the rest.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) return std::nullopt;
                timeoutMs = int(std::min<long long>(left, 60 * 60 * 1000));
            }
            ready = WaitReady(FFd, POLLIN, FServer.StopFd(), timeoutMs);
        }
        if (!ready) continue;
        char buffer[4096];
        const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        FBuffer.append(buffer, std::size_t(n));
    }
}

void TLoopbackConnection::Send(std::string_view bytes, std::size_t piece) {
    // 10 bytes with piece 4 go out as 4, 4 and 2, with a pause before the second and the third.
    // Empty input sends nothing.
    if (piece == 0) piece = bytes.size();
    for (std::size_t at = 0; at < bytes.size() && FFd >= 0;) {
        if (at > 0) std::this_thread::sleep_for(kSegmentPause);
        const std::size_t size = std::min(piece, bytes.size() - at);
        std::size_t sent = 0;
        while (sent < size) {
            // May take only part of the bytes, hence the inner loop. MSG_NOSIGNAL turns a write to
            // a closed client into an error instead of a SIGPIPE that would end the program.
            const ssize_t n = ::send(FFd, bytes.data() + at + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The 20 ms send timeout ran out with the client's window full. The wait ends when
                // there is room or on a stop, and a stop drops the remaining bytes.
                if (errno == EAGAIN) {
                    WaitReady(FFd, POLLOUT, FServer.StopFd(), -1);
                    if (FServer.Stopping()) return;
                    continue;
                }
                return; // the client has gone
            }
            sent += std::size_t(n);
        }
        at += size;
    }
}

void TLoopbackConnection::Stall() {
    while (FFd >= 0 && !FServer.Stopping()) {
        if (!WaitReady(FFd, POLLIN, FServer.StopFd(), -1)) continue;
        char buffer[4096];
        const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
    }
}

void TLoopbackConnection::Close() {
    if (FFd >= 0) {
        ::close(FFd);
        // Makes a second Close harmless and ends the loops in ReadLine, Send and Stall, which test
        // for a negative descriptor.
        FFd = -1;
    }
}

} // namespace platform
