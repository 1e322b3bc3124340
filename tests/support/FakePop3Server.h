#pragma once
// A scriptable POP3 server on 127.0.0.1 (port 0, so the system picks a free one), run on a
// thread of its own with plain sockets, for what only a real socket shows: replies split
// into TCP segments, stalls, a close in the middle of a transfer. Its socket core is the
// loopback server that the demo's mailbox uses too.
//
//     testsupport::TFakePop3Server server([](testsupport::TFakeSession& s) {
//         s.Send("+OK ready\r\n");
//         s.Expect("USER joe");                  // reads one command line, records it
//         s.Send("+OK\r\n", 2);                  // in 2-byte segments
//         s.Stall();                             // says nothing until the client leaves
//     });
//     pop.Port = std::to_string(server.Port());
//
// The script runs once for every accepted connection, one connection at a time. Every
// command line read is recorded (Commands()). The destructor stops the server: a stalled
// script returns and the thread is joined.
#include "platform/LoopbackServer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class TFakePop3Server;

// One accepted connection, as the script sees it.
class TFakeSession {
public:
    // Reads one command line (without CR LF) and records it; nothing when the client
    // closed or the server stops.
    std::optional<std::string> ReadLine();
    // Reads one command line and fails the test unless it is `line`; returns whether it was.
    bool Expect(const std::string& line);
    // Sends bytes, in segments of at most `piece` bytes (0: all at once) with a short pause
    // between segments so that each travels on its own.
    void Send(std::string_view bytes, std::size_t piece = 0);
    // Says nothing until the client closes or the server stops.
    void Stall();
    // Closes the connection now.
    void Close();

private:
    friend class TFakePop3Server;
    TFakeSession(TFakePop3Server& server, platform::TLoopbackConnection& connection)
        : FServer(server), FConnection(connection) {}
    TFakePop3Server& FServer;
    platform::TLoopbackConnection& FConnection;
};

class TFakePop3Server {
public:
    explicit TFakePop3Server(std::function<void(TFakeSession&)> script);
    ~TFakePop3Server();
    TFakePop3Server(const TFakePop3Server&) = delete;
    TFakePop3Server& operator=(const TFakePop3Server&) = delete;

    std::uint16_t Port() const { return FLoopback.Port(); }
    // Every command line received so far, in order.
    std::vector<std::string> Commands() const;
    // Waits until `count` commands have arrived or the deadline passes; true when they have.
    bool WaitForCommands(std::size_t count,
                         std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;
    // Number of connections whose script has finished.
    int FinishedSessions() const;
    // Waits until `count` scripts have finished or the deadline passes; true when they have.
    bool WaitForSessions(int count,
                         std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;
    // Stops accepting, ends a stalled script and joins the thread.
    void Stop();

private:
    friend class TFakeSession;
    void Serve(platform::TLoopbackConnection& connection);
    void Record(std::string line);

    std::function<void(TFakeSession&)> FScript;
    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    std::vector<std::string> FCommands;
    int FFinished = 0;
    // Last, so that its thread starts after everything it uses exists.
    platform::TLoopbackServer FLoopback;
};

// A loopback port whose connection attempts are never answered (its backlog is full),
// for time-out tests of opening a connection.
class TUnansweredPort {
public:
    TUnansweredPort();
    ~TUnansweredPort();
    TUnansweredPort(const TUnansweredPort&) = delete;
    TUnansweredPort& operator=(const TUnansweredPort&) = delete;
    std::uint16_t Port() const { return FPort; }

private:
    int FListen = -1;
    std::vector<int> FFillers;
    std::uint16_t FPort = 0;
};

} // namespace testsupport
