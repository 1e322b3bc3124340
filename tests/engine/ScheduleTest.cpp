// The schedule over a simulated day: timer steps driven by hand, one loopback server per
// account, some of them failing for a while.
#include "engine/Engine.h"

#include "tests/support/FakePop3Server.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace engine;
using testsupport::TFakePop3Server;
using testsupport::TFakeSession;

namespace {

const auto* const QtEnvironment =
    testsupport::AddQtEnvironment<QCoreApplication>("test_ScheduleTest");

// Both are in milliseconds, the unit of TimerInterval(). A day is 24 * 60 * 60000 = 86,400,000.
// Account intervals are in minutes and are multiplied by Minute before they are compared with a
// time.
constexpr std::uint64_t Minute = 60000;
constexpr std::uint64_t Day = 24 * 60 * Minute;

// A mailbox that answers a check, or refuses the greeting while it is down.
class TMailbox {
public:
    // The handler captures this, so a mailbox must stay at one address for as long as its server
    // runs.
    TMailbox()
        : FServer([this](TFakeSession& s) {
              // Counted before Down is looked at, so a refused check is still a check. That lets
              // the test hold a failing account to the same bound as a healthy one.
              ++FConnections;
              if (Down) {
                  s.Send("-ERR temporarily down\r\n");
                  return;
              }
              s.Send("+OK ready\r\n");
              // Ends when the client is gone and ReadLine() yields nothing, or by the return after
              // QUIT.
              while (const auto line = s.ReadLine()) {
                  if (line->starts_with("STAT")) {
                      s.Send("+OK 0 0\r\n");
                  } else if (*line == "UIDL" || *line == "LIST") {
                      // An empty listing still needs its closing dot; without it the client would
                      // go on reading.
                      s.Send("+OK\r\n.\r\n");
                  } else if (line->starts_with("QUIT")) {
                      s.Send("+OK bye\r\n");
                      return;
                  } else if (line->starts_with("CAPA")) {
                      s.Send("-ERR unknown command\r\n");
                  } else {
                      // USER and PASS end up here and are accepted whatever they say. LAST needs a
                      // number in its reply.
                      s.Send(line->starts_with("LAST") ? "+OK 0\r\n" : "+OK\r\n");
                  }
              }
          }) {}

    std::uint16_t Port() const { return FServer.Port(); }
    int Connections() const { return FConnections; }

    // Set by the test between steps and read once at the start of a connection, so a change does
    // not affect a session that is already past the greeting.
    std::atomic<bool> Down = false;

private:
    std::atomic<int> FConnections = 0;
    // Declared last, so it is destroyed first: the handler uses Down and FConnections, which have
    // to outlive the server.
    TFakePop3Server FServer;
};

TAccount Account(std::uint16_t port, std::uint16_t interval) {
    TAccount a{};
    SetFieldText(a.Server, "127.0.0.1");
    SetFieldText(a.UserName, "joe");
    SetFieldText(a.Password, "pw");
    a.Active = true;
    a.Interval = interval;
    a.Port = port;
    return a;
}

} // namespace

// Runs a simulated day without waiting: the time advances by whatever TimerInterval() reports,
// then TimerStep() is called by hand. The connections counted around each step show which accounts
// were checked, and a check that failed counts too.
TEST(Schedule, EveryAccountIsCheckedWithinItsIntervalWhateverFailedBefore) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> intervals; // minutes, one account each
        int failing;                          // index of the account that fails, -1: none
        std::uint64_t downFrom, downUntil;    // simulated minutes
    };
    const Case cases[] = {
        {"10 and 15 without errors", {10, 15}, -1, 0, 0},
        {"10 and 15, the 15 fails at 30 and recovers at 45", {10, 15}, 1, 30, 45},
        {"10 and 15, the 10 fails for two hours", {10, 15}, 0, 60, 180},
        {"3, 7 and 60, the 7 fails for 23 minutes", {3, 7, 60}, 1, 11, 34},
        {"1 and 1440, the 1 fails at once for an hour", {1, 1440}, 0, 0, 60},
        {"25 alone fails off the grid", {25}, 0, 13, 52},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Held by pointer because the handlers keep the mailbox's address, which a growing vector
        // would otherwise change. Declared before the engine, so the servers are still there when
        // the engine is destroyed.
        std::vector<std::unique_ptr<TMailbox>> boxes;
        TDrelvanEngine engine;
        for (std::uint16_t interval : c.intervals) {
            boxes.push_back(std::make_unique<TMailbox>());
            engine.FAccounts.push_back(Account(boxes.back()->Port(), interval));
        }
        engine.UpdateTimer();

        // Simulated time of each account's last check and of the end of its trouble.
        std::vector<std::uint64_t> lastCheck(boxes.size(), 0);
        std::uint64_t now = 0;
        while (now < Day) {
            // Asked again on every turn and before TimerStep(), so a step length that changes
            // during the day is followed.
            const std::uint64_t step = engine.TimerInterval();
            ASSERT_GT(step, 0u);
            now += step;
            // The window is half open and minutes are truncated: with 30 and 45 the account is
            // down from minute 30 through the last millisecond of minute 44, and up again at 45.
            const bool down = now / Minute >= c.downFrom && now / Minute < c.downUntil;
            for (std::size_t i = 0; i < boxes.size(); ++i)
                boxes[i]->Down = int(i) == c.failing && down;

            std::vector<int> before;
            for (const auto& box : boxes) before.push_back(box->Connections());
            engine.TimerStep();
            for (std::size_t i = 0; i < boxes.size(); ++i) {
                const int made = boxes[i]->Connections() - before[i];
                ASSERT_LE(made, 1) << "account " << i << " twice in one step at " << now / Minute;
                if (made == 1) lastCheck[i] = now;
                // At least once per interval plus one step, also after the trouble ended.
                const std::uint64_t bound = c.intervals[i] * Minute + step;
                ASSERT_LE(now - lastCheck[i], bound)
                    << "account " << i << " not checked since minute " << lastCheck[i] / Minute
                    << ", now minute " << now / Minute;
            }
        }
        // The latest trouble in the table ends at minute 180, long before the day does, so no
        // error state may be left over.
        EXPECT_EQ(engine.FTrayState, tsIdle);
    }
}

// Drives the engine with three clocks: awake time, which sets the steps, boot time, which also
// counts the sleep, and a wall clock that may jump. Gaps are judged in awake time and bursts in
// boot time, while the wall clock must influence neither.
TEST(Schedule, RealTimeCountsAcrossSleepWithoutBurstOrGapWhateverTheWallClockDoes) {
    constexpr std::uint64_t Hour = 60 * Minute;
    constexpr std::uint64_t Sleep = 10 * Hour;
    constexpr std::uint64_t SleepAt = 3 * Hour + 2 * Minute; // awake time, in the middle of a step
    constexpr std::uint64_t JumpAt = 5 * Hour + 30 * Minute;
    constexpr std::uint64_t PassTime = 2000; // each connection; the timer restarts after the pass
    const std::vector<std::vector<std::uint16_t>> intervalSets = {
        {5, 60}, {10, 15}, {1, 60}, {3, 7, 60}, {45, 600}};
    struct Variant {
        const char* name;
        bool sleeps;
        std::int64_t jump; // of the wall clock, at JumpAt
    };
    // Hour is cast to a signed type before it is multiplied; -2 times the unsigned value would
    // wrap to a huge positive number.
    const Variant variants[] = {{"awake", false, 0},
                                {"10 h asleep", true, 0},
                                {"10 h asleep, wall clock 2 h ahead", true, 2 * std::int64_t(Hour)},
                                {"10 h asleep, wall clock 2 h back", true, -2 * std::int64_t(Hour)},
                                {"awake, wall clock 2 h back", false, -2 * std::int64_t(Hour)}};
    for (const auto& intervals : intervalSets) {
        for (const Variant& v : variants) {
            std::string name = v.name;
            for (auto i : intervals) name += " " + std::to_string(i);
            SCOPED_TRACE(name);
            std::uint64_t awake = 0; // the monotonic clock that Qt's timers count on
            std::uint64_t boot = 0;  // runs on while asleep
            std::int64_t wallShift = 0;
            const QDateTime wallStart(QDate(2026, 3, 2), QTime(8, 0));
            std::vector<std::unique_ptr<TMailbox>> boxes;
            TDrelvanEngine engine;
            // The clocks read the locals above by reference. Those are declared before the engine
            // and so outlive it, and both clocks are set before UpdateTimer() starts the schedule.
            engine.SetBootClock([&] { return std::int64_t(boot); });
            engine.SetClock([&] { return wallStart.addMSecs(qint64(boot) + wallShift); });
            for (std::uint16_t interval : intervals) {
                boxes.push_back(std::make_unique<TMailbox>());
                engine.FAccounts.push_back(Account(boxes.back()->Port(), interval));
            }
            engine.UpdateTimer();

            std::vector<std::uint64_t> lastAwake(boxes.size(), 0), lastBoot(boxes.size(), 0);
            // Until an account's first check its lastBoot of 0 is only the start of the run, so
            // the burst rule must not be applied to it.
            std::vector<bool> checked(boxes.size(), false);
            bool slept = false;
            while (awake < 16 * Hour) {
                const std::uint64_t step = engine.TimerInterval();
                ASSERT_GT(step, 0u);
                // True for the one step that passes SleepAt. From awake minute 180 a step of 5
                // gives 185 > 182, so awake time grows by 5 minutes and boot time by 605.
                const bool sleepsNow = v.sleeps && !slept && awake + step > SleepAt;
                if (awake < JumpAt && awake + step >= JumpAt) wallShift = v.jump;
                awake += step;
                boot += step + (sleepsNow ? Sleep : 0);

                std::vector<int> before;
                for (const auto& box : boxes) before.push_back(box->Connections());
                engine.TimerStep();
                int made = 0;
                for (std::size_t i = 0; i < boxes.size(); ++i) {
                    const std::uint64_t interval = intervals[i] * Minute;
                    const int now = boxes[i]->Connections() - before[i];
                    ASSERT_LE(now, 1) << "account " << i << " twice in one step";
                    // The sleep of 600 minutes is at least as long as the longest interval in the
                    // sets, so every account is overdue at this step.
                    if (sleepsNow && boot - lastBoot[i] >= interval) {
                        EXPECT_EQ(now, 1) << "account " << i << " not checked at the first step after waking";
                    }
                    if (now == 1) {
                        // No burst: never again within half its interval of real time.
                        if (checked[i]) {
                            EXPECT_GE(boot - lastBoot[i], interval / 2)
                                << "account " << i << " at awake minute " << awake / Minute;
                        }
                        // Noted before the time of the pass is added below, which is why the gap
                        // bound allows PassTime for every mailbox.
                        lastAwake[i] = awake;
                        lastBoot[i] = boot;
                        checked[i] = true;
                    }
                    // No gap: its interval plus one step (with its pass) of awake time.
                    EXPECT_LE(awake - lastAwake[i], interval + step + PassTime * boxes.size())
                        << "account " << i << " unchecked since awake minute "
                        << lastAwake[i] / Minute << ", now " << awake / Minute;
                    made += now;
                }
                slept = slept || sleepsNow;
                // The connections of a step take time on both clocks: two checks add 4,000 ms, a
                // step without a check adds nothing.
                awake += PassTime * std::uint64_t(made);
                boot += PassTime * std::uint64_t(made);
                // The EXPECT checks do not stop the test, so without this one fault would be
                // reported again for the rest of the 16 hours.
                if (HasFailure()) return;
            }
            EXPECT_EQ(engine.FTrayState, tsIdle);
        }
    }
}
