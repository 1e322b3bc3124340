// With an application object, the client keeps the user interface's events flowing while
// it waits for the server.
#include "pop3/VopPOP3.h"
#include "tests/support/FakePop3Server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>

using namespace std::chrono_literals;
using pop3::TVopPOP;
using testsupport::TFakePop3Server;
using testsupport::TFakeSession;

namespace {

// Connects the client to servers on loopback, within one shared QCoreApplication, and checks that
// Connect lets the thread's Qt timers run while it waits. App() comes first in each test, because
// Qt timers need an application object. The server or silent port is then set up, and MakeClient
// points a client at its port.
QCoreApplication& App() {
    // QCoreApplication keeps referring to argc and argv for as long as it lives, so they are
    // static like the object itself.
    static int argc = 1;
    static char name[] = "test_VopPOP3EventLoopTest";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

std::unique_ptr<TVopPOP> MakeClient(std::uint16_t port, std::chrono::milliseconds connect = 5s) {
    platform::TSocketTransportOptions options;
    options.ConnectTimeout = connect;
    options.IdleTimeout = 5s;
    auto pop = std::make_unique<TVopPOP>(std::make_unique<platform::TSocketTransport>(options));
    pop->Host = "127.0.0.1";
    pop->Port = std::to_string(port);
    return pop;
}

TEST(Pop3EventLoop, TimersRunWhileTheClientWaitsForTheServer) {
    App();
    std::atomic<bool> timerFired{false};
    // The server greets only once a timer of the client's thread has run.
    TFakePop3Server server([&](TFakeSession& s) {
        // The wait is bounded, so a client that blocks its timers makes the test fail instead of
        // hang.
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!timerFired && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        s.Send("+OK ready\r\n");
        s.Expect("QUIT");
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { timerFired = true; });
    timer.start(20);
    auto pop = MakeClient(server.Port());
    pop->Connect();
    EXPECT_TRUE(timerFired);
    EXPECT_TRUE(pop->Connected);
    EXPECT_EQ(pop->LastReply, "ready");
    pop->Quit();
    EXPECT_TRUE(server.WaitForCommands(1));
}

TEST(Pop3EventLoop, OpeningThatGetsNoAnswerGivesUp) {
    App();
    testsupport::TUnansweredPort port;
    // The connect bound drops from 5 s to 300 ms, which still leaves room for about thirty ticks
    // of the 10 ms timer. One tick is enough to pass.
    auto pop = MakeClient(port.Port(), 300ms);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    pop->Connect();
    EXPECT_FALSE(pop->Connected);
    EXPECT_TRUE(pop->Failed);
    EXPECT_GT(ticks, 0);
}

TEST(Pop3EventLoop, HostNameIsLookedUpWithoutBlockingEvents) {
    App();
    TFakePop3Server server([](TFakeSession& s) {
        s.Send("+OK hello\r\n");
        s.Expect("QUIT");
    });
    auto pop = MakeClient(server.Port());
    pop->Host = "localhost";
    pop->Connect();
    EXPECT_TRUE(pop->Connected);
    pop->Quit();
    EXPECT_TRUE(server.WaitForCommands(1));
}

} // namespace
