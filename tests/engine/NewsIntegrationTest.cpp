// What a check pass announces as news, over several checks of a real POP3 server.
#include "engine/Engine.h"
#include "engine/Prefs.h"
#include "engine/Settings.h"

#include "platform/PrefStoreDouble.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace engine;

namespace {

// Initialising this namespace-scope constant makes the call at program start; nothing below reads
// the pointer itself.
const auto* const QtEnvironment =
    testsupport::AddQtEnvironment<QCoreApplication>("test_NewsIntegrationTest");

// Records the tray states a pass enters and what its reaction sees.
class TTestEngine : public TDrelvanEngine {
public:
    // Pairs of tray state and count in the order entered. Check() empties the list before its
    // pass, so afterwards it tells of the latest pass alone.
    std::vector<std::pair<std::uint8_t, int>> States;
    // Check() does not clear this one, so it grows over the whole life of an engine and a test can
    // compare the reactions to several passes at once.
    std::vector<std::uint8_t> Reactions;

protected:
    void ShowTrayState(std::uint8_t state, int count) override { States.emplace_back(state, count); }
    // Takes the tray state at the moment of the call, so an entry shows what the pass had settled
    // on when it asked for the reaction.
    void ReactToPass() override { Reactions.push_back(FTrayState); }
};

// The preferences a test runs with; the process-wide ones are put back afterwards.
class TPrefsScope {
public:
    // FSaved copies the global before the body changes it. One field is set here; the others keep
    // the values they had.
    explicit TPrefsScope(bool countRule) : FSaved(Settings) { Settings.ReportCountChanges = countRule; }
    // Puts the whole structure back, so whatever a test assigned later or read in with ReadPrefs
    // is undone too, also when an ASSERT leaves the test early.
    ~TPrefsScope() { Settings = FSaved; }
    TPrefsScope(const TPrefsScope&) = delete;
    TPrefsScope& operator=(const TPrefsScope&) = delete;

private:
    TSettings FSaved;
};

// Builds the raw text as it goes over the wire, with CRLF line ends and a blank line before the
// body. The sender and subject go in as given, so text outside ASCII has to come already encoded.
std::string Message(const std::string& from, const std::string& subject) {
    return "From: " + from + "\r\nSubject: " + subject +
           "\r\nDate: Tue, 2 Jan 2024 09:30:00 +0100\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody.\r\n";
}

TAccount LocalAccount(const std::string& user, std::uint16_t port, bool active = true) {
    TAccount a{};
    SetFieldText(a.Server, "127.0.0.1");
    SetFieldText(a.UserName, user);
    SetFieldText(a.Password, "secret");
    a.Active = active;
    // In minutes: the last test expects a timer of 10 * 60 * 1000 = 600000 ms from it.
    a.Interval = 10;
    a.Port = port;
    return a;
}

// Deletes messages as another client (a phone, webmail) would, in one session.
void DeleteElsewhere(const testsupport::TDovecotServer& dovecot, const std::string& user,
                     const std::vector<std::uint16_t>& numbers) {
    pop3::TVopPOP pop;
    pop.Host = "127.0.0.1";
    pop.Port = std::to_string(dovecot.Port());
    pop.UserId = user;
    pop.UserPasswd = "secret";
    pop.Connect();
    // A failed ASSERT leaves this helper but not the calling test, which goes on with the messages
    // still in place.
    ASSERT_TRUE(pop.Connected);
    ASSERT_TRUE(pop.Login());
    // POP3 numbers stay fixed within a session, so {1, 2, 3} means the first three messages even
    // after 1 has been marked.
    for (const std::uint16_t n : numbers)
        pop.DeleteMsg(n);
    // A POP3 server removes marked messages only at QUIT. Without its confirmation the next check
    // could still count them.
    ASSERT_TRUE(pop.QuitConfirmed());
}

struct TOutcome {
    std::uint8_t tray;
    int fresh;   // PassNews().New
    int waiting; // PassNews().Waiting
};

// One pass by hand; what it announced.
TOutcome Check(TTestEngine& engine) {
    // Lets States.back() be read afterwards as the last state of this pass.
    engine.States.clear();
    engine.cmCheck();
    return {engine.FTrayState, engine.PassNews().New, engine.PassNews().Waiting};
}

// EXPECT rather than ASSERT, so one wrong value does not hide the other two. Failures point at
// these lines, and the SCOPED_TRACE of the caller tells the step.
void ExpectOutcome(const TOutcome& got, std::uint8_t tray, int fresh, int waiting) {
    EXPECT_EQ(got.tray, tray);
    EXPECT_EQ(got.fresh, fresh);
    EXPECT_EQ(got.waiting, waiting);
}

class NewsIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A failure here keeps the test body from running and prints the reason found.
        ASSERT_TRUE(testsupport::TDovecotServer::Available(&why)) << why;
        Dovecot.AddUser("alice", "secret");
        // These five are the baseline from which the counts in the tests are reckoned.
        for (int i = 1; i <= 5; ++i)
            Dovecot.AddMessage("alice", Message("old" + std::to_string(i) + "@example.cz", "Old " + std::to_string(i)));
        Dovecot.Start();
    }

    // An engine as a new start of the program makes it, on the same profile.
    std::unique_ptr<TTestEngine> Start(std::vector<TAccount> accounts) {
        auto engine = std::make_unique<TTestEngine>();
        // Engines started in one test share this path while their accounts come from the argument,
        // so a second Start() begins with blank account fields on the same profile.
        engine->FAccountsFile = Dir.filePath("drelvan.dlv").toStdString();
        engine->FAccounts = std::move(accounts);
        return engine;
    }

    testsupport::TDovecotServer Dovecot;
    QTemporaryDir Dir;
};

} // namespace

// The blocks build on each other and cannot be reordered: the mailbox holds 5 messages, then 6, 5,
// 5 again, and 6 after it is made anew.
TEST_F(NewsIntegration, OnlyWhatReallyArrivedIsNews) {
    const TPrefsScope prefs(false);
    auto engine = Start({LocalAccount("alice", Dovecot.Port())});

    SCOPED_TRACE("first sight: taken in silently, what waits is told once");
    ExpectOutcome(Check(*engine), tsIdle, 0, 5);
    EXPECT_EQ(engine->FAccounts[0].MsgCount, 5);
    // The same five messages wait, but they were told by the first pass, so Waiting is 0 now.
    ExpectOutcome(Check(*engine), tsIdle, 0, 0);

    {
        SCOPED_TRACE("one arrival: news of one, with its sender and subject");
        // Both headers hold encoded words, which must be decoded for the news: =C3=A1 is the UTF-8
        // of "á" and the underscore stands for a space.
        Dovecot.AddMessage("alice", Message("=?UTF-8?Q?Jana_Nov=C3=A1kov=C3=A1?= <jana@example.cz>", "=?UTF-8?Q?Sch=C5=AFzka?="));
        ExpectOutcome(Check(*engine), tsNewMail, 1, 0);
        EXPECT_EQ(engine->States.back(), std::make_pair(std::uint8_t(tsNewMail), 1));
        ASSERT_EQ(engine->PassNews().Messages.size(), 1u);
        EXPECT_EQ(engine->PassNews().Messages[0].AccountIndex, 0u);
        EXPECT_EQ(engine->PassNews().Messages[0].From, "Jana Nováková <jana@example.cz>");
        EXPECT_EQ(engine->PassNews().Messages[0].Subject, "Schůzka");
        ASSERT_NE(engine->NewsOf(engine->FAccounts[0]), nullptr);
        // PassNews() tells of one pass, while Unseen() adds up over passes until MarkNewsSeen().
        EXPECT_EQ(engine->NewsOf(engine->FAccounts[0])->Unseen(), 1);
        EXPECT_EQ(engine->FAccounts[0].MsgCount, 6);
    }
    {
        SCOPED_TRACE("a deletion elsewhere is no news");
        DeleteElsewhere(Dovecot, "alice", {1});
        ExpectOutcome(Check(*engine), tsIdle, 0, 0);
        EXPECT_EQ(engine->FAccounts[0].MsgCount, 5);
        EXPECT_EQ(engine->NewsOf(engine->FAccounts[0])->Unseen(), 1) << "still not looked at";
    }
    {
        SCOPED_TRACE("an arrival with a deletion is news of one");
        Dovecot.AddMessage("alice", Message("petr@example.cz", "Faktura"));
        // One in and one out leave the count at 5, so comparing counts would miss the arrival; the
        // messages themselves have to be told apart.
        DeleteElsewhere(Dovecot, "alice", {2});
        ExpectOutcome(Check(*engine), tsNewMail, 1, 0);
        ASSERT_EQ(engine->PassNews().Messages.size(), 1u);
        EXPECT_EQ(engine->PassNews().Messages[0].Subject, "Faktura");
        // One from the earlier arrival and one from this, as nothing has been marked seen yet.
        EXPECT_EQ(engine->NewsOf(engine->FAccounts[0])->Unseen(), 2);
        engine->MarkNewsSeen();
        EXPECT_EQ(engine->NewsOf(engine->FAccounts[0])->Unseen(), 0);
    }
    {
        SCOPED_TRACE("a restart of the program announces nothing old");
        // The fresh account carries no count or status, so what was known before can come only
        // from what the profile kept.
        engine = Start({LocalAccount("alice", Dovecot.Port())});
        ExpectOutcome(Check(*engine), tsIdle, 0, 0);
        EXPECT_EQ(engine->Reactions.back(), tsIdle);
    }
    {
        SCOPED_TRACE("every id changed at once (the mailbox made anew): a silent new baseline");
        Dovecot.RecreateMailbox("alice");
        // Made within the same second, the new mailbox may count its ids as the old one did:
        // the first numbers are used up, so that no old id comes back.
        for (int i = 1; i <= 8; ++i)
            Dovecot.AddMessage("alice", Message("filler@example.cz", "Filler"));
        DeleteElsewhere(Dovecot, "alice", {1, 2, 3, 4, 5, 6, 7, 8});
        for (int i = 1; i <= 6; ++i)
            Dovecot.AddMessage("alice", Message("moved@example.cz", "Moved " + std::to_string(i)));
        // None of the six ids is known, so they are treated as at first sight: nothing new, six
        // waiting.
        ExpectOutcome(Check(*engine), tsIdle, 0, 6);
        ExpectOutcome(Check(*engine), tsIdle, 0, 0);
    }
}

TEST_F(NewsIntegration, AnOlderPreferencesFileKeepsTheCountRule) {
    // Written before the choice existed: the count rule of that time holds.
    platform::TPrefStoreDouble store;
    store.Put(QStringLiteral("Main"), QStringLiteral("CheckAtStartup"), false);
    store.Put(QStringLiteral("Main"), QStringLiteral("ShowBalloons"), true);
    // Starts from the exact rule, so that the true asserted below must come from ReadPrefs. The
    // scope also takes back what ReadPrefs puts into the global.
    const TPrefsScope prefs(false);
    ReadPrefs(store, Settings);
    ASSERT_TRUE(Settings.ReportCountChanges);

    auto engine = Start({LocalAccount("alice", Dovecot.Port())});
    // The count goes from 0 to 5, and this rule announces the whole count as new.
    ExpectOutcome(Check(*engine), tsNewMail, 5, 0);
    ExpectOutcome(Check(*engine), tsIdle, 0, 0);
    DeleteElsewhere(Dovecot, "alice", {1});
    // The number told is the new total of 4, not the difference of 1.
    ExpectOutcome(Check(*engine), tsNewMail, 4, 0); // a changed count is news by this rule

    SCOPED_TRACE("switching between the rules never tells an arrival twice");
    Settings.ReportCountChanges = false;
    // Going back to the exact rule takes the four in as a baseline: they count as waiting, not as
    // new.
    ExpectOutcome(Check(*engine), tsIdle, 0, 4);
    Settings.ReportCountChanges = true;
    Dovecot.AddMessage("alice", Message("new@example.cz", "Told by the count"));
    // Four and one make the total of 5, though a single message came.
    ExpectOutcome(Check(*engine), tsNewMail, 5, 0);
    Settings.ReportCountChanges = false;
    ExpectOutcome(Check(*engine), tsIdle, 0, 5);
}

TEST_F(NewsIntegration, AnUncheckedAccountNeverAnnouncesItsOldOutcome) {
    const TPrefsScope prefs(false);
    // Inactive, so the passes below must leave it alone and its planted outcome must not reach the
    // tray.
    TAccount oldNews = LocalAccount("nobody", 1, false);
    oldNews.Status = asNewMail;
    oldNews.MsgCount = 3;
    oldNews.LastCheck = 45000.5;
    TAccount oldError = LocalAccount("nobody2", 1, false);
    oldError.Status = asError;
    oldError.Error = 1;
    SetFieldText(oldError.ErrorText, "-ERR old trouble");
    auto engine = Start({oldNews, oldError, LocalAccount("alice", Dovecot.Port())});
    ExpectOutcome(Check(*engine), tsIdle, 0, 5);
    ExpectOutcome(Check(*engine), tsIdle, 0, 0);
    // Covers the second pass, since Check() cleared the states of the first. The cast makes the
    // state print as a number and not as a character.
    for (const auto& [state, count] : engine->States)
        EXPECT_TRUE(state == tsChecking || state == tsIdle) << "entered " << int(state);
    // One idle reaction for each of the two passes.
    EXPECT_EQ(engine->Reactions, (std::vector<std::uint8_t>{tsIdle, tsIdle}));
    EXPECT_FALSE(engine->FWasError);
    EXPECT_EQ(engine->TimerInterval(), 600000u) << "no 5-minute trouble cycle";
    // The old outcomes stay for the status window, with their time.
    EXPECT_EQ(engine->FAccounts[0].Status, asNewMail);
    // An exact comparison works because 45000.5 has an exact binary value and nothing should have
    // written to the field.
    EXPECT_EQ(engine->FAccounts[0].LastCheck, 45000.5);
    EXPECT_EQ(engine->FAccounts[1].Status, asError);
    EXPECT_EQ(FieldText(engine->FAccounts[1].ErrorText), "-ERR old trouble");
}
