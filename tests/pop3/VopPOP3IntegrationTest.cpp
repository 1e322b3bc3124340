// The POP3 client against a real Dovecot on loopback, plain and with TLS, inside an
// application object as in the program.
#include "mail/VopMsg.h"
#include "pop3/VopPOP3.h"
#include "tests/support/DovecotServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <thread>

using namespace std::chrono_literals;
using pop3::TVopPOP;
using testsupport::TDovecotServer;

namespace {

// Runs the client against a Dovecot server and compares what it reports with mailboxes the tests
// filled themselves. The fixture starts one server for its whole suite and hands out clients
// through Client(). Tests that only read share alice and bob; a test that adds or deletes mail
// uses carol or a user of its own, so the expected counts do not depend on the order of the tests.
// Numbered() builds messages whose number shows in the sender, subject and body. The test of a
// wrong certificate name stands outside the fixture because it needs a server with other options.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_VopPOP3IntegrationTest";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

std::string Numbered(int n) {
    // Lines end in a bare LF here; tests that compare sizes must add one byte for each line.
    return "From: Sender " + std::to_string(n) + " <s" + std::to_string(n) +
           "@example.org>\nTo: alice@example.org\nSubject: Message " + std::to_string(n) +
           "\nDate: Mon, 1 Jan 2024 10:00:00 +0100\n\nBody of message " + std::to_string(n) + ".\n";
}

// Waits for a condition with a short deadline; true when it came.
template <typename F> bool Eventually(F condition, std::chrono::milliseconds deadline = 5s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        // The condition is tried before the clock is looked at, so it runs at least once even with
        // a zero deadline.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class Pop3Dovecot : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        App();
        // When Dovecot cannot be used, the pointer stays null and the reason is kept in
        // startError. SetUp then fails each test of the suite with that reason.
        if (!TDovecotServer::Available(&startError)) return;
        try {
            dovecot = new TDovecotServer(testsupport::TDovecotOptions{.Tls = true});
            dovecot->AddUser("alice", "secret");
            for (int n = 1; n <= 3; ++n)
                dovecot->AddMessage("alice", Numbered(n));
            dovecot->AddUser("bob", "hunter2");
            for (int n = 1; n <= 200; ++n)
                dovecot->AddMessage("bob", Numbered(n));
            // Carol starts without mail. The big-message test adds the only message she gets, and
            // counts on finding exactly one.
            dovecot->AddUser("carol", "pw");
            dovecot->Start();
        } catch (const std::exception& e) {
            startError = e.what();
            // A throw after the constructor leaves a server that is only partly set up. It is
            // deleted and the pointer cleared, because SetUp takes a non-null pointer to mean a
            // running server.
            delete dovecot;
            dovecot = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete dovecot;
        dovecot = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(dovecot, nullptr) << "Dovecot could not be used: " << startError;
    }

    // `tls` only chooses which of the server's two ports goes into Port. TlsPort always gets the
    // real TLS port, since the server does not listen on the standard one, and a Port equal to it
    // is what makes the client start with TLS. With `trust` off, the server's certificate is not
    // added to the accepted CAs, so verification has nothing to rest on.
    static std::unique_ptr<TVopPOP> Client(const std::string& user, const std::string& password,
                                           bool tls = false, bool trust = true) {
        platform::TSocketTransportOptions options;
        options.ConnectTimeout = 10s;
        options.IdleTimeout = 20s;
        if (trust) options.ExtraCaFiles.push_back(dovecot->CertificateFile());
        auto pop = std::make_unique<TVopPOP>(std::make_unique<platform::TSocketTransport>(options));
        pop->Host = "127.0.0.1";
        pop->Port = std::to_string(tls ? dovecot->TlsPort() : dovecot->Port());
        pop->TlsPort = dovecot->TlsPort();
        pop->UserId = user;
        pop->UserPasswd = password;
        return pop;
    }

    static TDovecotServer* dovecot;
    static std::string startError;
};

TDovecotServer* Pop3Dovecot::dovecot = nullptr;
std::string Pop3Dovecot::startError;

TEST_F(Pop3Dovecot, LoginAcceptedThenStatAndLast) {
    auto pop = Client("alice", "secret");
    pop->Connect();
    ASSERT_TRUE(pop->Connected);
    ASSERT_FALSE(pop->Failed);
    ASSERT_TRUE(pop->Login());
    pop->GetStat();
    EXPECT_EQ(pop->MsgCount, 3);
    EXPECT_EQ(pop->NewCount, 3);
    EXPECT_FALSE(pop->Failed);
    pop->Quit();
    EXPECT_FALSE(pop->Connected);
}

TEST_F(Pop3Dovecot, LoginRefused) {
    auto pop = Client("alice", "wrong");
    std::vector<int> codes;
    pop->OnError = [&](void*, int error, const std::string&) { codes.push_back(error); };
    // The handler is set before Connect so that the transcript covers the whole dialogue,
    // including the PASS line, where the password must not appear.
    std::string transcript;
    pop->OnSendTextToSocket = [&](void*, const std::string& s) { transcript += s; };
    pop->Connect();
    ASSERT_TRUE(pop->Connected);
    EXPECT_FALSE(pop->Login());
    // One refused login gives exactly one error, and the client ends up disconnected without a
    // call to Quit.
    EXPECT_EQ(codes, std::vector<int>{2001});
    EXPECT_FALSE(pop->Connected);
    EXPECT_EQ(transcript.find("wrong"), std::string::npos);
}

TEST_F(Pop3Dovecot, RetrieveAllHeadersOfTwoHundredMessages) {
    auto pop = Client("bob", "hunter2");
    pop->Connect();
    ASSERT_TRUE(pop->Login());
    pop->GetStat();
    ASSERT_EQ(pop->MsgCount, 200);
    mail::TVopMsgList list;
    EXPECT_EQ(pop->RetrieveAllHeaders(list), 200);
    ASSERT_EQ(list.Count(), 200);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.Items(i).Subject, "Message " + std::to_string(i + 1));
        // The "s" and the "@" fence the number in: "s1@" does not occur in "s11@", so message 11
        // cannot pass for message 1.
        EXPECT_EQ(list.Items(i).From.find("s" + std::to_string(i + 1) + "@example.org") !=
                      std::string::npos,
                  true)
            << list.Items(i).From;
        // Message 1, for example, has 130 bytes with 6 line ends, so the size expected from the
        // server is 136.
        const std::string source = Numbered(i + 1);
        // The server counts its CR LF line ends.
        EXPECT_EQ(list.Items(i).Size,
                  std::int32_t(source.size() + std::count(source.begin(), source.end(), '\n')));
    }
    pop->Quit();
}

TEST_F(Pop3Dovecot, RetrieveMessageOfSeveralMegabytesWithDotLines) {
    std::string source = "From: big@example.org\nSubject: Big one\n\n";
    mail::TStringList want = {"From: big@example.org", "Subject: Big one", ""};
    // Lines starting with one dot, two dots and none take turns. POP3 doubles a leading dot on the
    // wire, and the client must take off exactly one. For example, i = 1 gives ".." and 70 times
    // "b", which has to come back with both dots. The changing letter makes a lost or swapped line
    // show up.
    for (int i = 0; source.size() < 4 * 1024 * 1024; ++i) {
        std::string line = (i % 3 == 0   ? "."
                            : i % 3 == 1 ? ".."
                                         : "") +
                           std::string(70, char('a' + i % 26));
        // A line that is a lone dot would end the reply if its doubling were mishandled, and the
        // rest of the message would be lost.
        if (i % 1000 == 0) line = ".";
        source += line + "\n";
        want.push_back(line);
    }
    const std::string name = dovecot->AddMessage("carol", source);
    auto pop = Client("carol", "pw");
    std::vector<std::uint16_t> progress;
    pop->OnRetrieveProgress = [&](void*, std::uint16_t percent) { progress.push_back(percent); };
    pop->Connect();
    ASSERT_TRUE(pop->Login());
    pop->GetStat();
    ASSERT_EQ(pop->MsgCount, 1);
    mail::TVopMsg msg;
    // The raw lines are compared below, so they must outlive the parsing.
    msg.ClearRawMailAfterParse = false;
    ASSERT_TRUE(pop->RetrieveMessage(1, msg));
    EXPECT_EQ(msg.Subject, "Big one");
    // EXPECT_TRUE keeps a failure down to two line counts; EXPECT_EQ would try to print the lists
    // themselves.
    EXPECT_TRUE(msg.RawMail == want)
        << "lines differ; got " << msg.RawMail.size() << " want " << want.size();
    // `want` has one entry per line, so its size is the number of CR bytes added on the wire.
    EXPECT_EQ(msg.Size, std::int32_t(source.size() + want.size()));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 10);
    // Progress may repeat a value but must not go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    pop->Quit();
}

TEST_F(Pop3Dovecot, DeleteThenQuitRemovesTheMessage) {
    dovecot->AddUser("dave", "pw");
    const std::string first = dovecot->AddMessage("dave", Numbered(1));
    const std::string second = dovecot->AddMessage("dave", Numbered(2));
    auto pop = Client("dave", "pw");
    pop->Connect();
    ASSERT_TRUE(pop->Login());
    pop->GetStat();
    ASSERT_EQ(pop->MsgCount, 2);
    pop->DeleteMsg(1);
    // The client lowers its count as soon as DELE is accepted, while the file goes only after
    // QUIT.
    EXPECT_EQ(pop->MsgCount, 1);
    pop->Quit();
    // The mailbox is polled, because the file may still be there for a moment when Quit returns.
    EXPECT_TRUE(Eventually([&] {
        return dovecot->MailboxFiles("dave") == std::vector<std::string>{second};
    })) << "left: "
        << dovecot->MailboxFiles("dave").size();
    (void)first;
}

TEST_F(Pop3Dovecot, RefusedCommandAfterADeletionKeepsTheMessage) {
    dovecot->AddUser("erin", "pw");
    dovecot->AddMessage("erin", Numbered(1));
    dovecot->AddMessage("erin", Numbered(2));
    auto pop = Client("erin", "pw");
    std::vector<int> codes;
    pop->OnError = [&](void*, int error, const std::string&) { codes.push_back(error); };
    pop->Connect();
    ASSERT_TRUE(pop->Login()) << pop->LastReply << "\n" << dovecot->Log();
    pop->GetStat();
    pop->DeleteMsg(1);
    // The refusal comes while message 1 is already marked as deleted. The client drops the
    // connection without QUIT, and in POP3 a session that ends that way removes nothing.
    pop->DeleteMsg(7); // no such message
    // A single code shows that the first, accepted deletion raised no error.
    EXPECT_EQ(codes, std::vector<int>{2003});
    EXPECT_FALSE(pop->Connected);
    pop->Quit(); // closed already: no QUIT goes out

    // A new session sees both messages: without QUIT the server forgot the deletion.
    auto again = Client("erin", "pw");
    // The whole session is tried again until a login succeeds. GetStat has to come before Quit,
    // and the count it read is still available after the connection is closed. Quit runs in every
    // round, also after a failed login, so the next Connect starts afresh.
    ASSERT_TRUE(Eventually([&] {
        again->Connect();
        const bool in = again->Connected && !again->Failed && again->Login();
        if (in) again->GetStat();
        again->Quit();
        return in;
    }));
    EXPECT_EQ(again->MsgCount, 2);
    EXPECT_EQ(dovecot->MailboxFiles("erin").size(), 2u);
}

TEST_F(Pop3Dovecot, ImplicitTlsWithATrustedCertificate) {
    auto pop = Client("alice", "secret", true);
    pop->Connect();
    ASSERT_TRUE(pop->Connected) << dovecot->Log();
    EXPECT_FALSE(pop->Failed);
    ASSERT_TRUE(pop->Login());
    pop->GetStat();
    EXPECT_EQ(pop->MsgCount, 3);
    pop->Quit();
}

TEST_F(Pop3Dovecot, ImplicitTlsWithAnUntrustedCertificateFails) {
    // The last argument leaves the server's certificate out of the accepted CAs; everything else
    // matches the test above, which connects.
    auto pop = Client("alice", "secret", true, false);
    bool errorFired = false;
    pop->OnError = [&](void*, int, const std::string&) { errorFired = true; };
    pop->Connect();
    EXPECT_FALSE(pop->Connected);
    EXPECT_TRUE(pop->Failed);
    // A failed handshake is reported through Failed alone; OnError stays silent.
    EXPECT_FALSE(errorFired);
}

TEST_F(Pop3Dovecot, TlsToAPlainServerFails) {
    auto pop = Client("alice", "secret");
    // Port and TlsPort are both set to the plain port, so the client starts a TLS handshake with a
    // server that is not speaking TLS there.
    pop->Port = std::to_string(dovecot->Port());
    pop->TlsPort = dovecot->Port();
    pop->Connect();
    EXPECT_FALSE(pop->Connected);
    EXPECT_TRUE(pop->Failed);
}

TEST(Pop3DovecotTls, CertificateForAnotherNameFails) {
    App();
    std::string why;
    ASSERT_TRUE(TDovecotServer::Available(&why)) << why;
    testsupport::TDovecotOptions options;
    // The certificate names a host other than the address the client connects to. It is added as
    // an accepted CA below, so the name is the only thing left for verification to reject.
    options.CertificateNames = "DNS:other.example";
    options.Tls = true;
    TDovecotServer server(options);
    server.AddUser("alice", "secret");
    server.Start();
    platform::TSocketTransportOptions transport;
    transport.ExtraCaFiles.push_back(server.CertificateFile());
    TVopPOP pop(std::make_unique<platform::TSocketTransport>(transport));
    pop.Host = "127.0.0.1";
    pop.Port = std::to_string(server.TlsPort());
    pop.TlsPort = server.TlsPort();
    pop.Connect();
    EXPECT_FALSE(pop.Connected);
    EXPECT_TRUE(pop.Failed);
}

} // namespace
