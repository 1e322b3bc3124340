// The POP3 client on the real socket against the scriptable fake server: segmenting,
// stalls, time-outs and a close in the middle of a transfer.
#include "mail/VopMsg.h"
#include "pop3/VopPOP3.h"
#include "tests/support/FakePop3Server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using pop3::EVopPOPError;
using pop3::TVopPOP;
using testsupport::TFakePop3Server;
using testsupport::TFakeSession;

namespace {

// Runs the client over real loopback connections, where a scripted server decides when bytes
// arrive, stop or end. Each test writes the server's side as a session script, builds a client
// here with its time-outs and then calls it; the script's expected commands have to follow the
// client's order. Connecting reads only the greeting, while CAPA, USER and PASS belong to the
// login. Failures show up in different ways: a refused or closed exchange gives a false result, a
// time-out while receiving raises an exception, and a failed opening just leaves the client
// unconnected.
std::unique_ptr<TVopPOP> MakeClient(std::uint16_t port, std::chrono::milliseconds idle = 5s,
                                    std::chrono::milliseconds connect = 5s) {
    platform::TSocketTransportOptions options;
    options.IdleTimeout = idle;
    options.ConnectTimeout = connect;
    auto pop = std::make_unique<TVopPOP>(std::make_unique<platform::TSocketTransport>(options));
    pop->Host = "127.0.0.1";
    pop->Port = std::to_string(port);
    pop->UserId = "joe";
    pop->UserPasswd = "pw";
    return pop;
}

// The greeting, CAPA, USER and PASS, each reply in segments of `piece` bytes.
void Greet(TFakeSession& s, std::size_t piece = 0) {
    s.Send("+OK POP3 ready\r\n", piece);
    s.Expect("CAPA");
    s.Send("+OK\r\nTOP\r\nUSER\r\n.\r\n", piece);
    s.Expect("USER joe");
    s.Send("+OK\r\n", piece);
    s.Expect("PASS pw");
    s.Send("+OK logged in\r\n", piece);
}

// Covers one-line replies cut inside the status word, the numbers and the CRLF. NewCount is the
// total minus the LAST reply: 12 - 10 = 2.
TEST(Pop3Socket, StatusLinesArrivingInSmallSegmentsAreReadWhole) {
    TFakePop3Server server([](TFakeSession& s) {
        Greet(s, 2);
        s.Expect("STAT");
        s.Send("+OK 12 34567\r\n", 1);
        s.Expect("LAST");
        s.Send("+OK 10\r\n", 3);
        s.Expect("QUIT");
    });
    auto pop = MakeClient(server.Port());
    pop->Connect();
    ASSERT_TRUE(pop->Connected);
    EXPECT_EQ(pop->LastReply, "POP3 ready");
    ASSERT_TRUE(pop->Login());
    pop->GetStat();
    EXPECT_EQ(pop->MsgCount, 12);
    EXPECT_EQ(pop->NewCount, 2);
    pop->Quit();
    // The server records commands on its own side, so the last one may still be on its way when
    // Quit returns; the list is compared only after all six have been seen.
    ASSERT_TRUE(server.WaitForCommands(6));
    EXPECT_EQ(server.Commands(),
              (std::vector<std::string>{"CAPA", "USER joe", "PASS pw", "STAT", "LAST", "QUIT"}));
}

// The stuffed lines ".." and "..x" must survive any cut, also one between their two dots or inside
// the terminator. Small sends are no guarantee of small receives, since TCP may join them, so the
// exact cuts are left to the tests on the fake transport.
TEST(Pop3Socket, MessageArrivingInTinySegmentsLosesNothing) {
    const std::string wire = "Subject: dots\r\n\r\n..\r\n..x\r\nend\r\n.\r\n";
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(16)}) {
        SCOPED_TRACE(piece);
        TFakePop3Server server([&](TFakeSession& s) {
            Greet(s);
            s.Expect("LIST 1");
            s.Send("+OK 1 40\r\n");
            s.Expect("RETR 1");
            s.Send("+OK 40 octets\r\n" + wire, piece);
            s.Expect("QUIT");
        });
        auto pop = MakeClient(server.Port());
        pop->Connect();
        ASSERT_TRUE(pop->Login());
        mail::TVopMsg msg;
        msg.ClearRawMailAfterParse = false;
        ASSERT_TRUE(pop->RetrieveMessage(1, msg));
        EXPECT_EQ(msg.RawMail, (mail::TStringList{"Subject: dots", "", ".", ".x", "end"}));
        // The size is taken from the LIST reply: wire itself is only 34 bytes long, and the
        // announced 40 is kept without correction.
        EXPECT_EQ(msg.Size, 40);
        pop->Quit();
    }
}

// The server closes after complete lines but without a terminator, so only the missing end marker
// shows that the message is cut. The result is false with 2004, where a stalled server would raise
// instead.
TEST(Pop3Socket, CloseInTheMiddleOfATransferFailsTheRetrieval) {
    TFakePop3Server server([](TFakeSession& s) {
        Greet(s);
        s.Expect("LIST 1");
        s.Send("+OK 1 5000\r\n");
        s.Expect("RETR 1");
        s.Send("+OK\r\nSubject: cut short\r\n\r\nsome of the body\r\n");
        s.Close();
    });
    auto pop = MakeClient(server.Port());
    std::vector<int> codes;
    pop->OnError = [&](void*, int error, const std::string&) { codes.push_back(error); };
    pop->Connect();
    ASSERT_TRUE(pop->Login());
    mail::TVopMsg msg;
    EXPECT_FALSE(pop->RetrieveMessage(1, msg));
    EXPECT_EQ(codes, std::vector<int>{2004});
    EXPECT_FALSE(pop->Connected);
    // Quit must be harmless on a connection that is already closed; nothing is left to receive the
    // command.
    pop->Quit();
}

// Silence is handled alike before a reply and inside a transfer: the handler gets the system's
// ETIMEDOUT rather than one of the client's 2004-style codes, then the exception follows and the
// connection is closed.
TEST(Pop3Socket, ServerThatStallsTimesOutWithTheSystemText) {
    struct Case {
        const char* name;
        std::function<void(TFakeSession&)> script;
        std::function<void(TVopPOP&)> operation;
    } cases[] = {
        {"reply never comes",
         [](TFakeSession& s) {
             Greet(s);
             s.Expect("STAT");
             s.Stall();
         },
         [](TVopPOP& pop) { pop.GetStat(); }},
        {"transfer stops half way",
         [](TFakeSession& s) {
             Greet(s);
             s.Expect("LIST 1");
             s.Send("+OK 1 900\r\n");
             s.Expect("TOP 1 0");
             // The line is left without its break, so the client holds unfinished text when the
             // server goes silent.
             s.Send("+OK\r\nSubject: half");
             s.Stall();
         },
         [](TVopPOP& pop) {
             mail::TVopMsg msg;
             pop.RetrieveHeader(1, msg);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakePop3Server server(c.script);
        // The 300 ms limit applies to the login as well, since it is set on the transport from the
        // start; the server has to answer those steps promptly.
        auto pop = MakeClient(server.Port(), 300ms);
        std::vector<int> codes;
        pop->OnError = [&](void*, int error, const std::string&) { codes.push_back(error); };
        pop->Connect();
        ASSERT_TRUE(pop->Login());
        try {
            c.operation(*pop);
            FAIL() << "no exception";
        } catch (const EVopPOPError& e) {
            EXPECT_STREQ(e.what(), "Spojení se serverem selhalo: server neodpověděl včas.");
        }
        EXPECT_EQ(codes, std::vector<int>{ETIMEDOUT});
        EXPECT_FALSE(pop->Connected);
        EXPECT_TRUE(pop->Failed);
    }
}

// A limit on the whole exchange is needed besides the idle one. Neither script sends a line end
// after the dripping starts, so the client cannot finish early, and the idle limit stays at 5 s to
// show that it is not what ends the call.
TEST(Pop3Socket, ServerThatDripsIsCutOffAtTheBound) {
    // Every receive gets a byte, so the idle time-out alone would never end this.
    struct Case {
        const char* name;
        std::function<void(TFakeSession&)> script;
        std::function<void(TVopPOP&)> operation;
    } cases[] = {
        {"one-line reply",
         [](TFakeSession& s) {
             Greet(s);
             s.Expect("STAT");
             s.Send("+OK 1 " + std::string(4000, '9'), 1);
         },
         [](TVopPOP& pop) { pop.GetStat(); }},
        {"header block",
         [](TFakeSession& s) {
             Greet(s);
             s.Expect("LIST 1");
             s.Send("+OK 1 900\r\n");
             s.Expect("TOP 1 0");
             s.Send("+OK\r\n");
             s.Send(std::string(4000, 'x'), 1);
         },
         [](TVopPOP& pop) {
             mail::TVopMsg msg;
             pop.RetrieveHeader(1, msg);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakePop3Server server(c.script);
        auto pop = MakeClient(server.Port());
        std::vector<int> codes;
        pop->OnError = [&](void*, int error, const std::string&) { codes.push_back(error); };
        pop->Connect();
        ASSERT_TRUE(pop->Login());
        // Short bounds from here on: 3000 bytes in 300 ms, where the server sends one byte
        // every few milliseconds.
        pop->ReplyTimeout = 300ms;
        pop->TransferWindow = 300ms;
        pop->MinWindowBytes = 3000;
        EXPECT_THROW(c.operation(*pop), EVopPOPError);
        EXPECT_EQ(codes, std::vector<int>{ETIMEDOUT});
        EXPECT_FALSE(pop->Connected);
    }
}

// The idle limit is 5 s and the connect limit 300 ms, so the latter must end the attempt. No
// exception is expected, which means callers have to check Connected after Connect.
TEST(Pop3Socket, OpeningThatGetsNoAnswerGivesUp) {
    testsupport::TUnansweredPort port;
    auto pop = MakeClient(port.Port(), 5s, 300ms);
    pop->Connect();
    EXPECT_FALSE(pop->Connected);
    EXPECT_TRUE(pop->Failed);
}

// The connection is accepted here, so the connect limit is already met and the idle limit of 300
// ms ends the wait. Unlike a failed opening, this leaves Connect by an exception.
TEST(Pop3Socket, GreetingThatNeverComesTimesOut) {
    TFakePop3Server server([](TFakeSession& s) { s.Stall(); });
    auto pop = MakeClient(server.Port(), 300ms);
    // Connect itself never raises; the greeting's receive does, as any receive would.
    EXPECT_THROW(pop->Connect(), EVopPOPError);
    EXPECT_FALSE(pop->Connected);
}

TEST(Pop3Socket, RefusedConnectionFailsWithoutException) {
    // A port that was free a moment ago: nothing listens there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialized, so the port is 0 and bind lets the system pick a free one; getsockname
    // then reads back which one it was. The socket never listens, and closing it leaves a port
    // that refuses connections.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);
    auto pop = MakeClient(ntohs(address.sin_port));
    bool errorFired = false;
    // A refused opening is told through Failed and LastError alone; OnError stays silent, so a
    // caller relying on the handler would miss it.
    pop->OnError = [&](void*, int, const std::string&) { errorFired = true; };
    pop->Connect();
    EXPECT_FALSE(pop->Connected);
    EXPECT_TRUE(pop->Failed);
    EXPECT_FALSE(errorFired);
    EXPECT_EQ(pop->LastError, "Nelze se připojit k serveru: server spojení odmítl (na tomto portu nic "
                              "nenaslouchá); zkontrolujte server a port.");
}

TEST(Pop3Socket, HostNameResolvesToItsFirstIpv4Address) {
    TFakePop3Server server([](TFakeSession& s) {
        s.Send("+OK hello\r\n");
        s.Expect("QUIT");
    });
    auto pop = MakeClient(server.Port());
    pop->Host = "localhost";
    pop->Connect();
    EXPECT_TRUE(pop->Connected);
    EXPECT_FALSE(pop->Failed);
    pop->Quit();
    EXPECT_TRUE(server.WaitForCommands(1));
}

// The same script runs for each session: greeting, then close. Connect succeeds both times,
// because the greeting is all it needs; the loss is noticed only when the client next uses the
// connection.
TEST(Pop3Socket, ServerThatLeftIsNoticedAndQuitDoesNotRaise) {
    TFakePop3Server server([](TFakeSession& s) {
        s.Send("+OK hello\r\n");
        s.Close();
    });
    auto pop = MakeClient(server.Port());
    pop->Connect();
    ASSERT_TRUE(pop->Connected);
    EXPECT_FALSE(pop->Login()); // nothing comes back: refused, not accepted
    // The same client object can connect again after a failed login, without being rebuilt.
    pop->Connect();
    ASSERT_TRUE(pop->Connected);
    // Another session; this time QUIT goes into a connection the server has left.
    ASSERT_TRUE(server.WaitForSessions(2));
    // Quit is a way to clean up, so a server that is gone must not turn it into an error; the
    // client still ends up unconnected.
    EXPECT_NO_THROW(pop->Quit());
    EXPECT_FALSE(pop->Connected);
}

} // namespace
