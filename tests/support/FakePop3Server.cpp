/*
 * Runs a scripted conversation on each connection that the loopback server hands over. Serve wraps
 * the connection in a session, runs the script on it and closes it, while the session's ReadLine
 * stores what it reads through Record. FMutex guards the command list and the count of finished
 * scripts, and a change to either wakes waiting tests through FChanged. TUnansweredPort stands
 * apart: it listens and accepts nothing.
 */
#include "tests/support/FakePop3Server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

TFakePop3Server::TFakePop3Server(std::function<void(TFakeSession&)> script)
    : FScript(std::move(script)),
      FLoopback([this](platform::TLoopbackConnection& connection) { Serve(connection); }) {}

TFakePop3Server::~TFakePop3Server() {
    Stop();
}

void TFakePop3Server::Stop() {
    FLoopback.Stop();
}

void TFakePop3Server::Serve(platform::TLoopbackConnection& connection) {
    TFakeSession session(*this, connection);
    FScript(session);
    // Closed before the count goes up, so a test woken by WaitForSessions finds this session
    // closed. The mutex is taken only after the script, whose reads lock it in Record.
    session.Close();
    std::lock_guard lock(FMutex);
    ++FFinished;
    FChanged.notify_all();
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
    // The condition is tested before sleeping, so commands that came before the call count too.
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
    std::optional<std::string> line = FConnection.ReadLine();
    if (line) FServer.Record(*line);
    return line;
}

bool TFakeSession::Expect(const std::string& line) {
    const auto got = ReadLine();
    // Non-fatal checks, because a fatal one can only return from a void function. The script
    // learns of the mismatch from the result.
    EXPECT_TRUE(got.has_value()) << "the client closed where the server expected \"" << line
                                 << "\"";
    if (!got) return false;
    EXPECT_EQ(*got, line);
    return *got == line;
}

void TFakeSession::Send(std::string_view bytes, std::size_t piece) {
    FConnection.Send(bytes, piece);
}

void TFakeSession::Stall() {
    FConnection.Stall();
}

void TFakeSession::Close() {
    FConnection.Close();
}

TUnansweredPort::TUnansweredPort() {
    FListen = platform::ListenLoopback(0, FPort);
    // Connections that are never accepted fill the backlog; later attempts then hang.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(FPort);
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so connect returns at once even when the attempt stays pending. The
        // descriptors stay open until the destructor, which keeps the attempts alive.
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
