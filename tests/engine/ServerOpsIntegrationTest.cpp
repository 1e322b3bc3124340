// The server work of the windows against a real POP3 server: deletions take effect at QUIT,
// and a message number read before them is checked before it is used.
#include "engine/ServerOps.h"

#include "tests/support/DovecotServer.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace engine;

namespace {

const auto* const QtEnvironment =
    testsupport::AddQtEnvironment<QCoreApplication>("test_ServerOpsIntegrationTest");

std::string Message(const std::string& subject) {
    return "From: jana@example.cz\r\nSubject: " + subject +
           "\r\nDate: Tue, 2 Jan 2024 09:30:00 +0100\r\n\r\nBody of " + subject + ".\r\n";
}

std::vector<std::string> Subjects(const TDrelvanEngine& engine) {
    std::vector<std::string> out;
    for (const TMsgHeader& h : engine.FMsgHeaders) out.push_back(h.Subject);
    return out;
}

// QUIT is not answered before the socket closes: the server expunges a moment later.
bool MailboxHolds(const testsupport::TDovecotServer& dovecot, std::size_t count) {
    QDeadlineTimer deadline(5000);
    while (dovecot.MailboxFiles("alice").size() != count && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return dovecot.MailboxFiles("alice").size() == count;
}

} // namespace

TEST(ServerOpsIntegration, DeleteMarkedThenFetchOnTheSameHeaderList) {
    std::string why;
    ASSERT_TRUE(testsupport::TDovecotServer::Available(&why)) << why;
    testsupport::TDovecotServer dovecot;
    dovecot.AddUser("alice", "secret");
    for (const char* subject : {"One", "Two", "Three", "Four", "Five"})
        dovecot.AddMessage("alice", Message(subject));
    dovecot.Start();

    TDrelvanEngine engine;
    TAccount a{};
    SetFieldText(a.Server, "127.0.0.1");
    SetFieldText(a.UserName, "alice");
    SetFieldText(a.Password, "secret");
    a.Active = 1;
    a.Interval = 5;
    a.Port = dovecot.Port();
    engine.FAccounts.push_back(a);

    ASSERT_TRUE(engine.LoadHeaders());
    ASSERT_EQ(Subjects(engine), (std::vector<std::string>{"One", "Two", "Three", "Four", "Five"}))
        << dovecot.Log();

    // "Two" and "Four": numbers 2 and 4 of the load.
    EXPECT_FALSE(DeleteMarked(engine, {{0, 1}, {0, 3}}).Changed) << dovecot.Log();
    ASSERT_TRUE(MailboxHolds(dovecot, 3)) << dovecot.Log();

    // Number 1 still holds "One"; "Five", number 5 of the load, is found at number 3.
    mail::TVopMsg one;
    EXPECT_EQ(FetchMessage(engine, {0, 0}, one), TFetchResult::Fetched);
    EXPECT_EQ(one.Subject, "One");
    ASSERT_FALSE(one.Text.empty());
    EXPECT_EQ(one.Text[0], "Body of One.");
    mail::TVopMsg five;
    EXPECT_EQ(FetchMessage(engine, {0, 4}, five), TFetchResult::Fetched);
    EXPECT_EQ(five.Subject, "Five");

    // On the fresh numbers "Five" is number 3.
    ASSERT_TRUE(engine.LoadHeaders());
    EXPECT_EQ(Subjects(engine), (std::vector<std::string>{"One", "Three", "Five"}));
    EXPECT_EQ(FetchMessage(engine, {0, 2}, five), TFetchResult::Fetched);
    EXPECT_EQ(five.Subject, "Five");
    EXPECT_EQ(dovecot.MailboxFiles("alice").size(), 3u) << "fetching deletes nothing";
}

// Dovecot compares the password as UTF-8; the accounts file holds it in windows-1250.
TEST(ServerOpsIntegration, ACzechPasswordReachesDovecotAsUtf8) {
    std::string why;
    ASSERT_TRUE(testsupport::TDovecotServer::Available(&why)) << why;
    testsupport::TDovecotServer dovecot;
    dovecot.AddUser("alice", "Sn\xC4\x9B\xC5\xBE" "enka");
    dovecot.AddMessage("alice", Message("One"));
    dovecot.Start();

    TAccount a{};
    SetFieldText(a.Server, "127.0.0.1");
    SetFieldText(a.UserName, "alice");
    SetFieldText(a.Password, "Sn\xEC\x9E" "enka");
    a.Port = dovecot.Port();
    pop3::TVopPOP pop;
    std::string transcript;
    pop.OnSendTextToSocket = [&](void*, const std::string& line) { transcript += line; };
    ASSERT_EQ(OpenMailbox(pop, a), TOpenResult::Opened) << dovecot.Log();
    EXPECT_EQ(pop.MsgCount, 1);
    EXPECT_EQ(pop.AcceptedPasswordForm, pop3::TPasswordForm::Utf8);
    EXPECT_EQ(transcript.find("USER"), transcript.rfind("USER")) << "one login was enough";
    pop.Quit();
}
