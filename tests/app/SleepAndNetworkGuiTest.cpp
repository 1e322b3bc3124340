// The program across a sleep and a network outage: its real tray icon on a private desktop,
// logind and NetworkManager faked on a private system bus, loopback POP3 servers that count
// what reaches them, and a fake notification server that shows what the user would see.
#include "app/Main.h"

#include "engine/Accounts.h"
#include "engine/Settings.h"
#include "platform/Autorun.h"
#include "platform/DialogsDouble.h"
#include "platform/PrefStoreDouble.h"
#include "platform/ProcessDouble.h"
#include "platform/Transport.h"
#include "tests/support/FakeDesktop.h"
#include "tests/support/QtTestEnvironment.h"
#include "tests/support/FakePop3Server.h"
#include "tests/support/FakeSystemBus.h"

#include <gtest/gtest.h>

#include <QNetworkInformation>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace app;
using namespace engine;
using namespace std::chrono_literals;
using testsupport::TFakeDesktopServices;
using testsupport::TFakePop3Server;
using testsupport::TFakeSession;
using testsupport::TMenuNode;
using testsupport::TPrivateDesktopEnvironment;
using testsupport::TPrivateSystemEnvironment;
using testsupport::WaitUntil;

namespace {

const testsupport::TIsolatedHome IsolatedHome{};

// The system bus after the application (its fake services need one), before the program.
const auto* const kDesktop = testsupport::AddPrivateDesktop("test_SleepAndNetworkGuiTest");
const auto* const kSystem = testsupport::AddPrivateSystemBus();

// How a mailbox answers its next connection.
enum class TMode { Empty, RefusePass, SleepAtStat, CutAtStat };

// One account's server: an empty mailbox, or the behaviour of `Mode` for the next connection.
class TMailbox {
public:
    // The handler runs on the server's side, apart from the test's thread, which is why the mode
    // and both counters are atomic.
    TMailbox()
        : FServer([this](TFakeSession& s) {
              // Reads the mode and resets it in one step, so a special behaviour lasts for one
              // connection and the next finds an ordinary empty mailbox.
              const TMode mode = Mode.exchange(TMode::Empty);
              ++FConnections;
              s.Send("+OK ready\r\n");
              // The loop also ends when the client hangs up, as ReadLine then gives no line.
              while (const auto line = s.ReadLine()) {
                  if (line->starts_with("PASS") && mode == TMode::RefusePass) {
                      s.Send("-ERR [AUTH] Invalid credentials\r\n");
                  } else if (line->starts_with("STAT")) {
                      if (mode == TMode::SleepAtStat || mode == TMode::CutAtStat) {
                          // The lid closes while the session is under way.
                          TPrivateSystemEnvironment::Services().PrepareForSleep(true);
                          // Leaves the program time to see the sleep signal while it is still
                          // waiting for the STAT reply. After that the reply or the cut arrives.
                          std::this_thread::sleep_for(300ms);
                          if (mode == TMode::CutAtStat) {
                              // Closing without a reply leaves the client no chance to send QUIT,
                              // so FQuits stays as it was.
                              s.Close();
                              return;
                          }
                      }
                      s.Send("+OK 0 0\r\n");
                  } else if (line->starts_with("QUIT")) {
                      s.Send("+OK bye\r\n");
                      ++FQuits;
                      return;
                  } else if (line->starts_with("CAPA")) {
                      // CAPA is optional in POP3, so a refusal is a valid answer and the client
                      // has to carry on without a capability list.
                      s.Send("-ERR unknown command\r\n");
                  } else {
                      // Accepts the remaining commands, among them USER, and PASS unless the mode
                      // refuses it.
                      s.Send("+OK\r\n");
                  }
              }
          }) {}

    std::uint16_t Port() const { return FServer.Port(); }
    int Connections() const { return FConnections; }
    int Quits() const { return FQuits; }

    std::atomic<TMode> Mode = TMode::Empty;

private:
    std::atomic<int> FConnections = 0;
    std::atomic<int> FQuits = 0;
    // Declared after the mode and the counters its handler uses, so it is built after them and
    // destroyed before them.
    TFakePop3Server FServer;
};

bool NetworkOnline() {
    const QNetworkInformation* info = QNetworkInformation::instance();
    // Qt has no instance until a backend is loaded. Counting that as online keeps SetUp from
    // waiting for a change nobody would report.
    return !info || info->reachability() == QNetworkInformation::Reachability::Online;
}

// Joins the program to the two private buses and three mailboxes. A test calls Start(), then
// changes the network or the sleep state through System, and reads the outcome from the connection
// counts, the tooltip, the tray state and the notices.
class SleepAndNetwork : public ::testing::Test {
protected:
    SleepAndNetwork() {
        Settings = TSettings{};
        platform::SetAutorunFolder(platform::arLocalMachine, Dir.filePath(QStringLiteral("etc")));
        platform::SetAutorunFolder(platform::arCurrentUser, Dir.filePath(QStringLiteral("home")));
    }
    ~SleepAndNetwork() override {
        // The window goes first, while the mailboxes, the buses and the autostart folders it may
        // use are still there.
        Window.reset();
        platform::SetAutorunFolder(platform::arLocalMachine, {});
        platform::SetAutorunFolder(platform::arCurrentUser, {});
        Settings = Saved;
    }

    void SetUp() override {
        ASSERT_TRUE(Services.StartWatcher());
        ASSERT_TRUE(Services.StartNotifications());
        // The network as an earlier test may have left it.
        System.SetConnected(true);
        // Waits until Qt itself reports the change, so the program doesn't start with the previous
        // test's state.
        ASSERT_TRUE(WaitUntil(NetworkOnline));
    }

    // The program watching the system bus, with accounts anna, bob and carl on their own
    // servers, checked every 10 minutes; nothing is checked at start.
    TappDrelvan& Start() {
        TAccounts accounts;
        const char* users[] = {"anna", "bob", "carl"};
        for (int i = 0; i < 3; ++i) {
            TAccount account{};
            SetFieldText(account.Server, "127.0.0.1");
            SetFieldText(account.UserName, users[i]);
            SetFieldText(account.Password, "secret");
            account.Port = Boxes[i].Port();
            account.Interval = 10;
            account.Active = 1;
            accounts.push_back(account);
        }
        SaveAccounts(AccountsFile, accounts);

        TMainOptions options;
        options.AccountsFile = AccountsFile;
        options.ExecutablePath = QStringLiteral("/opt/drelvan/drelvan");
        options.ToneOutput = std::make_unique<platform::TRecordingToneOutput>(
            std::make_shared<platform::TToneLog>());
        auto store = std::make_unique<platform::TPrefStoreDouble>();
        // With sound and the check at startup off, connection counts begin at zero and grow only
        // through what a test does.
        store->Put(QStringLiteral("Main"), QStringLiteral("UseSound"), false);
        store->Put(QStringLiteral("Main"), QStringLiteral("CheckAtStartup"), false);
        options.PrefStore = std::move(store);
        options.Launcher = std::make_unique<platform::TProcessLauncherDouble>();
        platform::TSocketTransportOptions transport;
        // Bounds a session that hangs, well below the 10-minute interval.
        transport.ConnectTimeout = 5s;
        transport.IdleTimeout = 5s;
        options.POP = std::make_unique<pop3::TVopPOP>(
            std::make_unique<platform::TSocketTransport>(transport));
        // The hooks for the status window and the process end fail the test when called, since
        // nothing here should lead to them.
        options.ShowStatusWindow = [](TDrelvanEngine&, const ui::TEditAccountCommand&) {
            ADD_FAILURE() << "no status window was asked for";
            return 2;
        };
        options.CheckForUpdate = [] {};
        options.EndProcess = [] { ADD_FAILURE() << "the process would end"; };
        options.WatchSleepAndNetwork = true;
        Window = std::make_unique<TappDrelvan>(std::move(options));
        Window->FormCreate();
        // Tooltip and menu tests need the icon on the desktop. This is EXPECT because ASSERT
        // cannot be used in a function that returns a value.
        EXPECT_FALSE(Services.WaitForItem().isEmpty()) << "the icon never registered";
        return *Window;
    }

    void ClickCheck() {
        // The menu is announced before its layout is read, as a desktop does when the user opens
        // it. A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(Services.MenuAboutToShow());
        const TMenuNode layout = Services.MenuLayout(); // the entry points into it
        const TMenuNode* entry = layout.Find(QStringLiteral("Zkontrolovat schránku teď"));
        ASSERT_NE(entry, nullptr);
        Services.ClickMenuItem(entry->Id);
    }

    void SleepDuringACheck(TMode atSleep, int quits);
    // The cast to a reference throws if the window's tray is not a real TrayIcon, so a wrong setup
    // cannot pass unnoticed.
    QString ToolTip() { return dynamic_cast<platform::TrayIcon&>(Window->Tray()).toolTip(); }
    QString IconSet() { return dynamic_cast<platform::TrayIcon&>(Window->Tray()).iconSetName(); }
    int Connections() const {
        return Boxes[0].Connections() + Boxes[1].Connections() + Boxes[2].Connections();
    }
    // Lets the program run for a while, for what must not happen.
    static void Settle(int ms = 500) { WaitUntil([] { return false; }, ms); }

    // Member initializers run before the constructor's body, so this holds the settings from
    // before the reset there.
    TSettings Saved = Settings;
    QTemporaryDir Dir;
    std::string AccountsFile = Dir.filePath(QStringLiteral("drelvan.dlv")).toStdString();
    platform::DialogsDouble Dialogs;
    platform::ScopedDialogs DialogsScope{Dialogs};
    TFakeDesktopServices Services{TPrivateDesktopEnvironment::Desktop().BusAddress()};
    // Shared by the whole program, unlike Services, so the network state carries over from test to
    // test and SetUp has to set it.
    testsupport::TFakeSystemServices& System = TPrivateSystemEnvironment::Services();
    TMailbox Boxes[3];
    std::unique_ptr<TappDrelvan> Window;
};

} // namespace

// The lid closes during a check (at anna's STAT, as `atSleep` says), and opens again; anna's
// session sees `quits` QUIT.
void SleepAndNetwork::SleepDuringACheck(TMode atSleep, int quits) {
    // Follows one sleep in order: the delay lock is held, a check starts, the lid closes in anna's
    // session, the lock is released, the machine wakes offline, and the network returns. The lock
    // is what lets the program finish its session before the machine sleeps.
    TappDrelvan& window = Start();
    ASSERT_TRUE(WaitUntil([&] { return System.LockHeld(); })) << "no delay lock at start";
    // Remembered so that the wake can be shown to take exactly one new lock.
    const int locks = System.LocksTaken();

    Boxes[0].Mode = atSleep;
    ClickCheck();
    // Letting go of the lock is the program's sign that the session is over and the machine may
    // sleep.
    ASSERT_TRUE(WaitUntil([&] { return !System.LockHeld(); })) << "the sleep was held up";
    EXPECT_FALSE(window.Engine().IsBusy());
    EXPECT_EQ(Boxes[0].Connections(), 1);
    // The mailbox's thread may read the QUIT a moment after the lock went.
    EXPECT_TRUE(WaitUntil([&] { return Boxes[0].Quits() == quits; })) << Boxes[0].Quits() << " QUIT";
    EXPECT_EQ(Boxes[1].Connections() + Boxes[2].Connections(), 0) << "no session begun before the sleep";
    // A session ended by the sleep is not an error, even when the connection was cut.
    EXPECT_NE(window.Engine().FTrayState, tsError);

    // NetworkManager sleeps too, and wakes after the machine.
    System.SetConnected(false);
    ASSERT_TRUE(WaitUntil([] { return !NetworkOnline(); }));
    System.PrepareForSleep(false);
    // Counting the locks as well as looking at the current one shows that it was taken anew and
    // not simply kept.
    ASSERT_TRUE(WaitUntil([&] { return System.LocksTaken() == locks + 1 && System.LockHeld(); }))
        << "no delay lock for the next sleep";
    Settle();
    EXPECT_EQ(Connections(), 1) << "nothing is tried before the network is back";
    EXPECT_EQ(ToolTip(), QStringLiteral("Drelvan čeká na připojení k síti"));

    System.SetConnected(true);
    // Four in all: anna's interrupted session, then one for each of the three accounts. The checks
    // below split them as 2, 1 and 1.
    ASSERT_TRUE(WaitUntil([&] { return Connections() == 4; }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return !window.Engine().IsBusy(); }));
    Settle();
    EXPECT_EQ(Boxes[0].Connections(), 2);
    EXPECT_EQ(Boxes[1].Connections(), 1);
    EXPECT_EQ(Boxes[2].Connections(), 1);
    EXPECT_EQ(window.Engine().FTrayState, tsIdle);
    EXPECT_EQ(ToolTip(), QStringLiteral("Drelvan je aktivní"));
    // The message is built only when the expectation fails, so constFirst() is not called on an
    // empty list.
    EXPECT_TRUE(Services.Notices().isEmpty()) << Services.Notices().constFirst().Body.toStdString();
}

TEST_F(SleepAndNetwork, GoingToSleepEndsTheSessionInHandAndWakingChecksEveryAccountOnceOnline) {
    // The mailbox answers STAT after the pause, so the session can still end properly with one
    // QUIT.
    SleepDuringACheck(TMode::SleepAtStat, 1);
}

TEST_F(SleepAndNetwork, AConnectionCutByTheSleepIsNoTrouble) {
    // The connection is gone before the STAT reply, so no QUIT can arrive, and the rest must go as
    // in the test above.
    SleepDuringACheck(TMode::CutAtStat, 0);
}

TEST_F(SleepAndNetwork, OfflineTriesNothingAndTellsNothingAndTheReturnChecksAtOnce) {
    TappDrelvan& window = Start();
    System.SetConnected(false);
    // Waiting for the tooltip shows that the program, and not just Qt, has taken in the outage
    // before the timer step.
    ASSERT_TRUE(WaitUntil([&] { return ToolTip() == QStringLiteral("Drelvan čeká na připojení k síti"); }));

    // The 10-minute step comes while the network is gone.
    window.Engine().TimerStep();
    Settle();
    EXPECT_EQ(Connections(), 0);
    EXPECT_TRUE(Services.Notices().isEmpty());
    EXPECT_EQ(window.Engine().FTrayState, tsIdle);
    EXPECT_NE(IconSet(), QStringLiteral("ilError"));

    System.SetConnected(true);
    // The short limit matters: with a 10-minute interval, connections within 5 seconds come from
    // the network's return and not from the timer.
    ASSERT_TRUE(WaitUntil([&] { return Connections() == 3; }, 5000)) << "the accounts due meanwhile";
    ASSERT_TRUE(WaitUntil([&] { return !window.Engine().IsBusy(); }));
    Settle();
    // Still three after a pause, so the return caused one pass and not a second one.
    EXPECT_EQ(Connections(), 3);
    EXPECT_EQ(ToolTip(), QStringLiteral("Drelvan je aktivní"));
    EXPECT_TRUE(Services.Notices().isEmpty());
}

TEST_F(SleepAndNetwork, ALocalOrSiteNetworkCountsAsOnline) {
    TappDrelvan& window = Start();
    struct Case {
        const char* name;
        uint state, connectivity;
        QNetworkInformation::Reachability reachability;
    };
    const Case cases[] = {{"local only", 50, 1, QNetworkInformation::Reachability::Local},
                          {"site", 60, 3, QNetworkInformation::Reachability::Site}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        System.SetState(c.state, c.connectivity);
        // NetworkOnline() would be false for both cases, so the wait is for the exact reachability
        // the case names.
        ASSERT_TRUE(WaitUntil([&] {
            return QNetworkInformation::instance()->reachability() == c.reachability;
        }));
        const int before = Connections();
        window.Engine().TimerStep();
        // One step checks the three accounts before it returns, so no wait is needed. The total
        // goes from 0 to 3 in the first case and to 6 in the second.
        EXPECT_EQ(Connections(), before + 3);
        EXPECT_EQ(ToolTip(), QStringLiteral("Drelvan je aktivní"));
    }
    EXPECT_TRUE(Services.Notices().isEmpty());
}

TEST_F(SleepAndNetwork, TroubleNamesTheAccountAndTheReasonAndACheckByHandClearsIt) {
    TappDrelvan& window = Start();
    Boxes[0].Mode = TMode::RefusePass;
    Boxes[2].Mode = TMode::RefusePass;
    ClickCheck();
    ASSERT_TRUE(Services.WaitForNotices(1));
    // The first account in trouble is named with its reason, including the text the mailbox sent
    // after -ERR, and the others are counted. anna and carl fail, so one is named and "a další
    // (1)" stands for the other.
    const QString reason = QStringLiteral("Drelvan má problémy\n127.0.0.1: anna – Server odmítl přihlášení. "
                                          "Server: [AUTH] Invalid credentials\na další (1)");
    EXPECT_EQ(Services.Notices().constFirst().Body.toStdString(), reason.toStdString());
    EXPECT_EQ(ToolTip().toStdString(), reason.toStdString());
    EXPECT_EQ(window.Engine().FTrayState, tsError);

    // Fixed on the server: a check by hand shows it at once.
    ClickCheck();
    // The refusals lasted for one connection, so this pass succeeds: three connections from the
    // first check and three from this one.
    ASSERT_TRUE(WaitUntil([&] { return Connections() == 6 && !window.Engine().IsBusy(); }));
    EXPECT_EQ(window.Engine().FTrayState, tsIdle);
    EXPECT_EQ(ToolTip(), QStringLiteral("Drelvan je aktivní"));
    EXPECT_NE(IconSet(), QStringLiteral("ilError"));
    // Recovery shows in the icon and the tooltip without a further notice.
    EXPECT_EQ(Services.Notices().size(), 1);
}
