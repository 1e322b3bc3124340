// The header load against a real POP3 server: blocked words, attachment flags, kept headers.
#include "engine/Engine.h"
#include "engine/ServerOps.h"

#include "tests/support/DovecotServer.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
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

// An active account of the server on 127.0.0.1 (checked every 5 minutes).
TAccount LocalAccount(const std::string& user, const std::string& password, std::uint16_t port) {
    TAccount a{};
    SetFieldText(a.Server, "127.0.0.1");
    SetFieldText(a.UserName, user);
    SetFieldText(a.Password, password);
    a.Active = 1;
    a.Interval = 5;
    a.Port = port;
    return a;
}

// A Dovecot whose UIDL is the message's uid (%u), so that a mailbox made anew gives its ids
// to other messages, started with two old messages for `user` (password "pw").
std::unique_ptr<testsupport::TDovecotServer> ServerThatGivesIdsAgain(const std::string& user) {
    testsupport::TDovecotOptions options;
    options.UidlFormat = "%u";
    auto dovecot = std::make_unique<testsupport::TDovecotServer>(options);
    dovecot->AddUser(user, "pw");
    dovecot->AddMessage(user, Message("old@x.cz", "Old one"));
    dovecot->AddMessage(user, Message("old@x.cz", "Old two"));
    dovecot->Start();
    return dovecot;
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
        // Compared as text: a Czech small letter matches its capital (windows-1250 bytes here).
        {"accented small letter against capital", {}, {{"\xE8" "au"}}, Message("a@b.cz", "\xC8" "AU lidi"), true, false},
        {"accented letter against the same letter", {}, {{"\xE8" "au"}}, Message("a@b.cz", "\xE8" "au lidi"), true, false},
        // 0xA9 is Š in ISO-8859-2 (© in windows-1250): the encoded word's charset decides.
        {"ISO-8859-2 encoded subject", {}, {{"\x9A" "koda"}}, Message("a@b.cz", "=?ISO-8859-2?Q?=A9KODA?= auto"), true, false},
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
    const TAccount good = LocalAccount("alice", "secret", dovecot.Port());
    TAccount wrong = good;
    SetFieldText(wrong.Password, "not-the-password");
    engine.FAccounts = {good, wrong};

    engine.cmCheck();
    // The mailbox is seen for the first time: what waits is no news, the refused login is trouble.
    EXPECT_EQ(engine.FTrayState, tsError);
    EXPECT_EQ(engine.PassNews().Waiting, 3);
    EXPECT_EQ(engine.FAccounts[0].MsgCount, 3);
    EXPECT_EQ(engine.FAccounts[0].Status, asNone);
    EXPECT_TRUE(engine.FAccounts[1].Error);
    EXPECT_EQ(engine.FAccounts[1].Status, asError);

    ASSERT_TRUE(engine.LoadHeaders());
    ASSERT_EQ(engine.FMsgHeaders.size(), 3u);
    EXPECT_EQ(engine.FMsgHeaders[2].Subject, "Three");
    EXPECT_EQ(engine.FTrayState, tsError) << "the refused login of the second account";
    EXPECT_EQ(engine.FAccounts[0].Status, asNone);
}

// 2000 messages: one at a time, pipelined, and from the kept headers after another client
// deleted some, each load must list what a load of today's exchanges lists.
TEST(HeaderLoadIntegration, PipelinedAndKeptHeadersListTheSameAsOneAtATime) {
    std::string why;
    ASSERT_TRUE(testsupport::TDovecotServer::Available(&why)) << why;
    constexpr int kCount = 2000;
    testsupport::TDovecotServer dovecot;
    dovecot.AddUser("many", "pw");
    for (int n = 1; n <= kCount; ++n) {
        const std::string subject = "Message " + std::to_string(n) + (n % 7 == 0 ? " FREE offer" : "");
        std::string m = Message("sender" + std::to_string(n) + "@x.cz", subject,
                                n % 5 == 0 ? "multipart/mixed; boundary=\"b\"" : "text/plain");
        m.append(std::size_t(n % 13) * 40, 'x'); // sizes differ
        dovecot.AddMessage("many", m);
    }
    dovecot.Start();

    TDrelvanEngine engine;
    TAccount a = LocalAccount("many", "pw", dovecot.Port());
    SetWords(a.BlockedSubjects, {{"free"}});
    engine.FAccounts.push_back(a);

    const auto load = [&](bool pipelining, bool keep) {
        if (!keep) engine.ForgetHeaders();
        engine.POP().UsePipelining = pipelining;
        EXPECT_TRUE(engine.LoadHeaders());
        EXPECT_FALSE(engine.FAccounts[0].Error) << FieldText(engine.FAccounts[0].ErrorText);
        return std::pair(engine.FMsgHeaders, engine.FAccounts[0].BlockedCount);
    };
    const auto same = [](const auto& x, const auto& y) {
        ASSERT_EQ(x.first.size(), y.first.size());
        EXPECT_EQ(x.second, y.second);
        for (std::size_t i = 0; i < x.first.size(); ++i) {
            const TMsgHeader& p = x.first[i];
            const TMsgHeader& q = y.first[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(std::tie(p.AccountIndex, p.MsgIndex, p.From, p.Subject, p.Date, p.Size,
                               p.HasAttachment, p.Blocked, p.UID, p.HeaderDigest),
                      std::tie(q.AccountIndex, q.MsgIndex, q.From, q.Subject, q.Date, q.Size,
                               q.HasAttachment, q.Blocked, q.UID, q.HeaderDigest));
        }
    };

    const auto sequential = load(false, false);
    ASSERT_EQ(sequential.first.size(), std::size_t(kCount));
    EXPECT_EQ(int(sequential.second), kCount / 7);
    EXPECT_FALSE(sequential.first.front().UID.empty());
    same(load(true, false), sequential);
    EXPECT_EQ(engine.CachedHeaderCount(), std::size_t(kCount));
    same(load(true, true), sequential);
    same(load(false, true), sequential);

    // Another client deletes messages 1, 1000 and 2000; the kept headers follow the mailbox.
    {
        pop3::TVopPOP other;
        other.Host = "127.0.0.1";
        other.Port = std::to_string(dovecot.Port());
        other.UserId = "many";
        other.UserPasswd = "pw";
        other.Connect();
        ASSERT_TRUE(other.Login());
        other.GetStat();
        for (std::uint16_t n : {1, 1000, 2000})
            other.DeleteMsg(n);
        ASSERT_TRUE(other.QuitConfirmed());
    }
    const auto kept = load(true, true);
    EXPECT_EQ(engine.CachedHeaderCount(), std::size_t(kCount - 3)) << "the deleted ones left";
    const auto fresh = load(false, false);
    ASSERT_EQ(fresh.first.size(), std::size_t(kCount - 3));
    EXPECT_EQ(fresh.first.front().Subject, "Message 2");
    same(kept, fresh);
}

// A mailbox made anew (a restore, a move) gives its new messages the ids of the old ones.
// A new message of another size is read and shown; one of the same size may still be shown
// from the kept header, but no deletion ever removes it in place of the one shown.
TEST(HeaderLoadIntegration, IdsGivenAgainToOtherMessagesNeverDeleteWhatWasNotShown) {
    std::string why;
    ASSERT_TRUE(testsupport::TDovecotServer::Available(&why)) << why;
    const auto server = ServerThatGivesIdsAgain("reuse");
    testsupport::TDovecotServer& dovecot = *server;

    TDrelvanEngine engine;
    engine.FAccounts.push_back(LocalAccount("reuse", "pw", dovecot.Port()));
    const auto subjects = [&] {
        EXPECT_TRUE(engine.LoadHeaders());
        EXPECT_FALSE(engine.FAccounts[0].Error) << FieldText(engine.FAccounts[0].ErrorText);
        std::vector<std::string> out;
        for (const TMsgHeader& h : engine.FMsgHeaders) out.push_back(h.Subject);
        return out;
    };
    ASSERT_EQ(subjects(), (std::vector<std::string>{"Old one", "Old two"}));
    const std::string firstId = engine.FMsgHeaders[0].UID;

    // Made anew with messages of other sizes under the same ids: they are what is shown.
    dovecot.RecreateMailbox("reuse");
    const std::string keep = dovecot.AddMessage("reuse", Message("new@x.cz", "New message one"));
    dovecot.AddMessage("reuse", Message("new@x.cz", "New message two"));
    ASSERT_EQ(subjects(), (std::vector<std::string>{"New message one", "New message two"})) << dovecot.Log();
    EXPECT_EQ(engine.FMsgHeaders[0].UID, firstId) << "the server gave the id again";
    const TDeleteMarkedOutcome deleted = DeleteMarked(engine, {TMsgRef{0, 1}});
    EXPECT_FALSE(deleted.Changed);
    EXPECT_TRUE(deleted.NotDeleted.empty());
    EXPECT_EQ(dovecot.MailboxFiles("reuse"), std::vector<std::string>{keep}) << "only what was shown";

    // Made anew once more with a message of the very same size: the kept header still shows
    // it, but neither deletion takes the other message for it.
    ASSERT_EQ(subjects(), (std::vector<std::string>{"New message one"}));
    dovecot.RecreateMailbox("reuse");
    const std::string other = dovecot.AddMessage("reuse", Message("new@x.cz", "Odd message one"));
    ASSERT_EQ(subjects().size(), 1u);
    EXPECT_TRUE(DeleteMarked(engine, {TMsgRef{0, 0}}).Changed);
    EXPECT_TRUE(DeleteMessage(engine, TMsgRef{0, 0}).Changed);
    EXPECT_EQ(dovecot.MailboxFiles("reuse"), std::vector<std::string>{other});
}

// One load reads every header fresh; then the mailbox is made anew and its ids (Dovecot's
// %u) go to messages the user never saw, of the same size and of another. Neither the
// deletion of the marked messages nor the message window's deletion removes them, and the
// message window opens none of them.
TEST(HeaderLoadIntegration, FreshRowsWhoseIdsWentToOtherMessagesDeleteNothingUnseen) {
    std::string why;
    ASSERT_TRUE(testsupport::TDovecotServer::Available(&why)) << why;
    const auto server = ServerThatGivesIdsAgain("fresh");
    testsupport::TDovecotServer& dovecot = *server;

    TDrelvanEngine engine;
    engine.FAccounts.push_back(LocalAccount("fresh", "pw", dovecot.Port()));
    ASSERT_TRUE(engine.LoadHeaders());
    ASSERT_EQ(engine.FMsgHeaders.size(), 2u) << FieldText(engine.FAccounts[0].ErrorText);
    ASSERT_FALSE(engine.FMsgHeaders[0].FromCache);
    const std::vector<std::string> ids = {engine.FMsgHeaders[0].UID, engine.FMsgHeaders[1].UID};

    dovecot.RecreateMailbox("fresh");
    dovecot.AddMessage("fresh", Message("old@x.cz", "New one"));         // the same size
    dovecot.AddMessage("fresh", Message("old@x.cz", "A longer new two")); // another size
    const std::vector<std::string> unseen = dovecot.MailboxFiles("fresh");

    const TDeleteMarkedOutcome marked = DeleteMarked(engine, {TMsgRef{0, 0}, TMsgRef{0, 1}});
    EXPECT_EQ(marked.Gone.size(), 2u);
    EXPECT_TRUE(marked.NotDeleted.empty());
    EXPECT_TRUE(DeleteMessage(engine, TMsgRef{0, 0}).Changed);
    EXPECT_TRUE(DeleteMessage(engine, TMsgRef{0, 1}).Changed);
    mail::TVopMsg msg;
    EXPECT_EQ(FetchMessage(engine, TMsgRef{0, 0}, msg), TFetchResult::Changed);
    EXPECT_EQ(dovecot.MailboxFiles("fresh"), unseen) << dovecot.Log();

    // The server did give the old ids to the new messages.
    ASSERT_TRUE(engine.LoadHeaders());
    ASSERT_EQ(engine.FMsgHeaders.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{engine.FMsgHeaders[0].UID, engine.FMsgHeaders[1].UID}), ids);
}
