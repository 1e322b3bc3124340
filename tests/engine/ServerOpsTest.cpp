// The server work of the status and message windows as exact POP3 dialogues.
#include "engine/ServerOps.h"

#include "tests/support/FakeTransport.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <QCoreApplication>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace engine;
using testsupport::TFakeTransport;

namespace {

// The engine's timers need an application object.
const auto* const QtEnvironment =
    testsupport::AddQtEnvironment<QCoreApplication>("test_ServerOpsTest");

// The password is derived from the user name; Opened() expects the same "pw-" form, so the two
// must change together.
TAccount Account(const std::string& server, const std::string& user) {
    TAccount a{};
    SetFieldText(a.Server, server);
    SetFieldText(a.UserName, user);
    SetFieldText(a.Password, "pw-" + user);
    a.Active = true;
    a.Interval = 5;
    a.Port = 110;
    return a;
}

// A header as the last header load recorded it; an empty uid: the server had no UIDL.
TMsgHeader Header(std::int32_t account, std::int32_t msgIndex, const std::string& uid,
                  std::int32_t size = 500) {
    TMsgHeader h;
    h.AccountIndex = account;
    h.MsgIndex = msgIndex;
    h.UID = uid;
    h.Size = size;
    // The load records the digest of the header block; the servers here answer TOP n 0 with
    // NoIdHeader.
    h.HeaderDigest =
        QCryptographicHash::hash("Subject: x\n\n", QCryptographicHash::Sha256).toHex().toStdString();
    return h;
}

// Sent with CRLF, while Header() takes its digest over the same text with bare line feeds. The two
// agree only if line ends are reduced to LF before hashing. OtherHeader has the same length and
// differs in one letter, so only the digest can tell them apart.
const std::string NoIdHeader = "Subject: x\r\n\r\n";
const std::string OtherHeader = "Subject: y\r\n\r\n";

// Connect, login and STAT as every operation begins.
void Opened(TFakeTransport& fake, const std::string& user, int count = 5) {
    // Only queues the script, so it has to be called before the operation that is to follow it.
    // The count is what STAT reports.
    fake.Greeting().Login(user, "pw-" + user).Stat(count).Last(0);
}

const std::string Message = "From: jana@example.cz\r\nSubject: Obed\r\n\r\nVe dvanact.\r\n";

// Two accounts, "one" and "two", each with the headers of messages 1 to 5.
class ServerOps : public ::testing::Test {
protected:
    // MsgIndex counts from 0 but the server's numbers and the ids made here count from 1. The
    // reference {1, 2} therefore means account "two", message number 3, id "id-1-3".
    ServerOps() : Engine(std::make_unique<pop3::TVopPOP>(Fake.MakeTransport())) {
        Engine.FAccounts = {Account("pop.one.cz", "one"), Account("pop.two.cz", "two")};
        for (std::int32_t account = 0; account < 2; ++account)
            for (std::int32_t i = 0; i < 5; ++i)
                Engine.FMsgHeaders.push_back(
                    Header(account, i, "id-" + std::to_string(account) + "-" + std::to_string(i + 1)));
    }
    TFakeTransport Fake; // declared first: it checks its script when the test ends
    // Built from a transport of Fake and destroyed before it, so the order of these two members
    // matters.
    TDrelvanEngine Engine;
};

// How the server answers the check that message n is still the one the header load saw.
struct TChangeCase {
    const char* name;
    std::string uid; // recorded at the load; empty: compared by size (500)
    // Queues the dialogue between login and QUIT, written for message number 2, which is MsgIndex
    // 1.
    std::function<void(TFakeTransport&)> check;
};

// The same table serves fetching and deleting, since both must prove the message before they touch
// it. Every row has to end as Changed, with no RETR or DELE sent.
const std::vector<TChangeCase>& ChangeCases() {
    static const std::vector<TChangeCase> cases = {
        // Numbers that moved are looked up by id in the whole listing; the id is not there.
        {"another id", "id-0-2",
         [](TFakeTransport& f) {
             // Number 2 now answers with id-0-3, so the whole listing is asked for. It does not
             // contain id-0-2, and the search ends there.
             f.Uidl(2, "id-0-3").ExpectClient("UIDL\r\n").Server("+OK\r\n1 id-0-1\r\n2 id-0-3\r\n.\r\n");
         }},
        {"the number is gone", "id-0-2",
         [](TFakeTransport& f) {
             // A refused UIDL for one number does not end the matter: the message may have moved,
             // so the listing is searched as well.
             f.ExpectClient("UIDL 2\r\n").Server("-ERR no such message\r\n");
             f.ExpectClient("UIDL\r\n").Server("+OK\r\n1 id-0-1\r\n.\r\n");
         }},
        {"the listing refused", "id-0-2",
         [](TFakeTransport& f) {
             // Without a listing the message cannot be found, and this counts as changed, not as a
             // failed connection.
             f.Uidl(2, "id-0-3").ExpectClient("UIDL\r\n").Server("-ERR not now\r\n");
         }},
        // A mailbox made anew gives the id to another message (Dovecot's %u after a restore,
        // a server whose ids are the numbers): the row was read fresh or kept, alike.
        {"the id reused, same size, another header", "id-0-2",
         [](TFakeTransport& f) { f.Proof(2, "id-0-2", 500, OtherHeader); }},
        {"the id reused, another size", "id-0-2", [](TFakeTransport& f) { f.Uidl(2, "id-0-2").List(2, 501); }},
        // The id went to another number and another message took it there.
        {"moved, then the id reused", "id-0-2",
         [](TFakeTransport& f) {
             // The id is found at number 1, but finding it is not enough: size and header are
             // proven again at the new number. The size of 500 agrees and the header does not.
             f.Uidl(2, "id-0-3").ExpectClient("UIDL\r\n").Server("+OK\r\n1 id-0-2\r\n2 id-0-3\r\n.\r\n");
             f.List(1, 500).Top(1, OtherHeader);
         }},
        // One id for two messages names neither.
        {"the id listed twice", "id-0-2",
         [](TFakeTransport& f) {
             // Numbers 1 and 3 both carry id-0-2. Neither is chosen, so no LIST or TOP follows.
             f.Uidl(2, "id-0-3").ExpectClient("UIDL\r\n").Server("+OK\r\n1 id-0-2\r\n2 id-0-3\r\n3 id-0-2\r\n.\r\n");
         }},
        {"no id: another size", "", [](TFakeTransport& f) { f.List(2, 501); }},
        {"no id: same size, another header", "", [](TFakeTransport& f) { f.List(2, 500).Top(2, OtherHeader); }},
        {"no id: the number is gone", "",
         [](TFakeTransport& f) { f.ExpectClient("LIST 2\r\n").Server("-ERR no such message\r\n"); }},
    };
    return cases;
}

} // namespace

// ---- giving an account and opening its mailbox ------------------------------------------

TEST_F(ServerOps, GiveAccountTrimsTheFieldsAndReadsPortZeroAs110) {
    struct Case {
        const char* name;
        std::uint16_t port;
        std::string given;
    } cases[] = {{"port 0 is 110", 0, "110"}, {"port 110", 110, "110"}, {"another port", 2110, "2110"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Blanks and tabs around server and user, and the CR LF after the password, must all be
        // gone in the client's fields.
        TAccount a = Account("  pop.trim.cz\t", " joe ");
        SetFieldText(a.Password, " secret\r\n");
        a.Port = c.port;
        pop3::TVopPOP pop(Fake.MakeTransport());
        GiveAccount(pop, a);
        EXPECT_EQ(pop.Host, "pop.trim.cz");
        EXPECT_EQ(pop.UserId, "joe");
        EXPECT_EQ(pop.UserPasswd, "secret");
        EXPECT_EQ(pop.Port, c.given);
        // The default port is applied to the client only; writing 110 back would change the
        // account's stored setting.
        EXPECT_EQ(a.Port, c.port) << "the record itself is not changed";
    }
}

TEST_F(ServerOps, PortZeroReachesTheServerOn110) {
    // Follows the default through to the transport: the record holds 0 and the connection must be
    // opened on 110.
    Engine.FAccounts[0].Port = 0;
    Opened(Fake, "one");
    Fake.Quit();
    EXPECT_EQ(OpenMailbox(Engine.POP(), Engine.FAccounts[0]), TOpenResult::Opened);
    Engine.POP().Quit();
    const auto opens = Fake.Opens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].HostName, "pop.one.cz");
    EXPECT_EQ(opens[0].Port, 110);
}

TEST(OpenMailbox, Outcomes) {
    struct Case {
        const char* name;
        std::function<void(TFakeTransport&)> server;
        TOpenResult result;
        std::uint16_t msgCount;
    };
    // Shows where the line between the results runs: a greeting of -ERR counts as no connection
    // although the socket was open, while a refusal of either USER or PASS is a refused login. The
    // message count stays 0 unless STAT was read.
    const Case cases[] = {
        {"opened, STAT read", [](TFakeTransport& f) { f.Greeting().Login("joe", "pw-joe").Stat(7).Last(4); },
         TOpenResult::Opened, 7},
        {"connection refused", [](TFakeTransport& f) { f.RefuseOpen(); }, TOpenResult::NoConnection, 0},
        {"greeting of -ERR", [](TFakeTransport& f) { f.AcceptOpen().Server("-ERR too busy\r\n"); },
         TOpenResult::NoConnection, 0},
        {"user name refused",
         [](TFakeTransport& f) { f.Greeting().Capa().ExpectClient("USER joe\r\n").Server("-ERR unknown\r\n"); },
         TOpenResult::LoginRefused, 0},
        {"password refused",
         [](TFakeTransport& f) {
             f.Greeting().Capa().ExpectClient("USER joe\r\n").Server("+OK\r\n");
             f.ExpectClient("PASS pw-joe\r\n").Server("-ERR wrong password\r\n");
         },
         TOpenResult::LoginRefused, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        c.server(fake);
        pop3::TVopPOP pop(fake.MakeTransport());
        EXPECT_EQ(OpenMailbox(pop, Account("pop.cz", "joe")), c.result);
        EXPECT_EQ(pop.MsgCount, c.msgCount);
        // The script must be used up, so a step the client left out is noticed too.
        EXPECT_TRUE(fake.Done());
    }
}

// ---- fetching one message ---------------------------------------------------------------

TEST_F(ServerOps, FetchChecksTheIdThenRetrievesAndQuits) {
    Opened(Fake, "two");
    // The reference {1, 2} is number 3 of the second account. The message is proven by id, size
    // and header before RETR, and the connection ends with QUIT.
    Fake.Proof(3, "id-1-3", 500, NoIdHeader).List(3, 500).Retr(3, Message).Quit();
    mail::TVopMsg msg;
    EXPECT_EQ(FetchMessage(Engine, {1, 2}, msg), TFetchResult::Fetched);
    EXPECT_EQ(msg.Subject, "Obed");
    EXPECT_EQ(msg.From, "jana@example.cz");
    ASSERT_EQ(Fake.Opens().size(), 1u);
    EXPECT_EQ(Fake.Opens()[0].HostName, "pop.two.cz");
}

TEST_F(ServerOps, FetchWithoutIdComparesTheSize) {
    // Without an id there is no UIDL to ask. The size of 640 differs from the 500 used elsewhere,
    // so the recorded size must be the one compared.
    Engine.FMsgHeaders[1] = Header(0, 1, "", 640);
    Opened(Fake, "one");
    // LIST 2 is asked twice: the first answer belongs to the proof, together with TOP, and the
    // second goes with the retrieval.
    Fake.List(2, 640).Top(2, NoIdHeader).List(2, 640).Retr(2, Message).Quit();
    mail::TVopMsg msg;
    EXPECT_EQ(FetchMessage(Engine, {0, 1}, msg), TFetchResult::Fetched);
    EXPECT_EQ(msg.Subject, "Obed");
}

TEST_F(ServerOps, FetchWithoutAKnownHeaderHasNothingToProveAndFetchesNothing) {
    // With no recorded header there is nothing to compare the message with. The mailbox is still
    // opened and left with QUIT, and the result is Changed, not Failed.
    Engine.FMsgHeaders.clear();
    Opened(Fake, "one");
    Fake.Quit();
    mail::TVopMsg msg;
    EXPECT_EQ(FetchMessage(Engine, {0, 1}, msg), TFetchResult::Changed);
    EXPECT_TRUE(msg.Headers.empty());
}

// Another client deleted message 1: the row's message is found again by its id.
TEST_F(ServerOps, FetchFindsAMessageWhoseNumberMoved) {
    Opened(Fake, "two", 4);
    // The row was number 3 with id-1-3. That number now answers id-1-4, and the listing has id-1-3
    // at number 2, so LIST, TOP and RETR must all use 2.
    Fake.Uidl(3, "id-1-4").ExpectClient("UIDL\r\n").Server("+OK\r\n1 id-1-2\r\n2 id-1-3\r\n3 id-1-4\r\n.\r\n");
    Fake.List(2, 500).Top(2, NoIdHeader).List(2, 500).Retr(2, Message).Quit();
    mail::TVopMsg msg;
    EXPECT_EQ(FetchMessage(Engine, {1, 2}, msg), TFetchResult::Fetched);
    EXPECT_EQ(msg.Subject, "Obed");
}

// Runs every row of ChangeCases() twice on one engine, first as a fetch and then as a delete, each
// over its own connection.
TEST(ServerOpsChanged, ChangedMessageIsNeitherFetchedNorDeleted) {
    for (const TChangeCase& c : ChangeCases()) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        TDrelvanEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
        engine.FAccounts = {Account("pop.one.cz", "one")};
        engine.FMsgHeaders = {Header(0, 1, c.uid)};

        // The script ends the connection with QUIT right after the check: no RETR, no DELE.
        Opened(fake, "one");
        c.check(fake);
        fake.Quit();
        mail::TVopMsg msg;
        EXPECT_EQ(FetchMessage(engine, {0, 1}, msg), TFetchResult::Changed);
        EXPECT_TRUE(msg.Subject.empty());
        EXPECT_TRUE(msg.Headers.empty());

        // The script is queued again because the fetch above has used it up. The recorded headers
        // are still the same, so the delete meets the same change.
        Opened(fake, "one");
        c.check(fake);
        fake.Quit();
        const TDeleteOutcome outcome = DeleteMessage(engine, {0, 1});
        EXPECT_TRUE(outcome.Changed);
        EXPECT_FALSE(outcome.Deleted);
        // A changed message is reported by Changed alone; Problem is kept for operations that went
        // wrong.
        EXPECT_EQ(outcome.Problem, "");
        EXPECT_TRUE(fake.Done());
    }
}

TEST(ServerOpsFetch, MailboxThatCannotBeOpenedLeavesTheMessageAlone) {
    struct Case {
        const char* name;
        std::function<void(TFakeTransport&)> server;
    };
    const Case cases[] = {
        {"connection refused", [](TFakeTransport& f) { f.RefuseOpen(); }},
        // The greeting left the connection open: QUIT ends it.
        {"greeting of -ERR", [](TFakeTransport& f) { f.AcceptOpen().Server("-ERR too busy\r\n").Quit(); }},
        {"password refused",
         [](TFakeTransport& f) {
             // No QUIT is scripted after a refused password, yet the client must be disconnected
             // at the end, as in the other rows.
             f.Greeting().Capa().ExpectClient("USER one\r\n").Server("+OK\r\n");
             f.ExpectClient("PASS pw-one\r\n").Server("-ERR wrong password\r\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        TDrelvanEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
        engine.FAccounts = {Account("pop.one.cz", "one")};
        engine.FMsgHeaders = {Header(0, 1, "id-2")};
        c.server(fake);
        mail::TVopMsg msg;
        // All three rows give the same result: FetchMessage() does not say whether the connection
        // or the login was the obstacle.
        EXPECT_EQ(FetchMessage(engine, {0, 1}, msg), TFetchResult::NotOpened);
        EXPECT_TRUE(msg.Headers.empty());
        EXPECT_FALSE(engine.POP().Connected);
        EXPECT_TRUE(fake.Done());
    }
}

TEST_F(ServerOps, RefusedRetrievalSaysWhyInCzechWithTheServersWords) {
    Opened(Fake, "one");
    // The server's words come as windows-1250 bytes, E1 and E8, and must appear as "á" and "č" in
    // the UTF-8 text of the problem. The script has no QUIT: after the refusal the connection is
    // simply closed.
    Fake.Proof(2, "id-0-2", 500, NoIdHeader).List(2, 500).ExpectClient("RETR 2\r\n")
        .Server("-ERR Zpr\xE1va je zam\xE8" "ena\r\n");
    mail::TVopMsg msg;
    std::string problem;
    EXPECT_EQ(FetchMessage(Engine, {0, 1}, msg, &problem), TFetchResult::Failed);
    EXPECT_EQ(problem, "Server zprávu nevydal (RETR). Server: Zpráva je zamčena");
    EXPECT_TRUE(msg.Headers.empty());
    EXPECT_FALSE(Engine.POP().Connected);
}

TEST_F(ServerOps, AMessageFarLargerThanListedNamesTheBoundItMet) {
    Opened(Fake, "one");
    std::string flood = "+OK\r\n";
    // Every line is 62 + 2 = 64 bytes, 2,560,000 in all. The bound for 500 listed bytes is 750 +
    // 1,048,576 = 1,049,326, so the reply passes it long before its closing dot.
    for (int i = 0; i < 40000; ++i) flood += std::string(62, 'x') + "\r\n"; // 2.5 MiB
    Fake.Proof(2, "id-0-2", 500, NoIdHeader).List(2, 500).ExpectClient("RETR 2\r\n").Server(flood + ".\r\n");
    mail::TVopMsg msg;
    std::string problem;
    EXPECT_EQ(FetchMessage(Engine, {0, 1}, msg, &problem), TFetchResult::Failed);
    // 500 bytes listed: half as much again and 1 MiB is what a RETR may bring.
    EXPECT_EQ(problem, "Zpráva je větší, než program dokáže přijmout (1 MiB).");
}

TEST_F(ServerOps, ConnectionLostDuringFetchIsReportedAfterClosing) {
    Opened(Fake, "one");
    // FailReceive() without arguments stands for a server that does not answer in time, which the
    // expected text names.
    Fake.Proof(2, "id-0-2", 500, NoIdHeader).List(2, 500).ExpectClient("RETR 2\r\n").FailReceive();
    mail::TVopMsg msg;
    std::string problem;
    EXPECT_EQ(FetchMessage(Engine, {0, 1}, msg, &problem), TFetchResult::Failed);
    EXPECT_EQ(problem, "Spojení se serverem selhalo: server neodpověděl včas.");
    EXPECT_FALSE(Engine.POP().Connected);
    // The last call is the close, so nothing is sent on a connection that has already failed.
    EXPECT_EQ(Fake.Journal().back(), "close");
}

TEST_F(ServerOps, FetchOfAnUnknownAccountRaises) {
    mail::TVopMsg msg;
    // Index 2 is the first one past the two accounts, and -1 must be refused in the same way. The
    // check comes before any connection is opened.
    EXPECT_THROW(FetchMessage(Engine, {2, 0}, msg), std::out_of_range);
    EXPECT_THROW(FetchMessage(Engine, {-1, 0}, msg), std::out_of_range);
    EXPECT_TRUE(Fake.Opens().empty());
}

// ---- deleting one message ---------------------------------------------------------------

TEST(ServerOpsDelete, Outcomes) {
    struct Case {
        const char* name;
        std::function<void(TFakeTransport&)> server;
        bool deleted;
        std::string problem; // contained in the outcome's Problem; empty: none
    };
    const auto opened = [](TFakeTransport& f) { Opened(f, "one"); };
    // Deleted is true only in the row where DELE was accepted and QUIT confirmed with +OK, because
    // a POP3 server removes messages when the session ends properly. An accepted DELE followed by
    // a refused or unanswered QUIT counts as not deleted.
    const Case cases[] = {
        {"deleted after the check, QUIT makes it final",
         [&](TFakeTransport& f) { opened(f); f.Proof(2, "id-2", 500, NoIdHeader).Dele(2).QuitConfirmed(); }, true, ""},
        {"QUIT refused: the deletion did not take effect",
         [&](TFakeTransport& f) {
             opened(f);
             f.Proof(2, "id-2", 500, NoIdHeader).Dele(2).QuitConfirmed("-ERR some deleted messages not removed");
         },
         false, "some deleted messages not removed"},
        {"connection closed instead of answering QUIT",
         [&](TFakeTransport& f) { opened(f); f.Proof(2, "id-2", 500, NoIdHeader).Dele(2).ExpectClient("QUIT\r\n").ServerClose(); },
         false, "Server nepotvrdil smazání zprávy."},
        {"server unreachable", [](TFakeTransport& f) { f.RefuseOpen(); }, false,
         "Nelze se připojit k serveru: server spojení odmítl"},
        {"password refused: the server's words",
         [](TFakeTransport& f) {
             f.Greeting().Capa().ExpectClient("USER one\r\n").Server("+OK\r\n");
             f.ExpectClient("PASS pw-one\r\n").Server("-ERR wrong password\r\n");
         },
         false, "wrong password"},
        {"DELE refused: the server's words, no QUIT on the closed connection",
         [&](TFakeTransport& f) {
             opened(f);
             // A refused DELE of a single message closes the connection without QUIT.
             // DeleteMarked() differs here: it keeps the connection for the remaining messages.
             f.Proof(2, "id-2", 500, NoIdHeader).ExpectClient("DELE 2\r\n").Server("-ERR mailbox locked\r\n");
         },
         false, "mailbox locked"},
        {"connection lost at DELE",
         [&](TFakeTransport& f) {
             opened(f);
             // A reset connection must be told apart from a timeout: this row expects the text for
             // an unexpected close, the next one the text for a missing answer.
             f.Proof(2, "id-2", 500, NoIdHeader).ExpectClient("DELE 2\r\n").FailReceive(ECONNRESET, "Connection reset by peer");
         },
         false, "Spojení se serverem selhalo: server spojení nečekaně ukončil."},
        {"connection lost at the check",
         [&](TFakeTransport& f) { opened(f); f.ExpectClient("UIDL 2\r\n").FailReceive(); }, false,
         "Spojení se serverem selhalo: server neodpověděl včas."},
        {"connection lost before DELE is sent",
         [&](TFakeTransport& f) { opened(f); f.Proof(2, "id-2", 500, NoIdHeader).FailSend(); }, false,
         "server spojení nečekaně ukončil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        TDrelvanEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
        engine.FAccounts = {Account("pop.one.cz", "one")};
        engine.FMsgHeaders = {Header(0, 1, "id-2")};
        c.server(fake);
        const TDeleteOutcome outcome = DeleteMessage(engine, {0, 1});
        EXPECT_EQ(outcome.Deleted, c.deleted);
        // No row here is a changed message; failures must not be reported as changes, or the
        // caller would take the message for gone.
        EXPECT_FALSE(outcome.Changed);
        // The expected words are only searched for, as the full text may hold more around them.
        if (c.problem.empty())
            EXPECT_EQ(outcome.Problem, "");
        else
            EXPECT_NE(outcome.Problem.find(c.problem), std::string::npos) << outcome.Problem;
        EXPECT_FALSE(engine.POP().Connected);
        EXPECT_TRUE(fake.Done());
    }
}

// ---- deleting the marked messages -------------------------------------------------------

TEST_F(ServerOps, MarkedMessagesGoOverOneConnectionPerAccountWithQuitBetween) {
    // The order given is kept: message 3 before message 1.
    Opened(Fake, "one");
    // The references {0, 2} and {0, 0} are numbers 3 and 1. Both are proven and deleted in one
    // session, and one confirmed QUIT makes them final together.
    Fake.Proof(3, "id-0-3", 500, NoIdHeader).Dele(3).Proof(1, "id-0-1", 500, NoIdHeader).Dele(1).QuitConfirmed();
    Opened(Fake, "two");
    Fake.Proof(2, "id-1-2", 500, NoIdHeader).Dele(2).QuitConfirmed();
    const TDeleteMarkedOutcome outcome = DeleteMarked(Engine, {{0, 2}, {0, 0}, {1, 1}});
    EXPECT_FALSE(outcome.Changed);
    const auto opens = Fake.Opens();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].HostName, "pop.one.cz");
    EXPECT_EQ(opens[1].HostName, "pop.two.cz");
    // The first connection is closed before the second opens.
    std::vector<std::string> connections;
    // The journal holds other calls too; only the opens and closes are kept to show their order.
    for (const std::string& call : Fake.Journal())
        if (call == "open" || call == "close") connections.push_back(call);
    EXPECT_EQ(connections, (std::vector<std::string>{"open", "close", "open", "close"}));
}

TEST_F(ServerOps, AnAccountComingBackLaterGetsANewConnection) {
    Opened(Fake, "one");
    Fake.Proof(1, "id-0-1", 500, NoIdHeader).Dele(1).QuitConfirmed();
    Opened(Fake, "two");
    Fake.Proof(1, "id-1-1", 500, NoIdHeader).Dele(1).QuitConfirmed();
    Opened(Fake, "one");
    Fake.Proof(2, "id-0-2", 500, NoIdHeader).Dele(2).QuitConfirmed();
    // Marks are joined only while the account stays the same from one to the next. Account one
    // comes back after account two, so it gets a second connection instead of being moved forward.
    DeleteMarked(Engine, {{0, 0}, {1, 0}, {0, 1}});
}

TEST_F(ServerOps, ChangedAndUnknownMessagesAreKeptAndReported) {
    // Index 2 is left out on purpose, and the last two headers have no id, so they are compared by
    // size: 800 and 900.
    Engine.FMsgHeaders = {Header(0, 0, "id-0-1"), Header(0, 1, "id-0-2"), Header(0, 3, "", 800),
                          Header(0, 4, "", 900)};
    Opened(Fake, "one");
    Fake.Proof(1, "id-0-1", 500, NoIdHeader).Dele(1);
    // Another message took number 2, and the listing has no id-0-2: gone.
    Fake.Uidl(2, "id-0-9").ExpectClient("UIDL\r\n").Server("+OK\r\n2 id-0-9\r\n.\r\n");
    // Number 3 has no header from the load: nothing is asked, it is kept.
    Fake.List(4, 800).Top(4, NoIdHeader).Dele(4);
    // The size already differs, so no TOP is asked for.
    Fake.List(5, 901); // another size: kept
    Fake.QuitConfirmed();
    const TDeleteMarkedOutcome outcome =
        DeleteMarked(Engine, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}});
    EXPECT_TRUE(outcome.Changed);
    // Indexes 1, 2 and 4 are gone for three different reasons: id not found, no recorded header,
    // another size. The deletions of 0 and 3 still go through in the same session.
    ASSERT_EQ(outcome.Gone.size(), 3u);
    EXPECT_EQ(outcome.Gone[0].MsgIndex, 1);
    EXPECT_EQ(outcome.Gone[1].MsgIndex, 2);
    EXPECT_EQ(outcome.Gone[2].MsgIndex, 4);
    EXPECT_TRUE(outcome.NotDeleted.empty());
}

// Another client deleted messages 1 and 2 after the load: the marked ones are found by id,
// each proven, exactly those deleted, and the one also deleted elsewhere named as gone.
TEST_F(ServerOps, NumbersMovedByAnotherClientExactlyTheMarkedAreDeleted) {
    Opened(Fake, "one", 3);
    // Numbers 1 to 3 now hold what were messages 3 to 5 of the load.
    const std::string listing = "+OK\r\n1 id-0-3\r\n2 id-0-4\r\n3 id-0-5\r\n.\r\n";
    // The listing is asked for once and used again for the two later messages. That works because
    // a DELE does not renumber messages within a POP3 session.
    Fake.Uidl(2, "id-0-4").ExpectClient("UIDL\r\n").Server(listing); // message 2 of the load: gone
    Fake.ExpectClient("UIDL 4\r\n").Server("-ERR no such message\r\n");
    Fake.List(2, 500).Top(2, NoIdHeader).Dele(2); // message 4 of the load is number 2 now
    // Number 3 answers with id-0-5 instead of id-0-3. The listing already read has id-0-3 at
    // number 1, so the deletion goes there.
    Fake.Uidl(3, "id-0-5").List(1, 500).Top(1, NoIdHeader).Dele(1); // message 3 is number 1
    Fake.QuitConfirmed();
    const TDeleteMarkedOutcome outcome = DeleteMarked(Engine, {{0, 1}, {0, 3}, {0, 2}});
    ASSERT_EQ(outcome.Gone.size(), 1u);
    EXPECT_EQ(outcome.Gone[0].MsgIndex, 1);
    EXPECT_TRUE(outcome.NotDeleted.empty());
}

TEST_F(ServerOps, UnknownHeaderAloneCountsAsChanged) {
    Engine.FMsgHeaders.clear();
    Opened(Fake, "one");
    // No DELE was given, so an ordinary QUIT is enough and no confirmation is expected.
    Fake.Quit();
    EXPECT_TRUE(DeleteMarked(Engine, {{0, 0}}).Changed);
}

TEST_F(ServerOps, LostConnectionDropsThatAccountsTurnAndTheNextMarkedMessageReconnects) {
    struct Case {
        const char* name;
        std::function<void(TFakeTransport&)> breaks; // message 1 of account one
    };
    const Case cases[] = {
        {"at the check", [](TFakeTransport& f) { f.ExpectClient("UIDL 1\r\n").FailReceive(); }},
        {"at the DELE reply", [](TFakeTransport& f) { f.Proof(1, "id-0-1", 500, NoIdHeader).ExpectClient("DELE 1\r\n").FailReceive(); }},
        {"at the DELE send", [](TFakeTransport& f) { f.Proof(1, "id-0-1", 500, NoIdHeader).FailSend(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        TDrelvanEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
        // The accounts and headers are borrowed from the fixture, while every row gets its own
        // fake and engine, so a broken connection does not carry over into the next row.
        engine.FAccounts = Engine.FAccounts;
        engine.FMsgHeaders = Engine.FMsgHeaders;
        Opened(fake, "one");
        c.breaks(fake);
        // Message 2 of the same account: a new connection.
        Opened(fake, "one");
        // Messages 2 and 3 share the new connection: the failure costs message 1 its turn, not the
        // rest of the account.
        fake.Proof(2, "id-0-2", 500, NoIdHeader).Dele(2).Proof(3, "id-0-3", 500, NoIdHeader).Dele(3).QuitConfirmed();
        Opened(fake, "two");
        fake.Proof(1, "id-1-1", 500, NoIdHeader).Dele(1).QuitConfirmed();
        const TDeleteMarkedOutcome outcome = DeleteMarked(engine, {{0, 0}, {0, 1}, {0, 2}, {1, 0}});
        EXPECT_FALSE(outcome.Changed);
        // One connection that broke, one more for account one and one for account two.
        EXPECT_EQ(fake.Opens().size(), 3u);
        EXPECT_TRUE(fake.Done());
    }
}

TEST_F(ServerOps, AnAccountThatCannotBeOpenedIsTriedForEachMarkedMessage) {
    struct Case {
        const char* name;
        std::function<void(TFakeTransport&)> refuses;
        // After a greeting of -ERR the socket is still open, so it is ended with QUIT before the
        // next connection is opened.
        bool quitBeforeRetry; // the failed connection is still open
    };
    const Case cases[] = {
        {"connection refused", [](TFakeTransport& f) { f.RefuseOpen(); }, false},
        {"greeting of -ERR", [](TFakeTransport& f) { f.AcceptOpen().Server("-ERR too busy\r\n"); }, true},
        {"user name refused",
         [](TFakeTransport& f) { f.Greeting().Capa().ExpectClient("USER one\r\n").Server("-ERR unknown\r\n"); }, false},
        {"password refused",
         [](TFakeTransport& f) {
             f.Greeting().Capa().ExpectClient("USER one\r\n").Server("+OK\r\n");
             f.ExpectClient("PASS pw-one\r\n").Server("-ERR wrong password\r\n");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        TDrelvanEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
        engine.FAccounts = Engine.FAccounts;
        engine.FMsgHeaders = Engine.FMsgHeaders;
        // Two messages of account one are marked, so the refusal is met twice. With account two's
        // connection that makes the three opens checked below.
        for (int i = 0; i < 2; ++i) {
            c.refuses(fake);
            if (c.quitBeforeRetry) fake.Quit();
        }
        Opened(fake, "two");
        fake.Proof(1, "id-1-1", 500, NoIdHeader).Dele(1).QuitConfirmed();
        const TDeleteMarkedOutcome outcome = DeleteMarked(engine, {{0, 0}, {0, 1}, {1, 0}});
        EXPECT_FALSE(outcome.Changed);
        EXPECT_EQ(fake.Opens().size(), 3u);
        EXPECT_TRUE(fake.Done());
    }
}

TEST_F(ServerOps, ARefusedDeleKeepsThatMessageAndTheOthersAreStillDeleted) {
    // DELE is asked directly: a refusal leaves the connection open, so the deletions given
    // before it take effect with the QUIT and the remaining marked messages are still tried.
    Opened(Fake, "one");
    Fake.Proof(1, "id-0-1", 500, NoIdHeader).Dele(1);
    // The refusal is followed by the proof of message 3 on the same connection, with no new login.
    Fake.Proof(2, "id-0-2", 500, NoIdHeader).ExpectClient("DELE 2\r\n").Server("-ERR mailbox locked\r\n");
    Fake.Proof(3, "id-0-3", 500, NoIdHeader).Dele(3).QuitConfirmed();
    Opened(Fake, "two");
    Fake.Proof(1, "id-1-1", 500, NoIdHeader).Dele(1).QuitConfirmed();
    const TDeleteMarkedOutcome outcome = DeleteMarked(Engine, {{0, 0}, {0, 1}, {0, 2}, {1, 0}});
    EXPECT_FALSE(outcome.Changed);
    // One connection per account: the refused DELE did not cause a reconnect.
    EXPECT_EQ(Fake.Opens().size(), 2u);
    ASSERT_EQ(outcome.NotDeleted.size(), 1u);
    EXPECT_EQ(outcome.NotDeleted[0].Ref.MsgIndex, 1);
    // The reason is the server's own text without the leading -ERR.
    EXPECT_EQ(outcome.NotDeleted[0].Reason, "mailbox locked");
}

// An accepted DELE is only provisional until QUIT is confirmed. If the session ends in any other
// way, messages 1 and 2 must be moved to NotDeleted although the server answered +OK to both.
TEST_F(ServerOps, DeletionsOfAConnectionThatEndsBadlyAreReportedLost) {
    struct Case {
        const char* name;
        std::function<void(TFakeTransport&)> end; // after DELE 1 and DELE 2 of account one
        // When empty, the test asks only that some reason is given, not which one.
        std::string reason;
    };
    const Case cases[] = {
        {"QUIT refused", [](TFakeTransport& f) { f.QuitConfirmed("-ERR some deleted messages not removed"); },
         "some deleted messages not removed"},
        {"lost at the third DELE",
         [](TFakeTransport& f) { f.Proof(3, "id-0-3", 500, NoIdHeader).ExpectClient("DELE 3\r\n").FailReceive(); }, ""},
        // A server that closes while the third is proven: no "gone", no QUIT, nothing deleted.
        {"closed at the third's LIST",
         [](TFakeTransport& f) { f.Uidl(3, "id-0-3").ExpectClient("LIST 3\r\n").ServerClose(); }, ""},
        {"closed at the third's TOP",
         [](TFakeTransport& f) { f.Uidl(3, "id-0-3").List(3, 500).ExpectClient("TOP 3 0\r\n").ServerClose(); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        TDrelvanEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
        engine.FAccounts = Engine.FAccounts;
        engine.FMsgHeaders = Engine.FMsgHeaders;
        Opened(fake, "one");
        fake.Proof(1, "id-0-1", 500, NoIdHeader).Dele(1).Proof(2, "id-0-2", 500, NoIdHeader).Dele(2);
        c.end(fake);
        // The name of the row decides whether a third message is marked. A row whose script proves
        // message 3 must have "third" in its name, and the others must not.
        const bool third = std::string(c.name).find("third") != std::string::npos;
        std::vector<TMsgRef> marked = {{0, 0}, {0, 1}};
        if (third) marked.push_back({0, 2});
        const TDeleteMarkedOutcome outcome = DeleteMarked(engine, marked);
        EXPECT_TRUE(outcome.Gone.empty());
        ASSERT_EQ(outcome.NotDeleted.size(), marked.size());
        for (std::size_t i = 0; i < marked.size(); ++i) {
            // The lost messages are listed in the order in which they were marked, including the
            // one that was being worked on when the connection ended.
            EXPECT_EQ(outcome.NotDeleted[i].Ref.MsgIndex, marked[i].MsgIndex);
            if (!c.reason.empty()) {
                EXPECT_EQ(outcome.NotDeleted[i].Reason, c.reason);
            }
            EXPECT_FALSE(outcome.NotDeleted[i].Reason.empty());
        }
        EXPECT_TRUE(fake.Done());
    }
}

TEST_F(ServerOps, MarkedMessagesOfUnknownAccountsAreSkipped) {
    Opened(Fake, "two");
    Fake.Proof(1, "id-1-1", 500, NoIdHeader).Dele(1).QuitConfirmed();
    // With two accounts only indexes 0 and 1 exist, so 5, -1 and 2 are passed over without a
    // connection. FetchMessage() raises for such an index; here one bad reference must not stop
    // the others.
    const TDeleteMarkedOutcome outcome = DeleteMarked(Engine, {{5, 0}, {-1, 0}, {1, 0}, {2, 3}});
    EXPECT_FALSE(outcome.Changed);
}

TEST_F(ServerOps, NothingMarkedContactsNobody) {
    // An empty list returns before any account is contacted, and nothing counts as changed.
    EXPECT_FALSE(DeleteMarked(Engine, {}).Changed);
    EXPECT_TRUE(Fake.Opens().empty());
}
