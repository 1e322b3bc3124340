/*
 * Drives the mail engine and its POP3 client against a scripted transport, with the client's lines
 * and the server's answers laid down before the call that uses them. Tests put accounts straight
 * into the engine, start a pass or a header load, and then read the account records, the tray
 * state, the headers and the bytes sent. Sessions have to be queued in the order in which the
 * engine visits the accounts. A recording subclass takes the calls meant for the window, and hooks
 * in the transport let a test act in the middle of a session. The news rule lives in a global
 * setting that the tests share, so a test that changes it has to put it back.
 */
#include "engine/Engine.h"
#include "engine/ServerOps.h"
#include "engine/Settings.h"
#include "mail/VopMsg.h"

#include "tests/support/FakeTransport.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace engine;
using testsupport::TFakeTransport;

namespace {

// The engine's timers need an application object.
const auto* const QtEnvironment =
    testsupport::AddQtEnvironment<QCoreApplication>("test_EngineTest");

// These passes follow the count rule (a preferences file written before exact news); the
// tests of exact news choose it for themselves.
class TCountRuleEnvironment : public ::testing::Environment {
public:
    // Settings is one object for the whole program. GoogleTest calls this once before the first
    // test, so the count rule holds wherever a test does not switch it off.
    void SetUp() override { Settings.ReportCountChanges = true; }
};
// GoogleTest owns the environment from here on and deletes it itself; the pointer exists so that
// the registration happens during static initialisation.
const auto* const CountRule = ::testing::AddGlobalTestEnvironment(new TCountRuleEnvironment);

// Records what the window would show and do.
class TTestEngine : public TDrelvanEngine {
public:
    using TDrelvanEngine::TDrelvanEngine;
    // The states in the order they were shown, each with its count. Tests clear the list before a
    // pass when they need to see what that pass showed first and last.
    std::vector<std::pair<std::uint8_t, int>> States;
    int Detached = 0;
    int Attached = 0;
    // One entry is added per reaction, so the size also tells how many passes have run.
    std::vector<bool> WasErrorAtReaction;
    std::function<void()> OnReact;

protected:
    void ShowTrayState(std::uint8_t state, int count) override { States.emplace_back(state, count); }
    // The value is recorded before the callback runs, so nothing done in the callback can alter
    // it. FWasError still describes the pass before this one at that moment; the engine updates it
    // after the reaction.
    void ReactToPass() override {
        WasErrorAtReaction.push_back(FWasError);
        if (OnReact)
            OnReact();
    }
    void DetachTray() override { ++Detached; }
    void AttachTray() override { ++Attached; }
};

// A fixed time makes LastCheck an exact value: noon on 2 January 2024 is 45293.5 days.
const QDateTime FixedNow(QDate(2024, 1, 2), QTime(12, 0));

// The password is always "pw-" plus the user name. Script builds the expected login from the same
// rule, so the two must change together. Fields not set here keep the defaults of an empty record.
TAccount Account(const std::string& server, const std::string& user, bool active = true,
                 std::uint16_t interval = 5) {
    TAccount a{};
    SetFieldText(a.Server, server);
    SetFieldText(a.UserName, user);
    SetFieldText(a.Password, "pw-" + user);
    a.Active = active;
    a.Interval = interval;
    a.Port = 110;
    return a;
}

// How a server treats one account's turn in a pass.
enum class Srv { Count, RefuseLast, RefuseOpen, ErrGreeting, RefuseUser, RefusePass, RefuseStat, CloseAtStat, DropAtStat, NotContacted };

// Queues the whole session of one account, up to the point where the chosen server behaviour ends
// it. Calls for several accounts must follow their order in the list. The count matters just for
// the two behaviours that answer STAT with a number.
void Script(TFakeTransport& fake, const std::string& user, Srv server, int count) {
    const std::string pw = "pw-" + user;
    switch (server) {
    case Srv::Count:
        fake.Greeting().Login(user, pw).Stat(count).Last(0).Quit();
        break;
    case Srv::RefuseLast: // RFC 1939 has no LAST
        fake.Greeting().Login(user, pw).Stat(count).ExpectClient("LAST\r\n").Server("-ERR unknown command\r\n").Quit();
        break;
    case Srv::RefuseOpen:
        fake.RefuseOpen();
        break;
    case Srv::ErrGreeting:
        fake.AcceptOpen().Server("-ERR too busy\r\n").Quit();
        break;
    // No QUIT is queued after a refused USER, PASS or STAT: the session ends with the refusal. A
    // greeting of -ERR, by contrast, is still followed by QUIT.
    case Srv::RefuseUser:
        fake.Greeting().Capa().ExpectClient("USER " + user + "\r\n").Server("-ERR unknown\r\n");
        break;
    case Srv::RefusePass:
        fake.Greeting().Capa().ExpectClient("USER " + user + "\r\n").Server("+OK\r\n");
        fake.ExpectClient("PASS " + pw + "\r\n").Server("-ERR wrong\r\n");
        break;
    case Srv::RefuseStat:
        fake.Greeting().Login(user, pw).ExpectClient("STAT\r\n").Server("-ERR locked\r\n");
        break;
    // The server ends the connection in an orderly way here, while the next case makes the receive
    // call itself fail. Both have to count as trouble, but they reach the client by different
    // routes.
    case Srv::CloseAtStat:
        fake.Greeting().Login(user, pw).ExpectClient("STAT\r\n").ServerClose();
        break;
    case Srv::DropAtStat:
        fake.Greeting().Login(user, pw).ExpectClient("STAT\r\n").FailReceive();
        break;
    // Nothing is queued, so an account that should be left alone has no dialogue to run if the
    // engine visits it by mistake.
    case Srv::NotContacted:
        break;
    }
}

// Runs the event loop until the condition holds or five seconds have passed. A check held back by
// the engine starts from the event loop, so a test that waited without it would never see that
// check. The condition is asked once more at the end, so that one fulfilled by the last events
// still counts.
template <typename Pred>
bool WaitFor(Pred done) {
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

class EngineTest : public ::testing::Test {
protected:
    // The client inside the engine talks through the fake's transport, and the accounts file lies
    // in a folder of this test alone. Members are destroyed in reverse order, so the engine is
    // gone before the script is checked.
    EngineTest() : Engine(std::make_unique<pop3::TVopPOP>(Fake.MakeTransport())) {
        Engine.SetClock([] { return FixedNow; });
        Engine.FAccountsFile = Dir.filePath("drelvan.dlv").toStdString();
    }
    TFakeTransport Fake; // declared first: it checks its script when the test ends
    QTemporaryDir Dir;
    TTestEngine Engine;
};

} // namespace

// ---- the due rule and the timer ---------------------------------------------------------

TEST(DueRule, Table) {
    struct Case {
        const char* name;
        bool active;
        std::uint16_t interval;
        std::uint64_t previous; // scheduled time before the step
        std::uint64_t ticks;    // after it
        bool due;
    };
    // On the timer an account is due when a multiple of its interval lies after the previous time
    // and no later than the new one. For 15 minutes, the step from 20 to 30 ends on 30 and is due,
    // while the step from 30 to 40 starts there and is not. An interval of 3 minutes passes its
    // first multiple, 180000 ms, within the step from 0 to 300000. The longest interval is 65535 *
    // 60000 = 3932100000 ms; twice that no longer fits in 32 bits.
    const Case cases[] = {
        {"inactive is never due", false, 5, 0, 0, false},
        {"check by hand: every active account", true, 15, 0, 0, true},
        {"no interval: due at a check by hand", true, 0, 0, 0, true},
        {"no interval: never due on the timer", true, 0, 0, 300000, false},
        {"15 minutes, step 0 to 10", true, 15, 0, 600000, false},
        {"15 minutes, step 10 to 20 passes 15", true, 15, 600000, 1200000, true},
        {"15 minutes, step 20 to 30 ends on 30", true, 15, 1200000, 1800000, true},
        {"15 minutes, step 30 to 40", true, 15, 1800000, 2400000, false},
        {"3 minutes on the 5-minute error timer, 0 to 5", true, 3, 0, 300000, true},
        {"10 minutes off the grid after an error, 45 to 55", true, 10, 2700000, 3300000, true},
        {"10 minutes off the grid after an error, 55 to 65", true, 10, 3300000, 3900000, true},
        {"a step that passes two multiples still checks once", true, 1, 0, 300000, true},
        {"longest interval, once", true, 65535, 3932040000ull, 3932100000ull, true},
        {"longest interval, twice", true, 65535, 7864140000ull, 7864200000ull, true},
        {"longest interval, a minute early", true, 65535, 3931980000ull, 3932040000ull, false},
    };
    for (const Case& c : cases) {
        TAccount a = Account("s", "u", c.active, c.interval);
        EXPECT_EQ(IsDue(a, c.previous, c.ticks), c.due) << c.name;
    }
}

TEST(UpdateTimer, Table) {
    // The timer takes the shortest interval above 0 among the active accounts: 5 and 15 minutes
    // give 300000 ms. While the tray shows trouble the step is 5 minutes instead, longer than
    // asked for a 1-minute account and shorter for a 60-minute one, but still none without a
    // scheduled account.
    struct Case {
        const char* name;
        std::vector<std::pair<bool, std::uint16_t>> accounts; // active, interval
        std::uint8_t trayBefore;
        std::uint64_t interval; // 0: stopped
    };
    const Case cases[] = {
        {"no accounts", {}, tsIdle, 0},
        {"only intervals of 0", {{true, 0}, {true, 0}}, tsIdle, 0},
        {"5 and 15 minutes", {{true, 5}, {true, 15}}, tsIdle, 300000},
        {"order does not matter", {{true, 15}, {true, 5}}, tsNewMail, 300000},
        {"an interval of 0 is skipped", {{true, 10}, {true, 0}}, tsIdle, 600000},
        {"inactive accounts are skipped", {{false, 1}, {true, 10}}, tsIdle, 600000},
        {"only inactive accounts", {{false, 1}}, tsIdle, 0},
        {"trouble retries every 5 minutes", {{true, 60}}, tsError, 300000},
        {"trouble retries every 5 minutes, also for 1-minute accounts", {{true, 1}}, tsError, 300000},
        {"trouble without a scheduled account stops, and stays shown", {{false, 5}}, tsError, 0},
        {"news without a scheduled account stays shown", {{true, 0}}, tsNewMail, 0},
        {"longest interval does not overflow", {{true, 65535}}, tsIdle, 3932100000ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTestEngine engine;
        for (auto [active, interval] : c.accounts)
            engine.FAccounts.push_back(Account("s", "u", active, interval));
        engine.FTrayState = c.trayBefore;
        // A value other than 0 makes the difference visible: stopping the timer resets the
        // scheduled time, while setting a new interval leaves it as it was.
        engine.FTicks = 1200000;
        engine.UpdateTimer();
        EXPECT_EQ(engine.TimerInterval(), c.interval);
        EXPECT_EQ(engine.TimerEnabled(), c.interval != 0);
        // Inactive only where nothing is scheduled and nothing waits to be seen.
        const bool shown = c.trayBefore == tsNewMail || c.trayBefore == tsError;
        // The inactive icon must not cover news or trouble that the user has not seen yet, so a
        // stopped timer changes the tray state just where nothing of the kind is shown.
        EXPECT_EQ(engine.FTrayState, c.interval == 0 && !shown ? std::uint8_t(tsInactive) : c.trayBefore);
        EXPECT_EQ(engine.FTicks, c.interval == 0 ? 0u : 1200000u);
    }
}

TEST_F(EngineTest, FifteenMinuteAccountIsCheckedAtEveryThirdEvent) {
    Engine.FAccounts = {Account("a.cz", "five", true, 5), Account("b.cz", "fifteen", true, 15)};
    Engine.UpdateTimer();
    ASSERT_EQ(Engine.TimerInterval(), 300000u);
    // The sessions are queued ahead for all three events. In the third one the 5-minute account
    // comes first because it stands first in the list.
    for (int event = 1; event <= 3; ++event) {
        Script(Fake, "five", Srv::Count, 0);
        if (event == 3)
            Script(Fake, "fifteen", Srv::Count, 0);
    }
    for (int event = 1; event <= 3; ++event) {
        Engine.TimerTimer();
        // The scheduled time moves by one timer interval per event: 300000, 600000, 900000. The
        // last value is the first multiple of 15 minutes, so the second account is checked there
        // and not before.
        EXPECT_EQ(Engine.FTicks, std::uint64_t(event) * 300000u);
        EXPECT_EQ(bool(Engine.FAccounts[1].Checked), event == 3);
    }
    EXPECT_TRUE(Fake.Done());
}

TEST_F(EngineTest, LongIntervalRunsInStepsAndKeepsItsLength) {
    Engine.FAccounts = {Account("a.cz", "slow", true, 65535)};
    Engine.UpdateTimer();
    // This is more than a signed 32-bit count of milliseconds can hold (2147483647), so the wait
    // has to be made up of shorter steps.
    ASSERT_EQ(Engine.TimerInterval(), 3932100000u);
    Script(Fake, "slow", Srv::Count, 0);
    // 3932100000 ms are 45.5 steps of a day: the pass comes with the 46th expiry.
    const int steps = int((3932100000u + MaxTimerStep - 1) / MaxTimerStep);
    for (int i = 1; i < steps; ++i)
        Engine.TimerStep();
    // The steps in between leave the scheduled time alone. It moves by the whole interval at the
    // last one, so IsDue never sees a part of an interval.
    EXPECT_EQ(Engine.FTicks, 0u);
    Engine.TimerStep();
    EXPECT_EQ(Engine.FTicks, 3932100000u);
    EXPECT_TRUE(Engine.FAccounts[0].Checked);
}

// Time is held as days since 30 December 1899, with the hour as a fraction: 6:00 on 1 January 2024
// is 45292.25. Quarters and halves are exact in binary, so the way back can be compared for
// equality.
TEST(DateTimeDays, Table) {
    struct Case {
        QDateTime time;
        double days;
    };
    const Case cases[] = {
        {QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0.0},
        {QDateTime(QDate(1900, 1, 1), QTime(0, 0)), 2.0},
        {QDateTime(QDate(2024, 1, 1), QTime(6, 0)), 45292.25},
        {QDateTime(QDate(2024, 1, 2), QTime(12, 0)), 45293.5},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(DateTimeToDays(c.time), c.days) << c.time.toString().toStdString();
        EXPECT_EQ(DaysToDateTime(c.days), c.time);
    }
}

// ---- check pass outcomes ----------------------------------------------------------------

namespace {

// The first two members tell Script what the server does; the others are what the account record
// must hold afterwards. They can differ: a refused STAT has count 0, but msgCount stays at the 5
// known before.
struct TBoxStep {
    Srv server;
    int count;
    // Expected afterwards.
    std::uint16_t msgCount;
    std::uint8_t status;
    bool error;
};
// The steps are matched to the accounts by position, so an account that is not contacted still
// needs its entry.
struct TPass {
    std::vector<TBoxStep> boxes;
    std::uint8_t tray;
    int number; // the count shown with tsNewMail
};
// The record before the first pass, as an earlier run could have left it. Later passes of the same
// case start from what the pass before them wrote.
struct TBoxSetup {
    bool active;
    std::uint16_t msgCount;
    std::uint8_t status;
};
struct TPassCase {
    const char* name;
    std::vector<TBoxSetup> setup;
    std::vector<TPass> passes;
};

} // namespace

TEST(CheckMailboxes, Outcomes) {
    // When a pass meets both news and trouble, the account that comes first in the list decides
    // the tray: a refusal followed by 2 messages shows trouble, 2 messages followed by a refusal
    // show news with 2. Under the count rule a change to any count above 0 is news with the whole
    // count, so a fall from 5 to 4 tells 4, while a fall to 0 tells nothing.
    const TPassCase cases[] = {
        {"0 to 3 is news, 3 again is not",
         {{true, 0, asNone}},
         {{{{Srv::Count, 3, 3, asNewMail, false}}, tsNewMail, 3},
          {{{Srv::Count, 3, 3, asNone, false}}, tsIdle, 0}}},
        {"a fall from 5 to 4 is news with 4", {{true, 5, asNone}}, {{{{Srv::Count, 4, 4, asNewMail, false}}, tsNewMail, 4}}},
        {"a fall to 0 is not news", {{true, 5, asNone}}, {{{{Srv::Count, 0, 0, asNone, false}}, tsIdle, 0}}},
        {"two accounts add their whole counts",
         {{true, 0, asNone}, {true, 1, asNone}},
         {{{{Srv::Count, 2, 2, asNewMail, false}, {Srv::Count, 4, 4, asNewMail, false}}, tsNewMail, 6}}},
        {"first fails, second has news: trouble",
         {{true, 0, asNone}, {true, 0, asNone}},
         {{{{Srv::RefuseOpen, 0, 0, asError, true}, {Srv::Count, 2, 2, asNewMail, false}}, tsError, 0}}},
        {"first has news, second fails: news",
         {{true, 0, asNone}, {true, 0, asNone}},
         {{{{Srv::Count, 2, 2, asNewMail, false}, {Srv::RefuseOpen, 0, 0, asError, true}}, tsNewMail, 2}}},
        // An unchecked account keeps its outcome for the status window, but a pass tells only
        // what it learned itself: no "0 new messages", no trouble from an account left alone.
        {"an unchecked account keeps its news, and the pass announces none",
         {{false, 0, asNewMail}, {true, 0, asNone}},
         {{{{Srv::NotContacted, 0, 0, asNewMail, false}, {Srv::Count, 0, 0, asNone, false}}, tsIdle, 0},
          {{{Srv::NotContacted, 0, 0, asNewMail, false}, {Srv::Count, 0, 0, asNone, false}}, tsIdle, 0}}},
        {"an unchecked account keeps its trouble, and the pass tells its own news",
         {{false, 0, asError}, {true, 0, asNone}},
         {{{{Srv::NotContacted, 0, 0, asError, false}, {Srv::Count, 1, 1, asNewMail, false}}, tsNewMail, 1}}},
        {"an unchecked account without a result is nothing new",
         {{false, 0, asChecking}, {true, 0, asNone}},
         {{{{Srv::NotContacted, 0, 0, asNone, false}, {Srv::Count, 0, 0, asNone, false}}, tsIdle, 0}}},
        {"a server without LAST is no trouble", {{true, 0, asNone}}, {{{{Srv::RefuseLast, 3, 3, asNewMail, false}}, tsNewMail, 3}}},
        {"a greeting of -ERR", {{true, 0, asNone}}, {{{{Srv::ErrGreeting, 0, 0, asError, true}}, tsError, 0}}},
        {"refused user name", {{true, 0, asNone}}, {{{{Srv::RefuseUser, 0, 0, asError, true}}, tsError, 0}}},
        {"refused password", {{true, 2, asNone}}, {{{{Srv::RefusePass, 0, 2, asError, true}}, tsError, 0}}},
        // The count is unknown, which is no empty mailbox.
        {"refused STAT is trouble and keeps the count", {{true, 5, asNone}}, {{{{Srv::RefuseStat, 0, 5, asError, true}}, tsError, 0}}},
        {"STAT whose connection closes is trouble", {{true, 5, asNone}}, {{{{Srv::CloseAtStat, 0, 5, asError, true}}, tsError, 0}}},
        {"connection lost at STAT; the next account is still checked",
         {{true, 0, asNone}, {true, 0, asNone}},
         {{{{Srv::DropAtStat, 0, 0, asError, true}, {Srv::Count, 1, 1, asNewMail, false}}, tsError, 0}}},
        {"trouble clears when the server answers again",
         {{true, 0, asNone}},
         {{{{Srv::RefuseOpen, 0, 0, asError, true}}, tsError, 0},
          {{{Srv::Count, 2, 2, asNewMail, false}}, tsNewMail, 2}}},
    };
    for (const TPassCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        // Each case gets an engine of its own, and its passes share that engine, since the second
        // pass is judged against the counts of the first.
        TTestEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
        engine.SetClock([] { return FixedNow; });
        for (std::size_t i = 0; i < c.setup.size(); ++i) {
            TAccount a = Account("pop" + std::to_string(i) + ".cz", "user" + std::to_string(i), c.setup[i].active);
            a.MsgCount = c.setup[i].msgCount;
            a.Status = c.setup[i].status;
            engine.FAccounts.push_back(a);
        }
        for (std::size_t p = 0; p < c.passes.size(); ++p) {
            SCOPED_TRACE("pass " + std::to_string(p + 1));
            const TPass& pass = c.passes[p];
            // The whole pass is queued before it starts, one session per account in list order.
            for (std::size_t i = 0; i < pass.boxes.size(); ++i)
                Script(fake, "user" + std::to_string(i), pass.boxes[i].server, pass.boxes[i].count);
            // Cleared so that the first entry belongs to this pass and not to the one before.
            engine.States.clear();
            engine.cmCheck();
            EXPECT_TRUE(fake.Done());
            // front and back need at least one entry, so an empty list ends the test here.
            ASSERT_FALSE(engine.States.empty());
            EXPECT_EQ(engine.States.front().first, tsChecking);
            EXPECT_EQ(engine.FTrayState, pass.tray);
            if (pass.tray == tsNewMail) {
                // The count is compared just for news, the one state for which the table gives a
                // number.
                EXPECT_EQ(engine.States.back(), std::make_pair(std::uint8_t(tsNewMail), pass.number));
            }
            for (std::size_t i = 0; i < pass.boxes.size(); ++i) {
                const TAccount& a = engine.FAccounts[i];
                const TBoxStep& want = pass.boxes[i];
                SCOPED_TRACE("account " + std::to_string(i));
                EXPECT_EQ(a.MsgCount, want.msgCount);
                EXPECT_EQ(a.Status, want.status);
                EXPECT_EQ(bool(a.Error), want.error);
                EXPECT_EQ(bool(a.Checked), want.server != Srv::NotContacted);
                // A failed visit also moves the time of the last check. An account left alone
                // keeps its 0.
                EXPECT_EQ(a.LastCheck, want.server != Srv::NotContacted ? DateTimeToDays(FixedNow) : 0.0);
                EXPECT_EQ(a.BlockedCount, 0);
            }
        }
    }
}

TEST_F(EngineTest, ClientGetsTrimmedFieldsAndPortZeroMeans110) {
    TAccount a = Account("  pop.trim.cz\t", " joe ", true);
    SetFieldText(a.Password, " secret\r\n");
    a.Port = 0;
    TAccount b = Account("10.1.2.3", "ann", true);
    b.Port = 2110;
    Engine.FAccounts = {a, b};
    // The script holds the trimmed values. The password matters most: its line break would
    // otherwise end the PASS line early and send an empty line after it.
    Fake.Greeting().Login("joe", "secret").Stat(0).Last(0).Quit();
    Script(Fake, "ann", Srv::Count, 0);
    Engine.cmCheck();
    const auto opens = Fake.Opens();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].HostName, "pop.trim.cz");
    EXPECT_EQ(opens[0].Port, 110);
    // A numeric address reaches the transport in Address, while a name such as the first account's
    // goes into HostName.
    EXPECT_EQ(opens[1].Address, "10.1.2.3");
    EXPECT_EQ(opens[1].Port, 2110);
    EXPECT_EQ(Engine.FAccounts[0].Port, 0) << "the record itself is not changed";
}

TEST_F(EngineTest, ErrorTextIsTheClientsMessageCutTo255Bytes) {
    Engine.FAccounts = {Account("a.cz", "joe")};
    SetFieldText(Engine.FAccounts[0].ErrorText, "old text");
    // The reason from the transport is 400 characters long, more than the field can take, so the
    // cut has to happen while the text is stored.
    Fake.Greeting().Login("joe", "pw-joe").ExpectClient("STAT\r\n").FailReceive(EACCES, std::string(400, 'r'));
    Engine.cmCheck();
    const std::string text = FieldText(Engine.FAccounts[0].ErrorText);
    EXPECT_EQ(text.size(), 255u);
    // rfind with start 0 looks at the beginning alone, so this tests the prefix: the sentence
    // comes first and the transport's reason after it. The old text must be gone.
    EXPECT_EQ(text.rfind("Spojení se serverem selhalo: chyba spojení (rrrr", 0), 0u) << text;

    Fake.RefuseOpen();
    Engine.cmCheck();
    EXPECT_EQ(FieldText(Engine.FAccounts[0].ErrorText),
              "Nelze se připojit k serveru: server spojení odmítl (na tomto portu nic nenaslouchá); "
              "zkontrolujte server a port.")
        << "a failed connect says why";
    EXPECT_TRUE(Engine.FAccounts[0].Error);
}

TEST_F(EngineTest, PassSuspendsTrayAndRecomputesTimer) {
    Engine.FAccounts = {Account("a.cz", "joe", true, 10)};
    Engine.UpdateTimer();
    bool sawTimerOff = false;
    // The hook runs while the client waits inside its session, which is the one place to look at
    // the engine during a pass. The tray must already be detached and not yet attached again.
    Fake.SetOnProcessEvents([&] {
        sawTimerOff = !Engine.TimerEnabled() && Engine.Detached == 1 && Engine.Attached == 0;
    });
    Script(Fake, "joe", Srv::Count, 1);
    Engine.cmCheck();
    EXPECT_TRUE(sawTimerOff);
    EXPECT_EQ(Engine.Detached, 1);
    EXPECT_EQ(Engine.Attached, 1);
    EXPECT_TRUE(Engine.TimerEnabled());
    // Back at 10 minutes: the pass stopped the timer, and the interval is worked out anew at its
    // end.
    EXPECT_EQ(Engine.TimerInterval(), 600000u);
}

TEST(ManualOnlyAccounts, ThePassOutcomeIsShownAndInactiveOnlyWhenIdle) {
    // Accounts without interval are checked by hand only; the outcome of that check is shown
    // and reacted to as for any pass, and no retry timer starts.
    struct Case {
        const char* name;
        Srv server;
        int count;
        std::uint8_t state; // after the pass and its reaction
    };
    const Case cases[] = {
        {"nothing new: inactive", Srv::Count, 0, tsInactive},
        {"new mail stays shown", Srv::Count, 3, tsNewMail},
        {"a failure stays shown", Srv::RefuseOpen, 0, tsError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        TTestEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
        engine.FAccounts = {Account("a.cz", "joe", true, 0)};
        Script(fake, "joe", c.server, c.count);
        std::uint8_t atReaction = tsIdle;
        // Read inside the reaction, because the state after cmCheck returns would not show whether
        // the timer update had already replaced the outcome by then.
        engine.OnReact = [&] { atReaction = engine.FTrayState; };
        engine.cmCheck();
        EXPECT_TRUE(engine.FAccounts[0].Checked);
        EXPECT_EQ(atReaction, c.state) << "the reaction (melody, status window) sees the outcome";
        EXPECT_EQ(engine.FTrayState, c.state);
        EXPECT_FALSE(engine.TimerEnabled());
        EXPECT_EQ(engine.TimerInterval(), 0u);
        EXPECT_EQ(engine.FWasError, c.state == tsError);
        // The timer never visits it: a timer step contacts nobody.
        engine.FPreviousTicks = 0;
        engine.FTicks = 600000;
        engine.CheckMailboxes();
        EXPECT_FALSE(engine.FAccounts[0].Checked);
    }
}

TEST_F(EngineTest, ReactionSeesPreviousOutcomeAndWasErrorFollowsThePass) {
    Engine.FAccounts = {Account("a.cz", "joe", true, 10)};
    // Three sessions: refused, refused, answered.
    Fake.RefuseOpen();
    Fake.RefuseOpen();
    Script(Fake, "joe", Srv::Count, 0);
    Engine.cmCheck();
    Engine.cmCheck();
    EXPECT_TRUE(Engine.FWasError);
    EXPECT_EQ(Engine.TimerInterval(), 300000u) << "trouble retries every 5 minutes";
    Engine.cmCheck();
    // Each value is the outcome before the pass: the first failure finds no earlier trouble, the
    // second finds the first one, and the successful pass still finds the second. After that pass
    // the flag is cleared, and the timer returns from the 5-minute retry to the account's own 10
    // minutes.
    EXPECT_EQ(Engine.WasErrorAtReaction, (std::vector<bool>{false, true, true}));
    EXPECT_FALSE(Engine.FWasError);
    EXPECT_EQ(Engine.TimerInterval(), 600000u);
}

// ---- sleep and network ------------------------------------------------------------------

TEST_F(EngineTest, OfflineHoldsEveryCheckAndWakingChecksOnceTheNetworkIsBack) {
    Engine.FAccounts = {Account("a.cz", "joe", true, 10)};
    Engine.SetNetworkReported(true);
    Engine.UpdateTimer();
    Engine.SetOnline(false);
    // Two requests while offline, one by hand and one from the timer. No session is queued, so
    // neither may reach the server.
    Engine.cmCheck();
    Engine.TimerTimer();
    EXPECT_TRUE(Engine.IsCheckPending()) << "the check by hand waits for the network";
    EXPECT_TRUE(Engine.WasErrorAtReaction.empty()) << "no pass ran";

    bool ready = false;
    // With no pass running the callback comes at once, inside the call. Whoever holds back the
    // sleep until then is not kept waiting.
    Engine.PrepareForSleep(true, [&] { ready = true; });
    EXPECT_TRUE(ready) << "nothing to end before the sleep";
    Engine.PrepareForSleep(false);
    EXPECT_FALSE(Engine.TimerEnabled()) << "the timer waits for the check after waking";

    Script(Fake, "joe", Srv::Count, 0); // one check, not two
    Engine.SetOnline(true);
    ASSERT_TRUE(WaitFor([&] { return Fake.Done() && !Engine.IsCheckPending(); }));
    // One more turn of the event loop gives a second check the chance to start. The script is used
    // up by now, and the count of reactions below would be 2.
    QCoreApplication::processEvents();
    EXPECT_EQ(Engine.WasErrorAtReaction.size(), 1u);
    EXPECT_TRUE(Engine.FAccounts[0].Checked);
    EXPECT_TRUE(Engine.TimerEnabled());
    EXPECT_EQ(Engine.TimerInterval(), 600000u);
}

TEST_F(EngineTest, ASleepDuringAPassEndsItAfterTheSessionInHand) {
    Engine.FAccounts = {Account("a.cz", "anna"), Account("b.cz", "bob")};
    bool ready = false;
    Fake.SetOnProcessEvents([&] {
        // Sleep is announced once, from inside the first session. The hook is called again after
        // that, and the two conditions keep it from announcing the sleep a second time.
        if (Engine.IsBusy() && !Engine.IsAsleep()) Engine.PrepareForSleep(true, [&] { ready = true; });
    });
    Script(Fake, "anna", Srv::DropAtStat, 0); // the connection goes with the sleep
    // Put there so that the test can see it survive. The failure comes after the sleep was
    // announced, so it is not taken for trouble of the server, and neither Status nor Error may
    // change.
    Engine.FAccounts[0].Status = asNewMail;
    Engine.cmCheck();
    EXPECT_TRUE(ready);
    EXPECT_EQ(Engine.FAccounts[0].Status, asNewMail) << "the earlier outcome stays";
    EXPECT_FALSE(Engine.FAccounts[0].Error);
    EXPECT_FALSE(Engine.FAccounts[1].Checked) << "bob waits for the wake";
    EXPECT_EQ(Engine.FTrayState, tsIdle) << "a cut session announces nothing again";
    // The hook refers to the local variable ready, which ends with this body, while the transport
    // lives on in the fixture.
    Fake.SetOnProcessEvents({});
}

// ---- busy guard -------------------------------------------------------------------------

TEST_F(EngineTest, CommandsDuringPassAreHeldBackNotNested) {
    Engine.FAccounts = {Account("a.cz", "joe")};
    bool inside = false;
    std::vector<std::string> seen;
    Fake.SetOnProcessEvents([&] {
        // The hook also runs after the pass is over and in the second pass; the flag makes it act
        // a single time.
        if (inside || !Engine.IsBusy())
            return;
        inside = true; // act once, as a user clicking during the pass
        // Both checks asked for here become one remembered check, the timer event is dropped, and
        // the load and the deletion are refused through their return value. Running any of them
        // now would put a second dialogue on a connection that is in the middle of the first.
        Engine.cmCheck();
        Engine.cmCheck();
        Engine.TimerTimer();
        seen.push_back(Engine.LoadHeaders() ? "load ran" : "load refused");
        seen.push_back(Engine.DeleteAccount(0) ? "delete ran" : "delete refused");
    });
    Script(Fake, "joe", Srv::Count, 1); // the pass
    Script(Fake, "joe", Srv::Count, 1); // the one remembered check
    Engine.cmCheck();
    EXPECT_EQ(seen, (std::vector<std::string>{"load refused", "delete refused"}));
    EXPECT_EQ(Engine.FAccounts.size(), 1u);
    EXPECT_EQ(Engine.FTicks, 0u) << "the timer event was dropped";
    // The remembered check does not run before cmCheck returns. It waits for the event loop, which
    // is why the second session is used up in WaitFor.
    EXPECT_TRUE(Engine.IsCheckPending());
    ASSERT_TRUE(WaitFor([&] { return !Engine.IsCheckPending() && Fake.Done(); }));
    EXPECT_EQ(Engine.WasErrorAtReaction.size(), 2u) << "two passes, one after the other";
}

TEST_F(EngineTest, CheckAskedWhileTrayIsSuspendedRunsAfterResume) {
    Engine.FAccounts = {Account("a.cz", "joe")};
    Engine.SuspendTray(); // a window opened from the tray
    Engine.cmCheck();
    EXPECT_TRUE(Engine.IsCheckPending());
    // The event loop alone must not start the check while the tray is suspended. No session is
    // queued yet, so a pass at this point would also break the script.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Engine.WasErrorAtReaction.empty());
    Script(Fake, "joe", Srv::Count, 0);
    Engine.ResumeTray();
    ASSERT_TRUE(WaitFor([&] { return Fake.Done() && !Engine.IsCheckPending(); }));
    EXPECT_EQ(Engine.WasErrorAtReaction.size(), 1u);
}

TEST_F(EngineTest, NestedSuspensionKeepsTimerStoppedUntilTheOutermostResume) {
    Engine.FAccounts = {Account("a.cz", "joe")};
    Engine.UpdateTimer();
    // Suspensions are counted. The first resume leaves one open, so the timer stays off and the
    // tray detached; the second closes it. The window sees one detach and one attach for the whole
    // nest.
    Engine.SuspendTray();
    Engine.SuspendTray();
    Engine.ResumeTray();
    EXPECT_FALSE(Engine.TimerEnabled());
    EXPECT_EQ(Engine.Attached, 0);
    Engine.ResumeTray();
    EXPECT_TRUE(Engine.TimerEnabled());
    EXPECT_EQ(Engine.Detached, 1);
    EXPECT_EQ(Engine.Attached, 1);
    // Were this one counted, the number of suspensions would drop below zero and the next
    // suspension would no longer match its resume.
    Engine.ResumeTray(); // unbalanced: ignored
    EXPECT_EQ(Engine.Attached, 1);
}

// ---- account changes and start-up -------------------------------------------------------

TEST_F(EngineTest, ChangesAreSavedAndStartUpReadsThemBack) {
    // Neither this test nor the callback saves anything itself: ChangeAccounts and DeleteAccount
    // write the file, which the second engine then reads.
    ASSERT_TRUE(Engine.ChangeAccounts([](TAccounts& accounts) {
        accounts.push_back(Account("a.cz", "one"));
        accounts.push_back(Account("b.cz", "two", true, 15));
    }));
    ASSERT_TRUE(Engine.DeleteAccount(0));

    // Shares nothing with the first engine except the path of the file. The account that is left
    // has 15 minutes, hence the timer interval of 900000 ms.
    TTestEngine restarted;
    restarted.FAccountsFile = Engine.FAccountsFile;
    restarted.StartEngine();
    ASSERT_EQ(restarted.FAccounts.size(), 1u);
    EXPECT_EQ(FieldText(restarted.FAccounts[0].UserName), "two");
    EXPECT_EQ(FieldText(restarted.FAccounts[0].Password), "pw-two");
    EXPECT_EQ(restarted.TimerInterval(), 900000u);
    EXPECT_EQ(restarted.FTrayState, tsIdle);
    // The first state shown at start-up is the idle one, so starting does not begin with a check.
    EXPECT_EQ(restarted.States.front().first, tsIdle);
}

TEST_F(EngineTest, StartUpWithoutFileIsInactiveAndWritesNothing) {
    Engine.StartEngine();
    EXPECT_TRUE(Engine.FAccounts.empty());
    // A missing file is no error but an empty list, and nothing is scheduled for that.
    EXPECT_EQ(Engine.FTrayState, tsInactive);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Engine.FAccountsFile)));
}

// ---- header load failures (blocked words are tested against a real server) ---------------

TEST_F(EngineTest, HeaderLoadRecordsFailuresAndKeepsOtherAccounts) {
    Engine.FAccounts = {Account("a.cz", "one"), Account("b.cz", "two"), Account("c.cz", "three", false)};
    // Status and Checked get values here that the load must treat differently: the first account
    // keeps its Status despite the failure, and the inactive third loses its mark.
    Engine.FAccounts[0].Status = asNewMail;
    Engine.FAccounts[2].Checked = true;
    // Account one: the connection goes during the last TOP.
    Fake.Greeting().Login("one", "pw-one").Stat(2).Last(0).Header(1, "Subject: first\r\n\r\n", 100);
    // The answer to TOP 2 breaks off inside a line, after message 1 was read completely. The
    // header that did arrive must not be listed, because the list would then show part of a
    // mailbox as if it were all of it.
    Fake.List(2, 100).ExpectClient("TOP 2 0\r\n").Server("+OK\r\nSubject: cut sh").ServerClose();
    // Account two: two headers, the second a multipart/mixed message.
    Fake.Greeting().Login("two", "pw-two").Stat(2).Last(0);
    Fake.Header(1, "From: a@b.cz\r\nSubject: Hi\r\nDate: Mon, 1 Jan 2024 10:00:00 +0100\r\n\r\n", 1234);
    Fake.Header(2, "From: c@d.cz\r\nSubject: Files\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n", 99);
    // The ids are asked for after the headers and joined to them by message number: number 1
    // belongs to MsgIndex 0, number 2 to MsgIndex 1.
    Fake.ExpectClient("UIDL\r\n").Server("+OK\r\n1 id-one\r\n2 id-two\r\n.\r\n");
    Fake.Quit();
    Engine.FTrayState = tsNewMail;
    ASSERT_TRUE(Engine.LoadHeaders());

    const TAccount& one = Engine.FAccounts[0];
    EXPECT_TRUE(one.Error);
    EXPECT_EQ(FieldText(one.ErrorText), "Spojení se serverem se přerušilo při načítání hlaviček.");
    EXPECT_EQ(one.Status, asNewMail) << "the header load leaves Status alone";
    EXPECT_EQ(one.MsgCount, 2);
    EXPECT_EQ(Engine.FTrayState, tsError);
    EXPECT_FALSE(Engine.FAccounts[2].Checked);

    // Both headers come from the second account, so AccountIndex is its place in the account list
    // and not the number of accounts loaded successfully.
    ASSERT_EQ(Engine.FMsgHeaders.size(), 2u) << "no header of the failing account";
    const TMsgHeader& h1 = Engine.FMsgHeaders[0];
    EXPECT_EQ(h1.AccountIndex, 1);
    EXPECT_EQ(h1.MsgIndex, 0);
    EXPECT_EQ(h1.From, "a@b.cz");
    EXPECT_EQ(h1.Subject, "Hi");
    EXPECT_EQ(h1.Date, "Mon, 1 Jan 2024 10:00:00 +0100");
    EXPECT_EQ(h1.Size, 1234);
    EXPECT_FALSE(h1.HasAttachment);
    EXPECT_EQ(h1.UID, "id-one");
    const TMsgHeader& h2 = Engine.FMsgHeaders[1];
    EXPECT_EQ(h2.MsgIndex, 1);
    EXPECT_TRUE(h2.HasAttachment);
    EXPECT_EQ(h2.UID, "id-two");
    EXPECT_EQ(Engine.FAccounts[1].MsgCount, 2);
    EXPECT_FALSE(Engine.FAccounts[1].Error);
}

TEST_F(EngineTest, HeaderLoadGoesOnPastAServerThatDrips) {
    Engine.FAccounts = {Account("a.cz", "slow"), Account("b.cz", "two")};
    // Account slow: TOP answered with a few bytes every 20 s, on the transport's clock.
    Fake.Greeting().Login("slow", "pw-slow").Stat(1).Last(0);
    Fake.List(1, 100).ExpectClient("TOP 1 0\r\n").Server("+OK\r\n");
    // Something arrives at 20, 40 and 60 seconds, and the fourth pause reaches 80. A limit on
    // silence alone would start again with every few bytes, so it takes a limit on the whole
    // answer to end this one.
    for (int i = 0; i < 3; ++i)
        Fake.Pause(std::chrono::seconds(20)).Server("X-Drip: a\r\n");
    Fake.Pause(std::chrono::seconds(20));
    // The next account follows directly, with no QUIT for the slow one: its connection is given up
    // in the middle of an answer.
    Fake.Greeting().Login("two", "pw-two").Stat(1).Last(0);
    Fake.Header(1, "Subject: Hi\r\n\r\n", 321);
    Fake.ExpectClient("UIDL\r\n").Server("+OK\r\n1 id-one\r\n.\r\n").Quit();
    ASSERT_TRUE(Engine.LoadHeaders());
    EXPECT_TRUE(Engine.FAccounts[0].Error);
    EXPECT_EQ(FieldText(Engine.FAccounts[0].ErrorText),
              "Spojení se serverem selhalo: server neodpověděl včas.");
    EXPECT_FALSE(Engine.FAccounts[1].Error);
    ASSERT_EQ(Engine.FMsgHeaders.size(), 1u);
    EXPECT_EQ(Engine.FMsgHeaders[0].Subject, "Hi");
}

TEST_F(EngineTest, HeaderLoadCutAtItsTotalBoundIsAnErrorOfThatAccount) {
    Engine.FAccounts = {Account("a.cz", "many"), Account("b.cz", "two")};
    // The first header has 26 bytes, which is below 30, so the second is still asked for. Its 19
    // bytes bring the sum to 45, and message 3 is never requested. The header that crosses the
    // limit is kept whole.
    Engine.POP().MaxHeaderTotal = 30;
    Fake.Greeting().Login("many", "pw-many").Stat(3).Last(0);
    Fake.Header(1, "Subject: first of many\r\n\r\n", 500).Header(2, "Subject: second\r\n\r\n", 500);
    // The session ends in good order with UIDL and QUIT; the error comes from the missing third
    // header and not from the connection.
    Fake.ExpectClient("UIDL\r\n").Server("-ERR unknown command\r\n").Quit();
    Fake.Greeting().Login("two", "pw-two").Stat(0).Last(0).Quit();
    ASSERT_TRUE(Engine.LoadHeaders());
    EXPECT_TRUE(Engine.FAccounts[0].Error);
    EXPECT_EQ(FieldText(Engine.FAccounts[0].ErrorText), HeadersCutText);
    EXPECT_EQ(Engine.FMsgHeaders.size(), 2u) << "the messages loaded so far are listed";
    EXPECT_FALSE(Engine.FAccounts[1].Error);
}

TEST_F(EngineTest, HeaderLoadVisitsTheAccountsOfTheLastPass) {
    Engine.FAccounts = {Account("a.cz", "five", true, 5), Account("b.cz", "fifteen", true, 15)};
    // A load by hand would visit both accounts if it went by Active alone. It uses the due rule of
    // the pass instead: 600000 ms is a multiple of 5 minutes, while the first multiple of 15
    // minutes is 900000.
    Engine.FTicks = 600000; // a timer pass at 10 minutes: only the 5-minute account was due
    Fake.Greeting().Login("five", "pw-five").Stat(0).Last(0).Quit();
    ASSERT_TRUE(Engine.LoadHeaders());
    EXPECT_TRUE(Engine.FAccounts[0].Checked);
    EXPECT_FALSE(Engine.FAccounts[1].Checked);
    EXPECT_EQ(Engine.FTrayState, tsIdle);
}

// ---- the same message on a later connection -------------------------------------------

TEST_F(EngineTest, HeaderLoadWithoutUidlKeepsIdsEmptyAndTheConnection) {
    Engine.FAccounts = {Account("a.cz", "one")};
    Fake.Greeting().Login("one", "pw-one").Stat(1).Last(0);
    Fake.Header(1, "Subject: Hi\r\n\r\n", 321);
    // The refusal must not end the session: QUIT still follows, and the size read before it stays
    // in the header.
    Fake.ExpectClient("UIDL\r\n").Server("-ERR unknown command\r\n").Quit();
    ASSERT_TRUE(Engine.LoadHeaders());
    ASSERT_EQ(Engine.FMsgHeaders.size(), 1u);
    EXPECT_EQ(Engine.FMsgHeaders[0].UID, "");
    EXPECT_EQ(Engine.FMsgHeaders[0].Size, 321);
    EXPECT_FALSE(Engine.FAccounts[0].Error);
}

// ---- headers kept between loads ---------------------------------------------------------

TEST_F(EngineTest, KeptHeadersFollowTheMailboxAcrossADeletionByAnotherClient) {
    const std::string top1 = "Subject: one\r\n\r\n", top2 = "Subject: two\r\n\r\n",
                      top3 = "Subject: three\r\n\r\n", top4 = "Subject: four\r\n\r\n";
    auto reply = [](const std::string& header) { return "+OK\r\n" + TFakeTransport::Stuff(header); };
    // Both ways of talking to the server must give the same rows, although they send their
    // commands in a different order.
    for (const bool pipelining : {false, true}) {
        SCOPED_TRACE(pipelining ? "pipelining" : "one exchange at a time");
        TFakeTransport fake;
        TTestEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
        engine.SetClock([] { return FixedNow; });
        engine.FAccounts = {Account("a.cz", "one")};
        const std::vector<std::string> caps =
            pipelining ? std::vector<std::string>{"UIDL", "PIPELINING"} : std::vector<std::string>{"UIDL"};
        // A server that pipelines gets USER with PASS, and STAT, LAST, UIDL and LIST at once.
        const auto open = [&] {
            fake.Greeting().Capa(caps);
            if (pipelining)
                fake.PipelinedUserPass("one", "pw-one");
            else
                fake.UserPass("one", "pw-one").Stat(3).Last(0);
        };
        // First load: every header block is read.
        open();
        if (pipelining) {
            fake.PipelinedStatAndListing(3, 0, "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n+OK\r\n1 100\r\n2 200\r\n3 300\r\n.\r\n");
            // The header requests leave in one send, and the LIST for the last number closes it.
            // Its answer has a form that no header block has, so it shows whether the answers are
            // still in step with the questions.
            fake.ExpectClient("TOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\nLIST 3\r\n")
                .Server(reply(top1) + reply(top2) + reply(top3) + "+OK 3 300\r\n");
        } else {
            // With nothing kept yet there is nothing to compare, so the headers are read first and
            // the ids asked for last. The next load turns this round: it needs ids and sizes first
            // to know which headers it can leave out.
            fake.Header(1, top1, 100).Header(2, top2, 200).Header(3, top3, 300);
            fake.ExpectClient("UIDL\r\n").Server("+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n");
        }
        fake.Quit();
        ASSERT_TRUE(engine.LoadHeaders());
        ASSERT_EQ(engine.FMsgHeaders.size(), 3u);
        EXPECT_EQ(engine.CachedHeaderCount(), 3u);

        // Another client deleted "b"; "d" came. Only "d" is read.
        const std::string ids = "+OK\r\n1 a\r\n2 c\r\n3 d\r\n.\r\n", sizes = "+OK\r\n1 100\r\n2 300\r\n3 400\r\n.\r\n";
        open();
        if (pipelining) {
            fake.PipelinedStatAndListing(3, 0, ids + sizes);
            fake.ExpectClient("TOP 3 0\r\nLIST 3\r\n").Server(reply(top4) + "+OK 3 400\r\n");
        } else {
            fake.ExpectClient("UIDL\r\n").Server(ids).ExpectClient("LIST\r\n").Server(sizes);
            fake.Header(3, top4, 400);
        }
        fake.Quit();
        ASSERT_TRUE(engine.LoadHeaders());
        struct TRow {
            int msgIndex;
            std::string subject, uid;
            int size;
            bool operator==(const TRow&) const = default;
        };
        // Whole rows are compared, so a kept header attached to the wrong position, id or size
        // shows up as well.
        std::vector<TRow> rows;
        for (const TMsgHeader& h : engine.FMsgHeaders) rows.push_back({h.MsgIndex, h.Subject, h.UID, h.Size});
        EXPECT_EQ(rows, (std::vector<TRow>{{0, "one", "a", 100}, {1, "three", "c", 300}, {2, "four", "d", 400}}));
        EXPECT_EQ(engine.CachedHeaderCount(), 3u) << "\"b\" left with its message";

        // Unchanged: STAT, UIDL and LIST are all it costs.
        open();
        if (pipelining)
            fake.PipelinedStatAndListing(3, 0, ids + sizes);
        else
            fake.ExpectClient("UIDL\r\n").Server(ids).ExpectClient("LIST\r\n").Server(sizes);
        fake.Quit();
        ASSERT_TRUE(engine.LoadHeaders());
        EXPECT_EQ(engine.FMsgHeaders.size(), 3u);
        EXPECT_EQ(engine.FMsgHeaders[2].Subject, "four");

        // Another user on the account: nothing kept for the old one is used or kept.
        SetFieldText(engine.FAccounts[0].UserName, "two");
        // The kept headers belong to one user of one account. This server also has an id "a", and
        // without that rule the subject "one" would be shown for it.
        SetFieldText(engine.FAccounts[0].Password, "pw-two");
        // TOP comes before UIDL again, the order of a load that has nothing kept. The user has
        // changed, so this session is scripted without pipelining in both rounds.
        fake.Greeting().Capa({"UIDL"}).UserPass("two", "pw-two").Stat(1).Last(0).Header(1, top2, 200);
        fake.ExpectClient("UIDL\r\n").Server("+OK\r\n1 a\r\n.\r\n").Quit();
        ASSERT_TRUE(engine.LoadHeaders());
        ASSERT_EQ(engine.FMsgHeaders.size(), 1u);
        EXPECT_EQ(engine.FMsgHeaders[0].Subject, "two") << "id \"a\" of another mailbox";
        EXPECT_EQ(engine.CachedHeaderCount(), 1u);
    }
}

TEST_F(EngineTest, FindMsgHeaderByAccountAndPosition) {
    TMsgHeader a;
    a.AccountIndex = 0;
    a.MsgIndex = 1;
    // The two headers differ in the account alone, so a search by position without the account
    // would return the first one for both.
    TMsgHeader b = a;
    b.AccountIndex = 1;
    b.Subject = "second account";
    Engine.FMsgHeaders = {a, b};
    ASSERT_NE(Engine.FindMsgHeader(1, 1), nullptr);
    EXPECT_EQ(Engine.FindMsgHeader(1, 1)->Subject, "second account");
    EXPECT_EQ(Engine.FindMsgHeader(0, 0), nullptr);
    EXPECT_EQ(Engine.FindMsgHeader(2, 1), nullptr);
}

TEST_F(EngineTest, MessageProvenByIdSizeAndHeaderElseBySizeAndHeader) {
    // The header block that the load saw, as TOP n 0 gives it, and its digest.
    const std::string block = "+OK\r\nSubject: Order 17 shipped\r\n\r\n.\r\n";
    const std::string other = "+OK\r\nSubject: Order 18 shipped\r\n\r\n.\r\n";
    std::string digest;
    {
        // The digest is taken from the client itself, by reading the same block once. The table
        // then does not depend on how the digest is calculated, just on its 64 characters. The
        // inner scope ends this session before the cases begin.
        TFakeTransport fake;
        fake.Greeting().List(3, 500).ExpectClient("TOP 3 0\r\n").Server(block);
        pop3::TVopPOP pop(fake.MakeTransport());
        pop.Host = "10.0.0.1";
        pop.Connect();
        mail::TVopMsg msg;
        ASSERT_TRUE(pop.RetrieveHeader(3, msg));
        digest = msg.HeaderDigest;
        ASSERT_EQ(digest.size(), 64u);
    }
    using TExchange = std::pair<std::string, std::string>; // the client's line, the answer
    // The proof goes from cheap to dear and stops at the first difference: the id, then the size,
    // then the header block. If the number now carries another id, the whole UIDL listing is asked
    // for, since the message may have moved to another number. A message recorded without an id
    // starts at LIST.
    struct Case {
        const char* name;
        std::string uid; // recorded at the load
        std::vector<TExchange> dialogue; // an empty answer: the server closed
        bool same;
    } cases[] = {
        {"same id, size and header", "abc", {{"UIDL 3", "+OK 3 abc\r\n"}, {"LIST 3", "+OK 3 500\r\n"}, {"TOP 3 0", block}}, true},
        {"same id, another header (the id given again)", "abc",
         {{"UIDL 3", "+OK 3 abc\r\n"}, {"LIST 3", "+OK 3 500\r\n"}, {"TOP 3 0", other}}, false},
        {"same id, another size", "abc", {{"UIDL 3", "+OK 3 abc\r\n"}, {"LIST 3", "+OK 3 501\r\n"}}, false},
        {"another message took the number", "abc",
         {{"UIDL 3", "+OK 3 xyz\r\n"}, {"UIDL", "+OK\r\n3 xyz\r\n.\r\n"}}, false},
        {"the number is gone", "abc", {{"UIDL 3", "-ERR no such message\r\n"}, {"UIDL", "+OK\r\n.\r\n"}}, false},
        {"id compared case-sensitively", "abc",
         {{"UIDL 3", "+OK 3 ABC\r\n"}, {"UIDL", "+OK\r\n3 ABC\r\n.\r\n"}}, false},
        {"answer for another number", "abc",
         {{"UIDL 3", "+OK 4 abc\r\n"}, {"UIDL", "+OK\r\n4 xyz\r\n.\r\n"}}, false},
        {"no id: same size, same header", "", {{"LIST 3", "+OK 3 500\r\n"}, {"TOP 3 0", block}}, true},
        {"no id: same size, other header", "", {{"LIST 3", "+OK 3 500\r\n"}, {"TOP 3 0", other}}, false},
        {"no id: same size, header refused", "",
         {{"LIST 3", "+OK 3 500\r\n"}, {"TOP 3 0", "-ERR no such message\r\n"}}, false},
        {"no id: other size", "", {{"LIST 3", "+OK 3 501\r\n"}}, false},
        {"no id: the number is gone", "", {{"LIST 3", "-ERR no such message\r\n"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        fake.Greeting();
        for (const auto& [ask, reply] : c.dialogue) {
            fake.ExpectClient(ask + "\r\n");
            if (reply.empty())
                fake.ServerClose();
            else
                fake.Server(reply);
        }
        pop3::TVopPOP pop(fake.MakeTransport());
        pop.Host = "10.0.0.1";
        pop.Connect();
        TMsgHeader h;
        // MsgIndex counts from 0 and the server from 1, so this is message 3. FindMessage returns
        // that number, or 0 when the message cannot be proven.
        h.MsgIndex = 2;
        h.Size = 500;
        h.UID = c.uid;
        h.HeaderDigest = digest;
        TMailboxIds ids;
        EXPECT_EQ(FindMessage(pop, h, ids), c.same ? 3 : 0);
        // A failed proof is an ordinary answer and leaves the session open.
        EXPECT_TRUE(pop.Connected) << "the other marked messages still need it";
    }
}

TEST_F(EngineTest, HeaderLoadRecordsTheHeaderDigestForAServerWithoutUidl) {
    // Two notices of one size; another client deletes the first before the deletion.
    Engine.FAccounts = {Account("a.cz", "one")};
    const std::string first = "Subject: Order 17 shipped\r\n\r\n";
    const std::string second = "Subject: Order 18 shipped\r\n\r\n";
    Fake.Greeting().Login("one", "pw-one").Stat(2).Last(0);
    Fake.Header(1, first, 700).Header(2, second, 700);
    Fake.ExpectClient("UIDL\r\n").Server("-ERR unknown command\r\n").Quit();
    ASSERT_TRUE(Engine.LoadHeaders());
    ASSERT_EQ(Engine.FMsgHeaders.size(), 2u);
    // Both messages have 700 bytes and no id, so this digest is all that tells them apart.
    EXPECT_NE(Engine.FMsgHeaders[0].HeaderDigest, Engine.FMsgHeaders[1].HeaderDigest);

    // Number 1 now names the second notice: same size, other header block. It is kept.
    Fake.Greeting().Login("one", "pw-one").Stat(1).Last(0);
    // The row at index 0 was recorded for number 1. The size still agrees, but the digest is that
    // of the second notice, so the session ends with QUIT and no DELE.
    Fake.List(1, 700).Top(1, second).Quit();
    const TDeleteOutcome changed = DeleteMessage(Engine, TMsgRef{0, 0});
    EXPECT_TRUE(changed.Changed);
    EXPECT_FALSE(changed.Deleted);
    // Still the second notice at number 2: it is deleted.
    Fake.Greeting().Login("one", "pw-one").Stat(2).Last(0);
    // POP3 removes messages at QUIT and not at DELE, so the outcome is Deleted after the server
    // has confirmed the QUIT.
    Fake.List(2, 700).Top(2, second).Dele(2).QuitConfirmed();
    const TDeleteOutcome deleted = DeleteMessage(Engine, TMsgRef{0, 1});
    EXPECT_FALSE(deleted.Changed);
    EXPECT_TRUE(deleted.Deleted);
    EXPECT_EQ(Fake.ClientBytes().find("DELE 1"), std::string::npos);
}

TEST_F(EngineTest, SameMessageNeedsAConnection) {
    TMsgHeader h;
    h.UID = "abc";
    h.HeaderDigest = "d";
    TMailboxIds ids;
    // Without a connection the answer is 0, not proven, and FindMessage does not open one by
    // itself: no byte may have been sent.
    EXPECT_EQ(FindMessage(Engine.POP(), h, ids), 0);
    EXPECT_TRUE(Fake.ClientBytes().empty());
}

// A lost connection at the proof is reported, not taken for a message that changed.
TEST_F(EngineTest, ServerGoneAtTheProofRaises) {
    Fake.Greeting().ExpectClient("UIDL 3\r\n").ServerClose();
    Engine.POP().Host = "10.0.0.1";
    Engine.POP().Connect();
    TMsgHeader h;
    h.MsgIndex = 2;
    h.UID = "abc";
    h.HeaderDigest = "d";
    TMailboxIds ids;
    EXPECT_THROW(FindMessage(Engine.POP(), h, ids), pop3::EVopPOPError);
}

// ---- headers that must not be trusted -----------------------------------------------------

namespace {

std::string TopReply(const std::string& header) {
    return "+OK\r\n" + TFakeTransport::Stuff(header);
}

const std::vector<std::string> kPipeliningCaps = {"UIDL", "PIPELINING"};

// A pipelined load of one message: ids and sizes, then its header block and the closing LIST.
void PipelinedLoadOfOne(TFakeTransport& fake, const std::string& id, int size, const std::string& header) {
    // The sizes appear twice, in the listing and in the answer to the closing LIST. Both are built
    // from the same argument, because a difference would mean answers out of step.
    fake.Greeting().Capa(kPipeliningCaps).PipelinedUserPass("one", "pw-one");
    fake.PipelinedStatAndListing(1, 0, "+OK\r\n1 " + id + "\r\n.\r\n+OK\r\n1 " + std::to_string(size) + "\r\n.\r\n");
    fake.ExpectClient("TOP 1 0\r\nLIST 1\r\n").Server(TopReply(header) + "+OK 1 " + std::to_string(size) + "\r\n");
    fake.Quit();
}

} // namespace

TEST_F(EngineTest, AnIdGivenAgainIsTrustedOnlyWithItsSizeAndNeverDeletesAnotherMessage) {
    Engine.FAccounts = {Account("a.cz", "one")};
    PipelinedLoadOfOne(Fake, "a", 100, "Subject: old\r\n\r\n");
    ASSERT_TRUE(Engine.LoadHeaders());
    ASSERT_EQ(Engine.FMsgHeaders.size(), 1u);
    EXPECT_FALSE(Engine.FMsgHeaders[0].FromCache);

    // The mailbox was made anew: id "a" now names a message of another size. It is read.
    PipelinedLoadOfOne(Fake, "a", 250, "Subject: new\r\n\r\n");
    // The size decides here: the kept header has id "a" with 100, the listing says 250, so the
    // header block is read again. A match of the id alone would have shown "old" for the new
    // message.
    ASSERT_TRUE(Engine.LoadHeaders());
    ASSERT_EQ(Engine.FMsgHeaders.size(), 1u);
    EXPECT_EQ(Engine.FMsgHeaders[0].Subject, "new");
    EXPECT_EQ(Engine.FMsgHeaders[0].Size, 250);

    // Once more, with a message of the same size: the kept header is shown, but before any
    // deletion its header block is compared, and the other message stays.
    Fake.Greeting().Capa(kPipeliningCaps).PipelinedUserPass("one", "pw-one");
    // No TOP is queued: id and size both agree with what was kept, so the load has no reason to
    // read the header.
    Fake.PipelinedStatAndListing(1, 0, "+OK\r\n1 a\r\n.\r\n+OK\r\n1 250\r\n.\r\n").Quit();
    ASSERT_TRUE(Engine.LoadHeaders());
    ASSERT_EQ(Engine.FMsgHeaders.size(), 1u);
    EXPECT_TRUE(Engine.FMsgHeaders[0].FromCache);
    // Opens a session for one command on a message. It asks for STAT and LAST without the listing,
    // because the proof asks for the id and size of its one message by number.
    const auto opened = [&] { Fake.Greeting().Capa(kPipeliningCaps).PipelinedUserPass("one", "pw-one").PipelinedStat(1, 0); };
    opened();
    // Id and size agree with the row, and the header block alone reveals the other message. Both
    // ways of deleting have to stop there, so the same dialogue is queued again for DeleteMessage.
    Fake.Uidl(1, "a").List(1, 250).Top(1, "Subject: another\r\n\r\n").Quit();
    EXPECT_TRUE(DeleteMarked(Engine, {TMsgRef{0, 0}}).Changed);
    opened();
    Fake.Uidl(1, "a").List(1, 250).Top(1, "Subject: another\r\n\r\n").Quit();
    EXPECT_TRUE(DeleteMessage(Engine, TMsgRef{0, 0}).Changed);
    // The very message shown is still deleted.
    opened();
    Fake.Uidl(1, "a").List(1, 250).Top(1, "Subject: new\r\n\r\n").Dele(1).QuitConfirmed();
    EXPECT_TRUE(DeleteMessage(Engine, TMsgRef{0, 0}).Deleted);
    // The first and the last place found are the same, so the command was sent once. The Deleted
    // result above rules out that it was not sent at all.
    EXPECT_EQ(Fake.ClientBytes().find("DELE 1"), Fake.ClientBytes().rfind("DELE 1")) << "one DELE only";
}

// A row read fresh in the last load is proven like a kept one: a mailbox made anew that gave
// its id to another message loses nothing the user never saw, whatever the load mode.
TEST(FreshRowProof, AnIdReusedAfterOneLoadNeverDeletesOrOpensAnotherMessage) {
    for (const bool pipelining : {false, true}) {
        // With 250 the size gives the other message away and no TOP follows. With 100 the size
        // agrees too, and the header block has to settle it.
        for (const int size : {100, 250}) {
            SCOPED_TRACE(std::string(pipelining ? "pipelining" : "one at a time") + ", size " + std::to_string(size));
            TFakeTransport fake;
            TTestEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
            engine.FAccounts = {Account("a.cz", "one")};
            const std::vector<std::string> caps =
                pipelining ? std::vector<std::string>{"UIDL", "PIPELINING"} : std::vector<std::string>{"UIDL"};
            fake.Greeting().Capa(caps);
            if (pipelining) {
                fake.PipelinedUserPass("one", "pw-one");
                fake.PipelinedStatAndListing(1, 0, "+OK\r\n1 1\r\n.\r\n+OK\r\n1 100\r\n.\r\n");
                fake.ExpectClient("TOP 1 0\r\nLIST 1\r\n").Server(TopReply("Subject: seen\r\n\r\n") + "+OK 1 100\r\n");
            } else {
                fake.UserPass("one", "pw-one").Stat(1).Last(0).Header(1, "Subject: seen\r\n\r\n", 100);
                fake.ExpectClient("UIDL\r\n").Server("+OK\r\n1 1\r\n.\r\n");
            }
            fake.Quit();
            ASSERT_TRUE(engine.LoadHeaders());
            ASSERT_EQ(engine.FMsgHeaders.size(), 1u);
            // The row has to be a fresh one, since the test is about rows that did not come from
            // memory.
            ASSERT_FALSE(engine.FMsgHeaders[0].FromCache);
            ASSERT_EQ(engine.FMsgHeaders[0].UID, "1");

            // The mailbox made anew: id "1" names a message the user never saw.
            const auto opened = [&] {
                fake.Greeting().Capa(caps);
                if (pipelining)
                    fake.PipelinedUserPass("one", "pw-one").PipelinedStat(1, 0);
                else
                    fake.UserPass("one", "pw-one").Stat(1).Last(0);
                fake.Uidl(1, "1").List(1, size);
                if (size == 100) fake.Top(1, "Subject: unseen\r\n\r\n");
                fake.Quit();
            };
            opened();
            // The three operations on a message are tried one after the other, each in a session
            // of its own, and all must find that the row no longer matches. Opening is included,
            // because the user would otherwise read a message that was never in the list.
            const TDeleteMarkedOutcome marked = DeleteMarked(engine, {TMsgRef{0, 0}});
            EXPECT_EQ(marked.Gone.size(), 1u);
            opened();
            EXPECT_TRUE(DeleteMessage(engine, TMsgRef{0, 0}).Changed);
            opened();
            mail::TVopMsg msg;
            EXPECT_EQ(FetchMessage(engine, TMsgRef{0, 0}, msg), TFetchResult::Changed);
            EXPECT_EQ(fake.ClientBytes().find("DELE"), std::string::npos);
            EXPECT_EQ(fake.ClientBytes().find("RETR"), std::string::npos);
        }
    }
}

// One id for two messages in one listing: the load takes the mailbox as one without ids, so
// nothing is kept for it and each row shows its own header.
TEST_F(EngineTest, RepeatedIdsInOneListingKeepNothingAndShowEachMessage) {
    Engine.FAccounts = {Account("a.cz", "one")};
    // A failed ASSERT inside the lambda leaves just the lambda, so the test goes on with its next
    // step.
    const auto load = [&] {
        Fake.Greeting().Capa(kPipeliningCaps).PipelinedUserPass("one", "pw-one");
        // Both messages carry the id "x". A header kept under it would stand for either of them,
        // so the ids are dropped for the whole mailbox and UID stays empty.
        Fake.PipelinedStatAndListing(2, 0, "+OK\r\n1 x\r\n2 x\r\n.\r\n+OK\r\n1 100\r\n2 100\r\n.\r\n");
        Fake.ExpectClient("TOP 1 0\r\nTOP 2 0\r\nLIST 2\r\n")
            .Server(TopReply("Subject: first\r\n\r\n") + TopReply("Subject: second\r\n\r\n") + "+OK 2 100\r\n");
        Fake.Quit();
        ASSERT_TRUE(Engine.LoadHeaders());
        ASSERT_EQ(Engine.FMsgHeaders.size(), 2u);
        EXPECT_EQ(Engine.FMsgHeaders[0].Subject, "first");
        EXPECT_EQ(Engine.FMsgHeaders[1].Subject, "second");
        EXPECT_EQ(Engine.FMsgHeaders[0].UID, "");
        EXPECT_EQ(Engine.CachedHeaderCount(), 0u);
    };
    load();
    load(); // read again whole: nothing was kept
    // Proven by size and header at the same number, as a server without UIDL.
    Fake.Greeting().Capa(kPipeliningCaps).PipelinedUserPass("one", "pw-one").PipelinedStat(2, 0);
    // The two messages also have the same size of 100, so the header at number 2 is what proves
    // the row before DELE 2.
    Fake.List(2, 100).Top(2, "Subject: second\r\n\r\n").Dele(2).QuitConfirmed();
    EXPECT_TRUE(DeleteMessage(Engine, TMsgRef{0, 1}).Deleted);
}

TEST_F(EngineTest, ALoadOutOfStepFailsTheAccountAndKeepsNothingOfIt) {
    Engine.FAccounts = {Account("a.cz", "one"), Account("b.cz", "two")};
    // TOP 1 answered twice: the second answer would stand for message 2.
    Fake.Greeting().Capa(kPipeliningCaps).PipelinedUserPass("one", "pw-one");
    Fake.PipelinedStatAndListing(2, 0, "+OK\r\n1 a\r\n2 b\r\n.\r\n+OK\r\n1 10\r\n2 20\r\n.\r\n");
    // The client reads the first answer for TOP 1 and its repetition for TOP 2. In place of the
    // closing LIST it then finds the header of message 2, which is no "2 20". Without that last
    // question, message 2 would be listed and kept under "b" with the subject "one".
    Fake.ExpectClient("TOP 1 0\r\nTOP 2 0\r\nLIST 2\r\n")
        .Server(TopReply("Subject: one\r\n\r\n") + TopReply("Subject: one\r\n\r\n") + TopReply("Subject: two\r\n\r\n") +
                "+OK 2 20\r\n");
    // The first session has no QUIT: once the answers are out of step, nothing more can be matched
    // on that connection.
    Fake.Greeting().Login("two", "pw-two").Stat(0).Last(0).Quit();
    ASSERT_TRUE(Engine.LoadHeaders());
    EXPECT_TRUE(Engine.FAccounts[0].Error);
    EXPECT_NE(FieldText(Engine.FAccounts[0].ErrorText).find("neodpovídají"), std::string::npos)
        << FieldText(Engine.FAccounts[0].ErrorText);
    EXPECT_TRUE(Engine.FMsgHeaders.empty());
    EXPECT_EQ(Engine.CachedHeaderCount(), 0u);
    EXPECT_FALSE(Engine.FAccounts[1].Error);
    EXPECT_EQ(Engine.FTrayState, tsError);
}

TEST_F(EngineTest, AServerWithoutLastLoadsItsHeadersWithoutError) {
    const std::string header = "Subject: here\r\n\r\n";
    for (const bool pipelining : {false, true}) {
        SCOPED_TRACE(pipelining ? "pipelining" : "one exchange at a time");
        TFakeTransport fake;
        TTestEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
        engine.SetClock([] { return FixedNow; });
        engine.FAccounts = {Account("a.cz", "one")};
        if (pipelining) {
            fake.Greeting().Capa(kPipeliningCaps).PipelinedUserPass("one", "pw-one");
            // The refusal of LAST stands in the middle of four answers. It has to be taken for
            // LAST alone, or the id listing after it would be read as the answer to the wrong
            // command.
            fake.ExpectClient("STAT\r\nLAST\r\nUIDL\r\nLIST\r\n")
                .Server("+OK 1 50\r\n-ERR unknown command\r\n+OK\r\n1 a\r\n.\r\n+OK\r\n1 50\r\n.\r\n");
            fake.ExpectClient("TOP 1 0\r\nLIST 1\r\n").Server(TopReply(header) + "+OK 1 50\r\n");
        } else {
            fake.Greeting().Login("one", "pw-one").Stat(1, 50);
            fake.ExpectClient("LAST\r\n").Server("-ERR unknown command\r\n").Header(1, header, 50);
            fake.ExpectClient("UIDL\r\n").Server("+OK\r\n1 a\r\n.\r\n");
        }
        fake.Quit();
        ASSERT_TRUE(engine.LoadHeaders());
        EXPECT_FALSE(engine.FAccounts[0].Error) << FieldText(engine.FAccounts[0].ErrorText);
        ASSERT_EQ(engine.FMsgHeaders.size(), 1u);
        EXPECT_EQ(engine.FMsgHeaders[0].Subject, "here");
        EXPECT_EQ(engine.FMsgHeaders[0].UID, "a");
    }
}

TEST_F(EngineTest, AFailedStatInTheHeaderLoadIsAnErrorAndKeepsTheHeaders) {
    Engine.FAccounts = {Account("a.cz", "one")};
    // A good load first, so that there is a count and a kept header which the failures below could
    // destroy.
    Fake.Greeting().Login("one", "pw-one").Stat(1).Last(0).Header(1, "Subject: kept\r\n\r\n", 50);
    Fake.ExpectClient("UIDL\r\n").Server("+OK\r\n1 a\r\n.\r\n").Quit();
    ASSERT_TRUE(Engine.LoadHeaders());
    ASSERT_EQ(Engine.CachedHeaderCount(), 1u);
    struct Case {
        const char* name;
        // Adds the rest of the script after the login, as the two failures differ in what the
        // server does with STAT.
        std::function<void(TFakeTransport&)> stat;
        const char* error;
    } cases[] = {
        {"refused", [](TFakeTransport& f) { f.ExpectClient("STAT\r\n").Server("-ERR mailbox locked\r\n"); },
         "Server nesdělil počet zpráv (STAT). Server: mailbox locked"},
        {"connection closed", [](TFakeTransport& f) { f.ExpectClient("STAT\r\n").ServerClose(); },
         "Spojení se serverem se přerušilo při zjišťování počtu zpráv (STAT)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fake.Greeting().Login("one", "pw-one");
        c.stat(Fake);
        ASSERT_TRUE(Engine.LoadHeaders());
        EXPECT_TRUE(Engine.FAccounts[0].Error);
        EXPECT_EQ(FieldText(Engine.FAccounts[0].ErrorText), c.error);
        // The cases run on one engine in turn, so the second starts from what the first left: a
        // count of 1 and one kept header. Taking a failed STAT as an empty mailbox would clear
        // both.
        EXPECT_EQ(Engine.FAccounts[0].MsgCount, 1) << "the count is unknown, not 0";
        EXPECT_EQ(Engine.CachedHeaderCount(), 1u);
    }
}

// ---- exact news -------------------------------------------------------------------------

namespace {

// Switches to exact news for as long as the object lives. The destructor restores the count rule
// even when an ASSERT leaves the test early, and the tests that follow rely on it. Copying is
// ruled out because the copy's end would switch the rule back too soon.
class TExactNewsScope {
public:
    TExactNewsScope() { Settings.ReportCountChanges = false; }
    ~TExactNewsScope() { Settings.ReportCountChanges = true; }
    TExactNewsScope(const TExactNewsScope&) = delete;
    TExactNewsScope& operator=(const TExactNewsScope&) = delete;
};

} // namespace

TEST_F(EngineTest, AServerWithoutUidlKeepsTheCountRuleForItsAccount) {
    const TExactNewsScope exact;
    Engine.FAccounts = {Account("a.cz", "joe")};
    auto script = [&](int count) {
        Fake.Greeting().Login("joe", "pw-joe").Stat(count).Last(0);
        // LIST is still asked for after UIDL was refused, so both are in the script.
        Fake.ExpectClient("UIDL\r\n").Server("-ERR not supported\r\n");
        std::string list = "+OK\r\n";
        for (int n = 1; n <= count; ++n) list += std::to_string(n) + " 100\r\n";
        Fake.ExpectClient("LIST\r\n").Server(list + ".\r\n").Quit();
    };
    script(2);
    Engine.cmCheck();
    EXPECT_EQ(Engine.FTrayState, tsNewMail);
    // The count went from 0 to 2, which is news under the count rule. By exact news a first look
    // at a mailbox would have announced nothing.
    EXPECT_EQ(Engine.PassNews().New, 2);
    ASSERT_NE(Engine.NewsOf(Engine.FAccounts[0]), nullptr);
    EXPECT_TRUE(Engine.NewsOf(Engine.FAccounts[0])->NoUidl) << "the account dialog says so";
    script(1);
    Engine.cmCheck();
    EXPECT_EQ(Engine.FTrayState, tsNewMail) << "a fall is news by the count rule";
    // The number is the count after the fall, not the difference.
    EXPECT_EQ(Engine.PassNews().New, 1);
    EXPECT_TRUE(Fake.Done());
}

TEST_F(EngineTest, ExactNewsAsksUidlAndListWithStatInOneSendWherePipelined) {
    const TExactNewsScope exact;
    Engine.FAccounts = {Account("a.cz", "joe")};
    Fake.Greeting().Capa({"TOP", "UIDL", "USER", "PIPELINING"}).PipelinedUserPass("joe", "pw-joe");
    // The four questions go out together and the answers come back in the order STAT, LAST, UIDL,
    // LIST.
    Fake.PipelinedStatAndListing(2, 0, "+OK\r\n1 aaa\r\n2 bbb\r\n.\r\n+OK\r\n1 100\r\n2 200\r\n.\r\n").Quit();
    Engine.cmCheck();
    EXPECT_TRUE(Fake.Done());
    EXPECT_EQ(Engine.FTrayState, tsIdle) << "first sight";
    EXPECT_EQ(Engine.PassNews().Waiting, 2);
    // Both messages were waiting before the engine first saw this mailbox. They are remembered as
    // seen and reported as waiting, but not announced.
    EXPECT_EQ(Engine.SeenIds().Count(), 2u);
}

// Servers that say less than they seem to: ids that stand for several messages, a mailbox
// beyond what a listing may hold, and a pass stopped before it could announce anything.
TEST_F(EngineTest, ExactNewsFromAServerThatRepeatsItsIdsFollowsTheCount) {
    const TExactNewsScope exact;
    Engine.FAccounts = {Account("a.cz", "joe")};
    // With the same id on each message, a third one would look like something already seen. The
    // mailbox is therefore treated like one without UIDL.
    auto script = [&](int count) {
        Fake.Greeting().Login("joe", "pw-joe").Stat(count).Last(0);
        std::string ids = "+OK\r\n";
        std::string sizes = "+OK\r\n";
        for (int n = 1; n <= count; ++n) {
            ids += std::to_string(n) + " 0\r\n"; // every message "0"
            sizes += std::to_string(n) + " 100\r\n";
        }
        Fake.ExpectClient("UIDL\r\n").Server(ids + ".\r\n").ExpectClient("LIST\r\n").Server(sizes + ".\r\n").Quit();
    };
    script(2);
    Engine.cmCheck();
    script(3);
    Engine.cmCheck();
    EXPECT_TRUE(Fake.Done());
    ASSERT_NE(Engine.NewsOf(Engine.FAccounts[0]), nullptr);
    EXPECT_TRUE(Engine.NewsOf(Engine.FAccounts[0])->NoUidl);
    EXPECT_EQ(Engine.FTrayState, tsNewMail) << "the arrival is told by the count";
    // One message arrived, but the count rule cannot say which, so it tells 3 and not 1.
    EXPECT_EQ(Engine.PassNews().New, 3) << "the count rule tells the mailbox's count";
}

TEST_F(EngineTest, AMailboxBeyondTheListingsBoundIsNoErrorAndNoNews) {
    const TExactNewsScope exact;
    Engine.FAccounts = {Account("a.cz", "joe")};
    std::string ids = "+OK\r\n";
    // The listing has 70000 entries, more than the 16-bit message count can express.
    for (int n = 1; n <= 70000; ++n) ids += std::to_string(n) + " id" + std::to_string(n) + "\r\n";
    Fake.Greeting().Login("joe", "pw-joe").Stat(70000).Last(0).ExpectClient("UIDL\r\n").Server(ids + ".\r\n");
    Engine.cmCheck();
    const TAccount& a = Engine.FAccounts[0];
    EXPECT_FALSE(a.Error) << FieldText(a.ErrorText);
    // The count stops at the largest 16-bit value, and MoreMessages records that there are more.
    // By the count rule a step from 0 to 65535 would be news, so the idle tray below shows that
    // the rule is not applied here.
    EXPECT_EQ(a.MsgCount, 65535);
    EXPECT_TRUE(Engine.SessionNotes()[0].MoreMessages);
    EXPECT_EQ(Engine.FTrayState, tsIdle);
}

TEST_F(EngineTest, AStoppedPassRemembersNothingOfWhatItFound) {
    const TExactNewsScope exact;
    Engine.FAccounts = {Account("a.cz", "one"), Account("b.cz", "two")};
    // The first account is answered completely, so its id "aaa" is known to the pass before the
    // stop.
    Fake.Greeting().Login("one", "pw-one").Stat(1).Last(0);
    Fake.ExpectClient("UIDL\r\n").Server("+OK\r\n1 aaa\r\n.\r\n").ExpectClient("LIST\r\n").Server("+OK\r\n1 100\r\n.\r\n").Quit();
    Fake.RefuseOpen();
    // "Konec" while the second account connects.
    int connects = 0;
    Engine.POP().OnConnecting = [&](void*, platform::ITransport&) {
        // The first connection passes, and the second is stopped while it is being set up.
        if (++connects == 2) Engine.POP().Stop();
    };
    Engine.cmCheck();
    // The seen ids are written when a pass has been able to announce its news. Storing "aaa" now
    // would make that message count as known without the user ever having been told.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(SeenIdsFile(Engine.FAccountsFile))))
        << "the first account's messages stay news for the next start";
}
