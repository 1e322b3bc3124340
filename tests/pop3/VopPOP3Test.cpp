// Dialogue tests of the POP3 client on the scripted fake transport.
#include "pop3/VopPOP3.h"
#include "mail/VopMsg.h"
#include "tests/support/FakeTransport.h"

#include <gtest/gtest.h>

#include <cerrno>

using pop3::EVopPOPError;
using pop3::TVopPOP;
using testsupport::TFakeTransport;

namespace {

// One call of OnError. Sender tells the client's own reports, which carry the client's address,
// from those passed on from the socket.
struct TErrorCall {
    void* Sender;
    int Error;
    std::string Msg;
};

// The host is a numeric address, so these dialogues need no name lookup. Tests that need a
// different client per row build their own fake and client and leave these members alone.
class Pop3Dialogue : public ::testing::Test {
protected:
    Pop3Dialogue() : pop(fake.MakeTransport()) {
        pop.Host = "10.1.2.3";
        pop.UserId = "joe";
        pop.UserPasswd = "s3cret";
        pop.OnError = [this](void* sender, int error, const std::string& msg) {
            errors.push_back({sender, error, msg});
        };
    }

    // Connect, Login and GetStat against a mailbox of `count` messages.
    void Open(int count = 0) {
        // LAST 0 means nothing was read before, so with Open(4) the server reports 4 messages of
        // 400 bytes in total and all 4 count as new.
        fake.Greeting().Login("joe", "s3cret").Stat(count, 100 * count).Last(0);
        pop.Connect();
        // A failed ASSERT returns from Open alone, not from the test that called it; the test runs
        // on and fails further down.
        ASSERT_TRUE(pop.Connected);
        ASSERT_TRUE(pop.Login());
        pop.GetStat();
        ASSERT_EQ(pop.MsgCount, count);
    }

    // Must stay above pop: members are built in the order of declaration, and pop takes its
    // transport from fake in the constructor.
    TFakeTransport fake;
    TVopPOP pop;
    std::vector<TErrorCall> errors;
};

// ---------------------------------------------------------------- connection

TEST_F(Pop3Dialogue, ConnectReadsTheGreetingAndFiresTheSocketNotificationsInOrder) {
    std::vector<std::string> events;
    pop.OnLookup = [&](void*, platform::ITransport&) { events.push_back("lookup"); };
    pop.OnConnecting = [&](void*, platform::ITransport&) { events.push_back("connecting"); };
    pop.OnConnect = [&](void*) {
        // Records whether Connected is already set when OnConnect runs, since a handler may want
        // to use the connection at once.
        events.push_back(pop.Connected ? "connect(connected)" : "connect");
    };
    // The handler gets the raw text with its line break, while LastReply holds the same greeting
    // without status and line break.
    pop.OnReceiveTextFromSocket = [&](void*, const std::string& s) {
        events.push_back("received " + s);
    };
    fake.Greeting("+OK POP3 server ready");

    pop.Connect();

    EXPECT_TRUE(pop.Connected);
    EXPECT_FALSE(pop.Failed);
    EXPECT_EQ(pop.ReplyStatus, "+OK");
    EXPECT_EQ(pop.LastReply, "POP3 server ready");
    EXPECT_EQ(events, (std::vector<std::string>{"lookup", "connecting", "connect(connected)",
                                                "received +OK POP3 server ready\r\n"}));
}

TEST_F(Pop3Dialogue, ConnectTargetFollowsHostAndPort) {
    // One of wantAddress and wantHostName is filled in each row: four valid numeric parts go to
    // Address, anything else is left to a lookup as HostName. "1.2.3" has three parts and so
    // counts as a name. The parts are read as decimal, so "010" gives 10 and not the octal 8. A
    // port that is no number falls back to 110, unlike a number out of range, which fails the
    // connect.
    struct Case {
        const char* name;
        std::string host, port;
        std::string wantAddress, wantHostName;
        std::uint16_t wantPort;
        bool wantTls;
    } cases[] = {
        {"numeric address, no lookup", "10.1.2.3", "110", "10.1.2.3", "", 110, false},
        {"leading zeros rebuilt", "010.001.2.3", "110", "10.1.2.3", "", 110, false},
        {"host name", "pop.example.com", "110", "", "pop.example.com", 110, false},
        {"port that is no number", "10.1.2.3", "abc", "10.1.2.3", "", 110, false},
        {"port 995 opens with TLS", "mail.example.com", "995", "", "mail.example.com", 995, true},
        {"other port", "10.1.2.3", "1110", "10.1.2.3", "", 1110, false},
        {"not four parts", "1.2.3", "110", "", "1.2.3", 110, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fake for each row keeps the list of opens down to the one made by that row.
        TFakeTransport local;
        local.Greeting().Quit();
        TVopPOP client(local.MakeTransport());
        client.Host = c.host;
        client.Port = c.port;
        client.Connect();
        client.Quit();
        const auto opens = local.Opens();
        ASSERT_EQ(opens.size(), 1u);
        const platform::TTransportTarget& target = opens[0];
        EXPECT_EQ(target.Address, c.wantAddress);
        EXPECT_EQ(target.HostName, c.wantHostName);
        EXPECT_EQ(target.Port, c.wantPort);
        EXPECT_EQ(target.ImplicitTls, c.wantTls);
        EXPECT_EQ(target.VerifyName, c.host);
    }
}

TEST_F(Pop3Dialogue, PortOutsideTheTcpRangeFailsWithoutOpening) {
    // 0 and 65536 lie just outside the valid range 1 to 65535. Cut to 16 bits, 65536 would become
    // 0 and 70000 would become 4464, a port nobody asked for.
    for (const char* port : {"0", "-1", "65536", "70000"}) {
        SCOPED_TRACE(port);
        pop.Port = port;
        pop.Connect();
        EXPECT_TRUE(pop.Failed);
        EXPECT_FALSE(pop.Connected);
    }
    // Checked after the loop, so it covers the four attempts together.
    EXPECT_TRUE(fake.Opens().empty());
}

// A failed open is reported through Failed and LastError, not through OnError, and it raises
// nothing. OnDisconnect still runs although the connection never came up, so a handler must not
// assume an earlier OnConnect.
TEST_F(Pop3Dialogue, RefusedConnectionFailsQuietly) {
    bool disconnected = false;
    pop.OnDisconnect = [&](void*) { disconnected = true; };
    pop.Host = "";
    fake.RefuseOpen(EDESTADDRREQ, "není zadán server");

    pop.Connect();

    EXPECT_FALSE(pop.Connected);
    EXPECT_TRUE(pop.Failed);
    EXPECT_TRUE(errors.empty());
    // The transport's own message is put in brackets inside the client's sentence.
    EXPECT_EQ(pop.LastError, "Nelze se připojit k serveru: chyba spojení (není zadán server).");
    EXPECT_TRUE(disconnected);
    pop.Quit(); // nothing to end
}

// Connected and Failed are both true after a refusing greeting, so callers have to look at both.
// The connection stays open until Quit ends it.
TEST_F(Pop3Dialogue, GreetingErrLeavesTheClientConnectedAndFailed) {
    fake.Greeting("-ERR busy").Quit();
    pop.Connect();
    EXPECT_TRUE(pop.Connected);
    EXPECT_TRUE(pop.Failed);
    EXPECT_EQ(pop.LastReply, "busy");
    pop.Quit();
    EXPECT_FALSE(pop.Connected);
}

// Quit already clears the deletion marks, while the message count is checked after the next
// Connect. It was 4, fell to 3 with the deletion and must be 0 on the new connection.
TEST_F(Pop3Dialogue, ConnectEmptiesTheStateOfTheLastConnection) {
    Open(4);
    fake.Dele(2).Quit().Greeting();
    pop.DeleteMsg(2);
    ASSERT_EQ(pop.DeletedMsgs, std::vector<std::string>{"2"});
    pop.Quit();
    EXPECT_TRUE(pop.DeletedMsgs.empty());
    pop.Connect();
    EXPECT_TRUE(pop.Connected);
    EXPECT_EQ(pop.MsgCount, 0);
}

// ---------------------------------------------------------------- replies

TEST_F(Pop3Dialogue, ReplyParsing) {
    // The rows fit a status cut from the first four characters of the first line, with the rest
    // trimmed as the reply. So "hello world" splits into "hell" and "o world", and "+O" followed
    // by a line break gives "+O" and nothing more. Of the statuses here just the exact "-ERR"
    // counts as a failure; "-err" and "hell" do not. The NUL row gives its lengths, 9 and 3,
    // because a string built from a plain literal would end at the NUL.
    struct Case {
        const char* name;
        std::string chunk;
        std::string status, reply;
        bool failed;
    } cases[] = {
        {"counts", "+OK 2 320\r\n", "+OK", "2 320", false},
        {"status alone", "+OK\r\n", "+OK", "", false},
        {"refusal", "-ERR no such message\r\n", "-ERR", "no such message", true},
        {"refusal alone", "-ERR\r\n", "-ERR", "", true},
        {"lower-case refusal is no refusal", "-err x\r\n", "-err", "x", false},
        {"blanks trimmed", "+OK   2 320  \r\n", "+OK", "2 320", false},
        {"first of several lines", "+OK first\r\nsecond\r\n", "+OK", "first", false},
        {"NUL bytes kept", std::string("+OK a\0b\r\n", 9), "+OK", std::string("a\0b", 3), false},
        // Seen from broken servers: no status word at all.
        {"garbage", "hello world\r\n", "hell", "o world", false},
        {"CR LF inside the status", "+O\r\nK\r\n", "+O", "", false},
    };
    fake.Greeting();
    pop.Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.Server(c.chunk);
        // The return value is the whole chunk as received, further lines included; status and
        // reply come from its first line alone.
        EXPECT_EQ(pop.ReadReply(), c.chunk);
        EXPECT_EQ(pop.ReplyStatus, c.status);
        EXPECT_EQ(pop.LastReply, c.reply);
        EXPECT_EQ(pop.Failed, c.failed);
    }
}

TEST_F(Pop3Dialogue, StatusLineSplitAcrossChunksIsReadUntilItsLineBreak) {
    // AcceptOpen is used in place of Greeting so that the greeting can be cut up by hand. The last
    // cut falls between CR and LF, so a lone CR must not end the line.
    fake.AcceptOpen().Server("+O").Server("K hel").Server("lo\r").Server("\n");
    pop.Connect();
    EXPECT_EQ(pop.ReplyStatus, "+OK");
    EXPECT_EQ(pop.LastReply, "hello");
    EXPECT_FALSE(pop.Failed);
}

TEST_F(Pop3Dialogue, OverlongReplyLineIsTakenWithoutWaitingForItsEnd) {
    fake.Greeting();
    pop.Connect();
    const std::string line(pop3::kMaxReplyLineLength, 'x');
    // The line is longer than the limit by the four characters of "+OK ", and its break is held
    // back in a chunk of its own, so a client that waited for the break would keep collecting.
    fake.ServerPieces("+OK " + line, 1024).Server("\r\n");
    const std::string chunk = pop.ReadReply();
    EXPECT_GE(chunk.size(), pop3::kMaxReplyLineLength);
    // Reading stops with the piece that reaches the limit, so the chunk can exceed it by less than
    // one piece of 1024.
    EXPECT_LT(chunk.size(), pop3::kMaxReplyLineLength + 1024);
    // Without a line break there is no finished status line to take a reply from.
    EXPECT_EQ(pop.LastReply, "");
    pop.ReadReply(); // the rest
    EXPECT_TRUE(fake.Done());
}

TEST_F(Pop3Dialogue, ServerThatClosedGivesAnEmptyReplyThatCountsAsFailure) {
    fake.Greeting().ServerClose();
    pop.Connect();
    EXPECT_EQ(pop.ReadReply(), "");
    EXPECT_EQ(pop.ReplyStatus, "");
    EXPECT_EQ(pop.LastReply, "");
    // An empty reply on an open connection is a failure, but reading alone does not close the
    // client: Connected stays true until a command acts on it.
    EXPECT_TRUE(pop.Failed);
    EXPECT_TRUE(pop.Connected);
}

// A server that closed in good order leads to a refused login with code 2001 and a false result.
// An exception is kept for a receive or send that fails in the socket.
TEST_F(Pop3Dialogue, LoginAfterTheServerLeftIsRefused) {
    fake.Greeting().ServerClose();
    pop.Connect();
    EXPECT_FALSE(pop.Login());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Error, 2001);
    EXPECT_FALSE(pop.Connected);
}

// Here the empty reply is no failure, unlike the one from a server that closed, so callers cannot
// judge by the text alone.
TEST_F(Pop3Dialogue, WhileNotConnectedSendingSendsNothingAndReadingGivesAnEmptySuccess) {
    pop.SendText("NOOP\r\n");
    EXPECT_EQ(pop.ReadReply(), "");
    EXPECT_FALSE(pop.Failed);
    EXPECT_EQ(fake.ClientBytes(), "");
}

// ---------------------------------------------------------------- commands

TEST_F(Pop3Dialogue, LoginSendsUserAndPass) {
    fake.Greeting().Login("joe", "s3cret");
    pop.Connect();
    EXPECT_TRUE(pop.Login());
    EXPECT_FALSE(pop.Failed);
    EXPECT_TRUE(errors.empty());
}

// Both refusals end in the same code and message, and a login refused at USER must not go on to
// PASS: the script for that row has no such step.
TEST_F(Pop3Dialogue, RefusedLoginReportsCode2001AndCloses) {
    struct Case {
        const char* name;
        bool userRefused;
    } cases[] = {{"user refused", true}, {"password refused", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport local;
        local.Greeting().Capa().ExpectClient("USER joe\r\n");
        if (c.userRefused)
            local.Server("-ERR unknown user\r\n");
        else
            local.Server("+OK\r\n").ExpectClient("PASS pw\r\n").Server("-ERR unknown user\r\n");
        TVopPOP client(local.MakeTransport());
        std::vector<TErrorCall> calls;
        client.OnError = [&](void* s, int e, const std::string& m) { calls.push_back({s, e, m}); };
        client.Host = "10.0.0.1";
        client.UserId = "joe";
        client.UserPasswd = "pw";
        client.Connect();
        EXPECT_FALSE(client.Login());
        EXPECT_FALSE(client.Connected);
        EXPECT_TRUE(client.Failed);
        ASSERT_EQ(calls.size(), 1u);
        // Sender is the client itself here, because the refusal comes from the dialogue and not
        // from the socket.
        EXPECT_EQ(calls[0].Sender, &client);
        EXPECT_EQ(calls[0].Error, 2001);
        EXPECT_EQ(calls[0].Msg, "unknown user");
        client.Quit(); // closed already: sends nothing
    }
}

// try and catch are used instead of EXPECT_THROW because the text is checked as well; it differs
// from the "Not connected." that DeleteMsg raises.
TEST_F(Pop3Dialogue, LoginWhileNotConnectedRaises) {
    try {
        pop.Login();
        FAIL() << "no exception";
    } catch (const EVopPOPError& e) {
        EXPECT_STREQ(e.what(), "Invalid Op. Not connected.");
    }
    EXPECT_EQ(fake.ClientBytes(), "");
}

// Both directions go into one transcript. The mask has to work for a PASS sent alone and for one
// that follows USER in the same send, where hiding a whole send or looking just at its start would
// not do.
TEST_F(Pop3Dialogue, PasswordNeverReachesTheTranscript) {
    for (const bool pipelining : {false, true}) {
        SCOPED_TRACE(pipelining ? "USER and PASS in one send" : "one at a time");
        TFakeTransport script;
        TVopPOP client(script.MakeTransport());
        client.Host = "10.0.0.1";
        client.UserId = "joe";
        client.UserPasswd = "s3cret";
        std::string transcript;
        client.OnSendTextToSocket = [&](void*, const std::string& s) { transcript += s; };
        client.OnReceiveTextFromSocket = [&](void*, const std::string& s) { transcript += s; };
        script.Greeting();
        // PIPELINING in the capability list is what lets the client send USER and PASS together.
        if (pipelining)
            script.Capa({"UIDL", "PIPELINING"}).PipelinedUserPass("joe", "s3cret").Quit();
        else
            script.Login("joe", "s3cret").Quit();
        client.Connect();
        EXPECT_TRUE(client.Login());
        client.Quit();
        EXPECT_EQ(transcript.find("s3cret"), std::string::npos) << transcript;
        EXPECT_NE(transcript.find("PASS ****\r\n"), std::string::npos) << transcript;
        // Shows that the mask touches just the text given to the handler and not the bytes on the
        // wire.
        EXPECT_NE(script.ClientBytes().find("PASS s3cret\r\n"), std::string::npos); // the server gets it
    }
}

// With pipelining the password is already sent when USER is refused, so two refusals arrive in one
// chunk. The second is a mere consequence: it has to be read, but must not replace the first as
// reason or reply.
TEST_F(Pop3Dialogue, APipelinedLoginWithTheUserRefusedEndsAsTheUsersRefusal) {
    fake.Greeting()
        .Capa({"UIDL", "PIPELINING"})
        .ExpectClient("USER joe\r\nPASS s3cret\r\n")
        .Server("-ERR no such user\r\n-ERR not logged in\r\n");
    pop.Connect();
    EXPECT_FALSE(pop.Login());
    EXPECT_EQ(pop.LoginFailure, pop3::TLoginFailure::UserRefused);
    EXPECT_EQ(pop.LastReply, "no such user");
    EXPECT_FALSE(pop.Connected);
}

// NewCount is the count less the LAST number, held at zero: 5 - 2 gives 3, while 2 - 7 gives 0.
// 4294967296 no longer fits 32 bits and must still end at the top, not at a default of 0. GetStat
// is called without a login, as it needs nothing but the connection.
TEST_F(Pop3Dialogue, GetStatCounts) {
    struct Case {
        const char* name;
        std::string stat, last;
        std::uint16_t msgCount, newCount;
    } cases[] = {
        {"plain", "+OK 5 4500", "+OK 2", 5, 3},
        {"nothing read yet", "+OK 3 4500", "+OK 0", 3, 3},
        // A count beyond 16 bits is held at the top instead of wrapping to a small number.
        {"count above 65535", "+OK 65536 1", "+OK 0", 65535, 65535},
        {"count far above", "+OK 4294967296 1", "+OK 0", 65535, 65535},
        // LAST above the count (broken server) gives no new messages rather than 65000 of them.
        {"LAST above the count", "+OK 2 10", "+OK 7", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport local;
        local.Greeting()
            .ExpectClient("STAT\r\n")
            .Server(c.stat + "\r\n")
            .ExpectClient("LAST\r\n")
            .Server(c.last + "\r\n");
        TVopPOP client(local.MakeTransport());
        client.Host = "10.0.0.1";
        client.Connect();
        client.GetStat();
        EXPECT_EQ(client.MsgCount, c.msgCount);
        EXPECT_EQ(client.NewCount, c.newCount);
        // No row has exactly 65535 messages, so that value always means a cut count in this table.
        EXPECT_EQ(client.MsgCountCut, c.msgCount == 65535);
        EXPECT_FALSE(client.Failed);
    }
}

// Without a count the session is of no use, so a refused STAT closes it; the script has no LAST
// step, and sending one would leave the script.
TEST_F(Pop3Dialogue, RefusedStatReportsCode2006AndSkipsLast) {
    fake.Greeting().ExpectClient("STAT\r\n").Server("-ERR mailbox locked\r\n");
    pop.Connect();
    pop.GetStat();
    EXPECT_EQ(pop.MsgCount, 0);
    EXPECT_FALSE(pop.Connected);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Error, 2006);
    EXPECT_EQ(errors[0].Msg, "mailbox locked");
}

// A refused LAST is milder than a refused STAT: Failed is set, but the count stays valid, the
// connection stays open and OnError is not called. NewCount falls to 0, so it does not mean that
// everything was read.
TEST_F(Pop3Dialogue, RefusedLastLeavesNewCountZeroAndTheConnectionOpen) {
    fake.Greeting().Stat(5, 10).ExpectClient("LAST\r\n").Server("-ERR unknown command\r\n").Quit();
    pop.Connect();
    pop.GetStat();
    EXPECT_EQ(pop.MsgCount, 5);
    EXPECT_EQ(pop.NewCount, 0);
    EXPECT_TRUE(pop.Failed);
    EXPECT_TRUE(pop.Connected);
    EXPECT_TRUE(errors.empty());
    pop.Quit();
}

TEST_F(Pop3Dialogue, DeleteMsgMarksTheMessage) {
    std::vector<std::uint16_t> deleted;
    pop.OnDelete = [&](void* sender, std::uint16_t n) {
        EXPECT_EQ(sender, &pop);
        deleted.push_back(n);
    };
    Open(4);
    fake.Dele(2);
    pop.DeleteMsg(2);
    // The count goes down with each accepted deletion, here from 4 to 3, so it is no longer the
    // highest message number on the server.
    EXPECT_EQ(pop.MsgCount, 3);
    EXPECT_EQ(pop.DeletedMsgs, std::vector<std::string>{"2"});
    EXPECT_EQ(deleted, std::vector<std::uint16_t>{2});
    fake.Quit();
    pop.Quit();
    EXPECT_TRUE(pop.DeletedMsgs.empty());
}

// A POP3 server carries out its deletions on QUIT. Closing without it leaves message 1 in the
// mailbox, which is why the list of marks is emptied.
TEST_F(Pop3Dialogue, RefusedDeleReportsCode2003AndSendsNoQuit) {
    Open(4);
    fake.Dele(1).ExpectClient("DELE 2\r\n").Server("-ERR message 2 already deleted\r\n");
    pop.DeleteMsg(1);
    pop.DeleteMsg(2);
    EXPECT_FALSE(pop.Connected);
    EXPECT_TRUE(pop.DeletedMsgs.empty()); // the server forgets the first deletion too
    // The accepted deletion took the count from 4 to 3; the refused one must not lower it again,
    // and dropping the marks does not raise it.
    EXPECT_EQ(pop.MsgCount, 3);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Error, 2003);
    pop.Quit();
    // The later Quit must not send the command either, as the client has closed already.
    EXPECT_EQ(fake.ClientBytes().find("QUIT"), std::string::npos);
}

// The check comes before the command is built, so no DELE goes out and the caller gets an
// exception, not an OnError call.
TEST_F(Pop3Dialogue, DeleteMsgWhileNotConnectedRaisesBeforeSending) {
    try {
        pop.DeleteMsg(1);
        FAIL() << "no exception";
    } catch (const EVopPOPError& e) {
        EXPECT_STREQ(e.what(), "Not connected.");
    }
    EXPECT_EQ(fake.ClientBytes(), "");
}

TEST_F(Pop3Dialogue, QuitSendsQuitWithoutReadingAndCloses) {
    bool disconnected = false;
    pop.OnDisconnect = [&](void* sender) {
        EXPECT_NE(sender, &pop); // passed on from the socket
        disconnected = true;
    };
    fake.Greeting().Quit();
    pop.Connect();
    pop.Quit();
    EXPECT_FALSE(pop.Connected);
    EXPECT_TRUE(disconnected);
    const auto journal = fake.Journal();
    // Events are run once more after the close, so the last two journal entries are "close" and
    // "events", in that order.
    EXPECT_EQ(journal.back(), "events");
    EXPECT_EQ(journal[journal.size() - 2], "close");
}

TEST_F(Pop3Dialogue, UserInterfaceEventsRunBeforeEverySendAndReceive) {
    fake.Greeting().Login("joe", "s3cret").Stat(1, 5).Last(0).Quit();
    pop.Connect();
    pop.Login();
    pop.GetStat();
    pop.Quit();
    const auto journal = fake.Journal();
    for (std::size_t i = 0; i < journal.size(); ++i)
        if (journal[i] == "send" || journal[i] == "recv") {
            // Keeps the index below from wrapping round when a send or receive is the very first
            // entry.
            ASSERT_GT(i, 0u);
            // The events must come directly before the call, so that a long dialogue leaves no
            // send or receive without a turn for the user interface.
            EXPECT_EQ(journal[i - 1], "events") << "call " << i;
        }
}

// ---------------------------------------------------------------- socket failures

TEST_F(Pop3Dialogue, FailedReceiveRunsTheErrorRoutineAndRaises) {
    // The accepted deletion serves two checks: its mark must be gone after the failure, and its
    // reply is the last one read.
    fake.Greeting()
        .Login("joe", "s3cret")
        .Stat(4, 10)
        .Last(0)
        .Dele(1)
        .ExpectClient("STAT\r\n")
        .FailReceive(ETIMEDOUT, "Connection timed out");
    pop.Connect();
    pop.Login();
    pop.GetStat();
    pop.DeleteMsg(1);
    try {
        pop.GetStat();
        FAIL() << "no exception";
    } catch (const EVopPOPError& e) {
        // The text is made from the error code: ETIMEDOUT gives the client's own sentence and not
        // the system message in the script.
        EXPECT_STREQ(e.what(), "Spojení se serverem selhalo: server neodpověděl včas.");
    }
    EXPECT_FALSE(pop.Connected);
    EXPECT_TRUE(pop.Failed);
    EXPECT_TRUE(pop.DeletedMsgs.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].Sender, &pop); // the socket's own notification
    EXPECT_EQ(errors[0].Error, ETIMEDOUT);
    // So the message of a socket error does not describe the error: it is left over from the DELE
    // that succeeded. The cause is in the code and in the exception.
    EXPECT_EQ(errors[0].Msg, "message deleted"); // the last reply read
}

// The first send of the login fails. It raises like a failed receive and does not return false
// like a refused login, so callers of Login need to handle both.
TEST_F(Pop3Dialogue, FailedSendRaisesWithTheSendCall) {
    fake.Greeting().FailSend(EPIPE, "Broken pipe");
    pop.Connect();
    try {
        pop.Login();
        FAIL() << "no exception";
    } catch (const EVopPOPError& e) {
        EXPECT_STREQ(e.what(), "Spojení se serverem selhalo: server spojení nečekaně ukončil.");
    }
    EXPECT_FALSE(pop.Connected);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Error, EPIPE);
}

// ---------------------------------------------------------------- helpers

TEST(Pop3Helpers, ExtractNumber) {
    // Words are counted from 1, and index 0 gives the first word as well. Blanks and line breaks
    // separate them, and round or curly brackets around a number are dropped. A word that is
    // missing or no number gives the default: word 2 of "no such message" is "such", hence 100.
    struct Case {
        std::string text;
        std::uint16_t index;
        int def;
        int want;
    } cases[] = {
        {"2 320", 1, -1, 2},
        {"2 320", 2, -1, 320},
        {"2 320", 3, -1, -1},
        {"(5)", 1, -1, 5},
        {"2 (4096)", 2, -1, 4096},
        {"2 {77}", 2, -1, 77},
        {"no such message", 2, 100, 100},
        {"  7   8  ", 2, -1, 8},
        {"7\r\n8", 2, -1, 8},
        {"", 1, 42, 42},
        {"12", 0, -1, 12},
        {"-3 x", 1, 0, -3},
        {"2 320 octets", 2, -1, 320},
        {"99999999999 1", 1, 0, 0}, // beyond 32 bits: the default
    };
    for (const auto& c : cases)
        EXPECT_EQ(TVopPOP::ExtractNumber(c.text, c.index, c.def), c.want)
            << '"' << c.text << "\" #" << c.index;
}

TEST(Pop3Helpers, IsIPAddress) {
    // Four decimal parts from 0 to 255 are needed, and leading zeros are allowed. An empty part, a
    // sign or a trailing blank makes the text a host name, which Connect would then pass on for
    // lookup.
    struct Case {
        const char* text;
        bool want;
    } cases[] = {
        {"192.168.0.1", true},      {"0.0.0.0", true},   {"255.255.255.255", true},
        {"010.1.2.3", true},        {"1.2.3", false},    {"1.2.3.4.5", false},
        {"256.0.0.1", false},       {"1..2.3", false},   {"", false},
        {"pop.example.com", false}, {"1.2.3.-1", false}, {"1.2.3.4 ", false},
        {"a.b.c.d", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TVopPOP::IsIPAddress(c.text), c.want) << '"' << c.text << '"';
}

} // namespace
