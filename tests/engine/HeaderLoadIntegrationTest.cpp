// The header load against a real POP3 server: blocked words and attachment flags.
#include "engine/Engine.h"

#include "tests/support/DovecotServer.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <vector>

using namespace engine;

namespace {

const auto* const QtEnvironment =
    testsupport::AddQtEnvironment<QCoreApplication>("test_HeaderLoadIntegrationTest");

struct TWord {
    std::string text;
    bool enabled = true;
};

std::string Message(const std::string& from, const std::string& subject,
                    const std::string& contentType = "text/plain; charset=us-ascii") {
    std::string m;
    if (!from.empty())
        m += "From: " + from + "\r\n";
    if (!subject.empty())
        m += "Subject: " + subject + "\r\n";
    m += "Date: Tue, 2 Jan 2024 09:30:00 +0100\r\n";
    m += "Content-Type: " + contentType + "\r\n\r\nBody line.\r\n";
    return m;
}

void SetWords(TBlockedWord (&list)[BlockedWordCount], const std::vector<TWord>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        ASSERT_TRUE(SetWordText(list[i], words[i].text));
        list[i].Enabled = words[i].enabled;
    }
}

} // namespace

TEST(HeaderLoadIntegration, BlockedWordsAndAttachments) {
    std::string why;
    ASSERT_TRUE(testsupport::TDovecotServer::Available(&why)) << why;

    struct Case {
        const char* name;
        std::vector<TWord> senders;
        std::vector<TWord> subjects;
        std::string message;
        bool blocked;
        bool attachment;
    };
    const std::string mixed = "multipart/mixed; boundary=\"b1\"";
    const Case cases[] = {
        {"sender word in any case", {{"king@spam"}}, {}, Message("Spam King <KING@SPAM.example>", "Hello"), true, false},
        {"subject word in any case", {}, {{"Free Money"}}, Message("a@b.cz", "FREE MONEY inside"), true, false},
        {"sender and subject both match: counted once",
         {{"spam"}}, {{"offer"}}, Message("spam@x.cz", "Great offer"), true, false},
        {"no word matches", {{"spam"}}, {{"offer"}}, Message("friend@x.cz", "Lunch"), false, false},
        {"a disabled word blocks nothing", {{"friend", false}}, {}, Message("friend@x.cz", "Hi"), false, false},
        {"a later enabled word still counts", {{"friend", false}, {"x.cz"}}, {}, Message("friend@x.cz", "Hi"), true, false},
        {"the list ends at the first empty entry", {{"nomatch"}, {""}, {"friend"}}, {}, Message("friend@x.cz", "Hi"), false, false},
        {"words keep their blanks", {}, {{"free money"}}, Message("a@b.cz", "free-money now"), false, false},
        // Accented letters are not upper-cased: a small letter does not match its capital.
        {"accented small letter against capital", {}, {{"\xE8" "au"}}, Message("a@b.cz", "\xC8" "AU lidi"), false, false},
        {"accented letter against the same letter", {}, {{"\xE8" "au"}}, Message("a@b.cz", "\xE8" "au lidi"), true, false},
        {"an empty subject matches nothing", {}, {{"x"}}, Message("a@b.cz", ""), false, false},
        {"multipart/mixed has an attachment", {}, {}, Message("a@b.cz", "Files", mixed), false, true},
        {"multipart/alternative has none", {}, {}, Message("a@b.cz", "Alt", "multipart/alternative; boundary=b2"), false, false},
    };

    testsupport::TDovecotServer dovecot;
    TDrelvanEngine engine;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string user = "user" + std::to_string(i);
        dovecot.AddUser(user, "pw" + std::to_string(i));
        dovecot.AddMessage(user, cases[i].message);
        dovecot.AddMessage(user, Message("plain@sender.cz", "Nothing to see")); // never blocked
        TAccount a{};
        SetFieldText(a.Server, "127.0.0.1");
        SetFieldText(a.UserName, user);
        SetFieldText(a.Password, "pw" + std::to_string(i));
        a.Active = 1;
        a.Interval = 5;
        SetWords(a.BlockedSenders, cases[i].senders);
        SetWords(a.BlockedSubjects, cases[i].subjects);
        engine.FAccounts.push_back(a);
    }
    dovecot.Start();
    for (TAccount& a : engine.FAccounts)
        a.Port = dovecot.Port();

    engine.FTicks = 0;
    ASSERT_TRUE(engine.LoadHeaders());
    ASSERT_EQ(engine.FMsgHeaders.size(), 2 * std::size(cases)) << dovecot.Log();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const TAccount& a = engine.FAccounts[i];
        EXPECT_FALSE(a.Error) << FieldText(a.ErrorText);
        EXPECT_TRUE(a.Checked);
        EXPECT_EQ(a.MsgCount, 2);
        EXPECT_EQ(a.BlockedCount, c.blocked ? 1 : 0);
        const TMsgHeader& first = engine.FMsgHeaders[2 * i];
        const TMsgHeader& second = engine.FMsgHeaders[2 * i + 1];
        EXPECT_EQ(first.AccountIndex, int(i));
        EXPECT_EQ(first.MsgIndex, 0);
        EXPECT_EQ(second.MsgIndex, 1);
        EXPECT_EQ(first.Blocked, c.blocked);
        EXPECT_EQ(first.HasAttachment, c.attachment);
        EXPECT_FALSE(second.Blocked);
        EXPECT_EQ(first.Date, "Tue, 2 Jan 2024 09:30:00 +0100");
        EXPECT_GT(first.Size, 0);
    }
    EXPECT_NE(engine.FTrayState, tsError);
}

TEST(HeaderLoadIntegration, PassThenLoadWithFailingAccount) {
    std::string why;
    ASSERT_TRUE(testsupport::TDovecotServer::Available(&why)) << why;
    testsupport::TDovecotServer dovecot;
    dovecot.AddUser("alice", "secret");
    dovecot.AddMessage("alice", Message("bob@x.cz", "One"));
    dovecot.AddMessage("alice", Message("bob@x.cz", "Two"));
    dovecot.AddMessage("alice", Message("bob@x.cz", "Three"));
    dovecot.Start();

    TDrelvanEngine engine;
    TAccount good{};
    SetFieldText(good.Server, "127.0.0.1");
    SetFieldText(good.UserName, "alice");
    SetFieldText(good.Password, "secret");
    good.Active = 1;
    good.Interval = 5;
    good.Port = dovecot.Port();
    TAccount wrong = good;
    SetFieldText(wrong.Password, "not-the-password");
    engine.FAccounts = {good, wrong};

    engine.cmCheck();
    EXPECT_EQ(engine.FTrayState, tsNewMail);
    EXPECT_EQ(engine.FAccounts[0].MsgCount, 3);
    EXPECT_EQ(engine.FAccounts[0].Status, asNewMail);
    EXPECT_TRUE(engine.FAccounts[1].Error);
    EXPECT_EQ(engine.FAccounts[1].Status, asError);

    ASSERT_TRUE(engine.LoadHeaders());
    ASSERT_EQ(engine.FMsgHeaders.size(), 3u);
    EXPECT_EQ(engine.FMsgHeaders[2].Subject, "Three");
    EXPECT_EQ(engine.FTrayState, tsError) << "the refused login of the second account";
    EXPECT_EQ(engine.FAccounts[0].Status, asNewMail);
}
