#include "tests/support/FakePop3Server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr int kPollSliceMs = 20;
constexpr int kDrainMs = 200;
// Between segments, so that each leaves as a TCP segment of its own.
constexpr std::chrono::milliseconds kSegmentPause{5};

int ListenLoopback(int backlog, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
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

} // namespace

TFakePop3Server::TFakePop3Server(std::function<void(TFakeSession&)> script)
    : FScript(std::move(script)) {
    FListen = ListenLoopback(8, FPort);
    FThread = std::thread([this] { Run(); });
}

TFakePop3Server::~TFakePop3Server() {
    Stop();
}

void TFakePop3Server::Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FListen >= 0) {
        ::close(FListen);
        FListen = -1;
    }
}

void TFakePop3Server::Run() {
    while (!Stopping()) {
        pollfd p{FListen, POLLIN, 0};
        if (::poll(&p, 1, kPollSliceMs) <= 0) continue;
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        TFakeSession session(*this, fd);
        FScript(session);
        session.Close();
        std::lock_guard lock(FMutex);
        ++FFinished;
        FChanged.notify_all();
    }
}

void TFakePop3Server::Record(std::string line) {
    std::lock_guard lock(FMutex);
    FCommands.push_back(std::move(line));
    FChanged.notify_all();
}

std::vector<std::string> TFakePop3Server::Commands() const {
    std::lock_guard lock(FMutex);
    return FCommands;
}

bool TFakePop3Server::WaitForCommands(std::size_t count, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, deadline, [&] { return FCommands.size() >= count; });
}

bool TFakePop3Server::WaitForSessions(int count, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, deadline, [&] { return FFinished >= count; });
}

int TFakePop3Server::FinishedSessions() const {
    std::lock_guard lock(FMutex);
    return FFinished;
}

std::optional<std::string> TFakeSession::ReadLine() {
    for (;;) {
        const std::size_t end = FBuffer.find("\r\n");
        if (end != std::string::npos) {
            std::string line = FBuffer.substr(0, end);
            FBuffer.erase(0, end + 2);
            FServer.Record(line);
            return line;
        }
        if (FFd < 0) return std::nullopt;
        // A stopping server still takes what the client sent just before (a last QUIT).
        const bool stopping = FServer.Stopping();
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, stopping ? kDrainMs : kPollSliceMs) <= 0) {
            if (stopping) return std::nullopt;
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        FBuffer.append(buffer, std::size_t(n));
    }
}

bool TFakeSession::Expect(const std::string& line) {
    const auto got = ReadLine();
    EXPECT_TRUE(got.has_value()) << "the client closed where the server expected \"" << line
                                 << "\"";
    if (!got) return false;
    EXPECT_EQ(*got, line);
    return *got == line;
}

void TFakeSession::Send(std::string_view bytes, std::size_t piece) {
    if (piece == 0) piece = bytes.size();
    for (std::size_t at = 0; at < bytes.size() && FFd >= 0;) {
        if (at > 0) std::this_thread::sleep_for(kSegmentPause);
        const std::size_t size = std::min(piece, bytes.size() - at);
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(FFd, bytes.data() + at + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) {
                    pollfd p{FFd, POLLOUT, 0};
                    ::poll(&p, 1, kPollSliceMs);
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

void TFakeSession::Stall() {
    while (FFd >= 0 && !FServer.Stopping()) {
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, kPollSliceMs) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
    }
}

void TFakeSession::Close() {
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}

TUnansweredPort::TUnansweredPort() {
    FListen = ListenLoopback(0, FPort);
    // Connections that are never accepted fill the backlog; later attempts then hang.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(FPort);
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        FFillers.push_back(fd);
    }
}

TUnansweredPort::~TUnansweredPort() {
    for (int fd : FFillers)
        ::close(fd);
    ::close(FListen);
}

} // namespace testsupport
