// The schedule over a simulated day: timer steps driven by hand, one loopback server per
// account, some of them failing for a while.
#include "engine/Engine.h"

#include "tests/support/FakePop3Server.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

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

constexpr std::uint64_t Minute = 60000;
constexpr std::uint64_t Day = 24 * 60 * Minute;

// A mailbox that answers a check, or refuses the greeting while it is down.
class TMailbox {
public:
    TMailbox()
        : FServer([this](TFakeSession& s) {
              ++FConnections;
              if (Down) {
                  s.Send("-ERR temporarily down\r\n");
                  return;
              }
              s.Send("+OK ready\r\n");
              while (const auto line = s.ReadLine()) {
                  if (line->starts_with("STAT")) {
                      s.Send("+OK 0 0\r\n");
                  } else if (line->starts_with("QUIT")) {
                      s.Send("+OK bye\r\n");
                      return;
                  } else if (line->starts_with("CAPA")) {
                      s.Send("-ERR unknown command\r\n");
                  } else {
                      s.Send(line->starts_with("LAST") ? "+OK 0\r\n" : "+OK\r\n");
                  }
              }
          }) {}

    std::uint16_t Port() const { return FServer.Port(); }
    int Connections() const { return FConnections; }

    std::atomic<bool> Down = false;

private:
    std::atomic<int> FConnections = 0;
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
            const std::uint64_t step = engine.TimerInterval();
            ASSERT_GT(step, 0u);
            now += step;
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
        EXPECT_EQ(engine.FTrayState, tsIdle);
    }
}
