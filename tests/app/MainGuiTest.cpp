// The main window: start-up, account tree and commands, tray commands, preferences page.
#include "app/Main.h"

#include "engine/Accounts.h"
#include "engine/Settings.h"
#include "platform/Autorun.h"
#include "platform/DialogsDouble.h"
#include "platform/PrefStoreDouble.h"
#include "platform/ProcessDouble.h"
#include "platform/ToneOutput.h"
#include "platform/TrayIconDouble.h"
#include "platform/Transport.h"
#include "pop3/VopPOP3.h"
#include "tests/support/FakePop3Server.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/QtTestEnvironment.h"
#include "tests/support/WhenModalShows.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace app;
using namespace engine;
using platform::DialogsDouble;
using platform::MsgResult;

namespace {

// Checks the main window and its engine, with doubles for the tray, preferences, dialogs, sounds
// and program launcher. Make builds TappDrelvan on them, FormCreate loads accounts and preferences
// and may run a check, and Started does both after writing the accounts file. A test then gives
// commands through the window, its controls or the tray menu, and reads the outcome from the
// doubles, the engine or the saved file. Dialog answers and the Fake server script must be queued
// before the command that uses them, and StoredPrefs and NoNotificationArea set before the window
// is built.
const testsupport::TIsolatedHome IsolatedHome{true};

// Defined after IsolatedHome, so the replaced home is set up before this registration runs.
const auto* const QtEnvironment = testsupport::AddQtEnvironment<QApplication>(
    "test_MainGuiTest", testsupport::TQtDesktop::Isolated);

TAccount MakeAccount(const std::string& server, const std::string& user, bool active = true) {
    TAccount account;
    // Also clears padding and the unused ends of the text fields, so records written to the file
    // hold no stray bytes.
    std::memset(&account, 0, sizeof account);
    SetFieldText(account.Server, server);
    SetFieldText(account.UserName, user);
    SetFieldText(account.Password, "secret");
    // The interval is in minutes; the engine turns 10 into a timer of 600000 ms.
    account.Interval = 10;
    account.Port = 110;
    account.Active = active ? 1 : 0;
    return account;
}

// Reads the file and not the engine's list, so a test sees what was really saved.
TAccounts ReadFile(const std::string& path) {
    TAccounts accounts;
    LoadAccounts(path, accounts);
    return accounts;
}

class MainWindow : public ::testing::Test {
protected:
    // The copy in Saved is taken before this reset, because member initialisers run ahead of the
    // constructor body.
    MainWindow() {
        Settings = TSettings{};
        platform::SetAutorunFolder(platform::arLocalMachine, Dir.filePath(QStringLiteral("etc")));
        platform::SetAutorunFolder(platform::arCurrentUser, Dir.filePath(QStringLiteral("home")));
    }
    ~MainWindow() override {
        // The window must go before the global settings and folders it uses are put back.
        Window.reset();
        platform::SetAutorunFolder(platform::arLocalMachine, {});
        platform::SetAutorunFolder(platform::arCurrentUser, {});
        Settings = Saved;
        // The message is built only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(Dialogs.unexpected.empty()) << Dialogs.unexpected.front();
    }

    void WriteAccounts(const TAccounts& accounts) { SaveAccounts(AccountsFile, accounts); }

    // Builds the window on doubles; FormCreate is left to the test.
    TappDrelvan& Make(QStringList arguments = {QStringLiteral("drelvan")}) {
        // Some tests start the program several times; without this a later start would inherit the
        // settings of the one before.
        Settings = TSettings{}; // as a fresh process has it
        TMainOptions options;
        options.Arguments = arguments;
        options.AccountsFile = AccountsFile;
        options.ExecutablePath = QStringLiteral("/opt/drelvan/drelvan");
        auto tray = std::make_unique<platform::TrayIconDouble>();
        // The window owns the double after the move. Tray, and likewise Store and Launcher, must
        // not be used between Window.reset() and the next Make.
        Tray = tray.get();
        options.TrayIcon = std::move(tray);
        options.ToneOutput = std::make_unique<platform::TRecordingToneOutput>(ToneLog);
        auto store = std::make_unique<platform::TPrefStoreDouble>();
        Store = store.get();
        for (const auto& [name, value] : StoredPrefs)
            Store->Put(QStringLiteral("Main"), name, value);
        options.PrefStore = std::move(store);
        auto launcher = std::make_unique<platform::TProcessLauncherDouble>();
        Launcher = launcher.get();
        options.Launcher = std::move(launcher);
        // The protocol code is real, but it talks to the script in Fake and not to a network.
        options.POP = std::make_unique<pop3::TVopPOP>(Fake.MakeTransport());
        options.ShowStatusWindow = [this](TDrelvanEngine& engine, const ui::TEditAccountCommand&) {
            // True when the menu, the double click and the notice click are all detached at the
            // moment the window opens.
            StatusSeenWhileSuspended.push_back(Tray->menu == nullptr && !Tray->doubleClickHandler &&
                                               !Tray->noticeClickHandler);
            (void)engine;
            return StatusResult;
        };
        options.EditAccount = [this](QWidget*, TAccount& account) {
            // Copied before EditChange runs, so Edited shows what the program passed to the dialog
            // and not what the "user" typed.
            Edited.push_back(account);
            if (EditChange) EditChange(account);
            return EditResult;
        };
        options.ShowAbout = [this](QWidget*) {
            AboutSeenWhileSuspended.push_back(Tray->menu == nullptr);
        };
        options.CheckForUpdate = [this] {
            ++UpdateChecks;
            // Window is already set here, because the update check runs in FormCreate and not in
            // the constructor. The schedule has to rest too, not just the tray.
            UpdateSeenWhileSuspended.push_back(Tray->menu == nullptr && !Tray->doubleClickHandler &&
                                               !Window->Engine().TimerEnabled());
        };
        // Ending the process would take the whole test run with it, so reaching this is a failure.
        options.EndProcess = [] { ADD_FAILURE() << "the process would end"; };
        options.NoNotificationArea = NoNotificationArea;
        Window = std::make_unique<TappDrelvan>(std::move(options));
        return *Window;
    }

    // Doubles for the outside world, but the program's own windows.
    TMainOptions RealDialogOptions() {
        // ShowStatusWindow, EditAccount and ShowAbout stay unset, which makes the program open its
        // own windows. The doubles are not kept in Tray, Store and Launcher, so a test built on
        // this must not use those pointers.
        TMainOptions options;
        options.AccountsFile = AccountsFile;
        options.ExecutablePath = QStringLiteral("/opt/drelvan/drelvan");
        options.TrayIcon = std::make_unique<platform::TrayIconDouble>();
        options.ToneOutput = std::make_unique<platform::TRecordingToneOutput>(ToneLog);
        auto store = std::make_unique<platform::TPrefStoreDouble>();
        for (const auto& [name, value] : StoredPrefs)
            store->Put(QStringLiteral("Main"), name, value);
        options.PrefStore = std::move(store);
        options.Launcher = std::make_unique<platform::TProcessLauncherDouble>();
        options.POP = std::make_unique<pop3::TVopPOP>(Fake.MakeTransport());
        options.CheckForUpdate = [] {};
        return options;
    }

    // The file is written first, because FormCreate reads it. A check at start-up happens inside
    // this call, so its script must be ready before.
    TappDrelvan& Started(const TAccounts& accounts) {
        WriteAccounts(accounts);
        TappDrelvan& window = Make();
        window.FormCreate();
        return window;
    }

    // Builds the controls as a side effect. Tests that prove the controls do not exist yet must
    // ask the window's own findChild instead.
    template <class T> T* Child(const char* name) {
        Window->EnsureWindow(); // its controls are built when first needed
        return Window->findChild<T*>(QString::fromLatin1(name));
    }
    // Looks the command up by object name, so captions and their accelerators may change freely. A
    // miss fails the test and gives null.
    QAction* TrayCommand(const char* name) {
        for (QAction* action : Window->TrayMenu().actions())
            if (action->objectName() == QLatin1String(name)) return action;
        ADD_FAILURE() << "no tray command " << name;
        return nullptr;
    }
    // The indexes follow the tree and not the file: (1, 0) is the first account under the second
    // server. Both nodes must exist, and the pointer should be fetched again after the tree is
    // rebuilt.
    QTreeWidgetItem* AccountNode(int server, int account) {
        return Window->Tree().topLevelItem(server)->child(account);
    }

    TSettings Saved = Settings;
    QTemporaryDir Dir;
    std::string AccountsFile =
        QDir(Dir.path()).filePath(QStringLiteral("drelvan.dlv")).toStdString();
    DialogsDouble Dialogs;
    // Installs Dialogs for the life of the fixture; declared after the double and so destroyed
    // before it.
    platform::ScopedDialogs DialogsScope{Dialogs};
    testsupport::TFakeTransport Fake; // before the window: it checks its script when the test ends
    // Shared with the tone output inside the window, so the log outlives it.
    std::shared_ptr<platform::TToneLog> ToneLog = std::make_shared<platform::TToneLog>();
    // A preferences file from before exact news, start-up check off: the Part's count rule,
    // and nothing is contacted unless a test says so. Empty: a new profile.
    std::vector<std::pair<QString, QVariant>> StoredPrefs = {{QStringLiteral("CheckAtStartup"), false}};
    platform::TrayIconDouble* Tray = nullptr;
    platform::TPrefStoreDouble* Store = nullptr;
    platform::TProcessLauncherDouble* Launcher = nullptr;
    // What the status double returns: 1 asks for the mail client, 2 is a plain close, 6 means that
    // messages were deleted.
    int StatusResult = 2;
    // One entry for each opening, so the size tells how often the window was opened and the value
    // whether the tray rested.
    std::vector<bool> StatusSeenWhileSuspended;
    std::vector<bool> AboutSeenWhileSuspended;
    std::vector<TAccount> Edited;
    // Plays the user's changes in the account dialog; left empty, the dialog returns the account
    // as it came.
    std::function<void(TAccount&)> EditChange;
    // False plays a cancelled dialog.
    bool EditResult = true;
    int UpdateChecks = 0;
    std::vector<bool> UpdateSeenWhileSuspended;
    bool NoNotificationArea = false;
    // Declared last, so the doubles and the scripted transport exist before the window and after
    // it.
    std::unique_ptr<TappDrelvan> Window;
};

// ---- Start-up ----

TEST_F(MainWindow, StartWithoutAccountsShowsTheTaskbarButtonAndIsInactive) {
    TappDrelvan& window = Make();
    window.FormCreate();
    // The taskbar button is tracked apart from the window: here it shows while the window itself
    // is still hidden.
    EXPECT_TRUE(window.TaskbarButtonVisible());
    EXPECT_EQ(window.Engine().FTrayState, tsInactive);
    EXPECT_EQ(Tray->toolTip, QStringLiteral("Drelvan NENÍ aktivní"));
    EXPECT_TRUE(Tray->visible);
    EXPECT_EQ(Tray->menu, &window.TrayMenu());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(Child<QLabel>("lVersion")->text(), QStringLiteral("5.0"));
    EXPECT_EQ(Child<QLabel>("lCopy")->text(), VersionInfo().LegalNotice);
    EXPECT_EQ(VersionInfo().FileVersion, QStringLiteral("5.0.0.0"));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    // The available area leaves out panels, so the centre can differ from that of the whole
    // screen.
    EXPECT_EQ(window.frameGeometry().center(),
              QGuiApplication::primaryScreen()->availableGeometry().center());
    EXPECT_EQ(Child<QRadioButton>("rbThis")->text(),
              QStringLiteral("jen pro tohoto uživatele (%1)").arg(CurrentUserName()));
    // Nothing was scripted, so this holds only if no server was contacted.
    EXPECT_TRUE(Fake.Done());
}

TEST_F(MainWindow, FirstStartOpensTheSettingsWindowWithAHintAndNoAccountCommands) {
    TappDrelvan& window = Make();
    window.FormCreate();
    // FormCreate leaves the window hidden; opening it on a first start is the task of this
    // separate call.
    window.ShowAtStartUp();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    const QLabel* hint = Child<QLabel>("lNoAccounts");
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(hint->text().contains(QStringLiteral("Přidat"))) << hint->text().toStdString();
    // The same two commands exist as buttons and as menu actions, and both forms have to be off.
    for (const char* name : {"bEdit", "bDel"})
        EXPECT_FALSE(Child<QPushButton>(name)->isEnabled()) << name;
    for (const char* name : {"pmEdit", "pmDel"})
        EXPECT_FALSE(Child<QAction>(name)->isEnabled()) << name;
    EXPECT_TRUE(Child<QPushButton>("bAdd")->isEnabled());
    EXPECT_EQ(window.focusWidget(), Child<QPushButton>("bAdd")) << "the first step is adding";
}

TEST_F(MainWindow, ANewSeznamAccountIsSavedAndCheckedWithoutFurtherClicks) {
    // A plain mailbox on loopback stands in for the provider's server.
    testsupport::TFakePop3Server mailbox([](testsupport::TFakeSession& s) {
        s.Send("+OK ready\r\n");
        // The loop ends at QUIT or when the client closes the connection.
        while (const std::optional<std::string> line = s.ReadLine()) {
            if (*line == "STAT")
                s.Send("+OK 0 0\r\n");
            else if (*line == "LAST")
                s.Send("+OK 0\r\n");
            else if (*line == "UIDL" || *line == "LIST")
                s.Send("+OK\r\n.\r\n");
            else if (*line == "QUIT") {
                s.Send("+OK bye\r\n");
                return;
            } else
                s.Send("+OK\r\n");
        }
    });
    TMainOptions options = RealDialogOptions();
    options.POP = nullptr; // the real socket
    Window = std::make_unique<TappDrelvan>(std::move(options));
    Window->FormCreate();
    Window->ShowAtStartUp();
    // Keys and clicks need a window that is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));

    // Values are copied out while the dialog is open, because its fields are gone afterwards. The
    // starting values 0, -1 and false differ from the expected ones, so a preset that was not read
    // cannot pass.
    struct {
        QString server, login, security, note;
        int port = 0, interval = -1;
        bool active = false;
    } preset;
    // Must be set up before the click on "bAdd", which does not return until the dialog closes.
    testsupport::WhenModalShows([&](QWidget* dialog) {
        const auto find = [dialog](const char* name) {
            return dialog->findChild<QWidget*>(QString::fromLatin1(name));
        };
        auto* email = qobject_cast<QLineEdit*>(find("eEmail"));
        auto* server = qobject_cast<QLineEdit*>(find("eServer"));
        auto* port = qobject_cast<QSpinBox*>(find("sePort"));
        auto* security = qobject_cast<QComboBox*>(find("cbSecurity"));
        ASSERT_TRUE(email && server && port && security);
        // Typing the address is what fills in server, login, port and security.
        QTest::keyClicks(email, QStringLiteral("jan.novak@seznam.cz"));
        // Read before the lines below overwrite server, security and port with those of the test
        // mailbox.
        preset = {server->text(), qobject_cast<QLineEdit*>(find("eAccount"))->text(),
                  security->currentText(), qobject_cast<QLabel*>(find("lPreset"))->text(),
                  port->value(), qobject_cast<QSpinBox*>(find("seInt"))->value(),
                  qobject_cast<QCheckBox*>(find("cbxActive"))->isChecked()};
        // The provider's server is out of a test's reach: the loopback one takes its place.
        server->setFocus();
        // With the old text selected, typing replaces it instead of adding to it.
        server->selectAll();
        QTest::keyClicks(server, QStringLiteral("127.0.0.1"));
        security->setFocus();
        // Steps down one entry at a time. The second condition stops at the last entry, so a
        // missing caption cannot loop for ever.
        while (security->currentText() != QStringLiteral("Bez šifrování") &&
               security->currentIndex() + 1 < security->count())
            QTest::keyClick(security, Qt::Key_Down);
        port->setFocus();
        // Selects the number in the spin box, so the new port replaces the preset 995.
        QTest::keyClick(port, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(port, QString::number(mailbox.Port()));
        QTest::keyClicks(qobject_cast<QLineEdit*>(find("ePwd")), QStringLiteral("heslo"));
        QTest::mouseClick(qobject_cast<QPushButton*>(find("OK")), Qt::LeftButton);
    });
    QTest::mouseClick(Child<QPushButton>("bAdd"), Qt::LeftButton);

    EXPECT_EQ(preset.server, QStringLiteral("pop3.seznam.cz"));
    EXPECT_EQ(preset.port, 995);
    EXPECT_EQ(preset.security, QStringLiteral("SSL/TLS"));
    EXPECT_EQ(preset.login, QStringLiteral("jan.novak@seznam.cz"));
    EXPECT_TRUE(preset.note.contains(QStringLiteral("heslo pro aplikace")));
    EXPECT_EQ(preset.interval, 10);
    EXPECT_TRUE(preset.active);

    const TAccounts stored = ReadFile(AccountsFile);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(FieldText(stored[0].UserName), "jan.novak@seznam.cz");
    EXPECT_EQ(stored[0].Interval, 10);
    EXPECT_EQ(stored[0].Active, 1);
    // Checked already, and the timer runs for it.
    ASSERT_TRUE(mailbox.WaitForSessions(1));
    const std::vector<std::string> commands = mailbox.Commands();
    // Without encryption nothing precedes the login, so USER comes first.
    EXPECT_EQ(commands.front(), "USER jan.novak@seznam.cz");
    EXPECT_NE(std::find(commands.begin(), commands.end(), "STAT"), commands.end());
    // Taken from the engine's own list, where the check records its result.
    const TAccount& watched = Window->Engine().FAccounts.at(0);
    EXPECT_EQ(watched.Checked, 1);
    EXPECT_EQ(watched.Error, 0) << FieldText(watched.ErrorText);
    EXPECT_EQ(Window->Engine().FTrayState, tsIdle);
    EXPECT_TRUE(Window->Engine().TimerEnabled());
    // The account's 10 minutes in milliseconds: 10 * 60 * 1000 = 600000.
    EXPECT_EQ(Window->Engine().TimerInterval(), 10u * 60 * 1000);
    EXPECT_TRUE(Child<QLabel>("lNoAccounts")->isHidden());
}

TEST_F(MainWindow, AStartWithAccountsStaysInTheTrayAndAccountCommandsFollowTheSelection) {
    TappDrelvan& window =
        Started({MakeAccount("pop.example.cz", "anna"), MakeAccount("mail.other.cz", "bob")});
    // The same call that opens the window on a first start must leave it hidden once accounts
    // exist.
    window.ShowAtStartUp();
    EXPECT_FALSE(window.isVisible());
    window.cmPrefs();
    EXPECT_TRUE(Child<QLabel>("lNoAccounts")->isHidden());
    QPushButton* edit = Child<QPushButton>("bEdit");
    EXPECT_FALSE(edit->isEnabled()) << "nothing selected";
    // visualItemRect gives viewport coordinates, so the click has to go to the viewport and not to
    // the tree.
    QTest::mouseClick(window.Tree().viewport(), Qt::LeftButton, {},
                      window.Tree().visualItemRect(window.Tree().topLevelItem(1)).center());
    EXPECT_FALSE(edit->isEnabled()) << "a server node is no account";
    QTest::mouseClick(window.Tree().viewport(), Qt::LeftButton, {},
                      window.Tree().visualItemRect(AccountNode(1, 0)).center());
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(Child<QPushButton>("bDel")->isEnabled());
    EXPECT_TRUE(Child<QAction>("pmEdit")->isEnabled());

    // Enter on the account opens its dialog.
    EditResult = false;
    // The dialog double cancels, so this shows that Enter opens it while the account stays
    // unchanged.
    QTest::keyClick(&window.Tree(), Qt::Key_Return);
    ASSERT_EQ(Edited.size(), 1u);
    EXPECT_EQ(FieldText(Edited[0].UserName), "bob");
}

TEST_F(MainWindow, TheWindowManagersCloseAndEscapeHideToTheTrayOnlyUkoncitEnds) {
    TappDrelvan& window = Started({MakeAccount("pop.example.cz", "anna")});
    int closed = 0;
    QObject::connect(&window, &TappDrelvan::closed, [&closed] { ++closed; });
    window.cmPrefs();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A change on the page, by which the test can tell later whether hiding saved it.
    Child<QCheckBox>("cbxSound")->setChecked(true);
    // Goes through the platform window as a window manager's request does; calling hide() would
    // skip the code under test.
    window.windowHandle()->close(); // what the frame's × and Alt+F4 send
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(closed, 0) << "the program goes on";
    EXPECT_TRUE(Tray->visible);
    EXPECT_TRUE(window.Engine().TimerEnabled());
    EXPECT_TRUE(Store->Read(QStringLiteral("Main"), QStringLiteral("UseSound")).toBool())
        << "hidden as by \"Schovat\": the page is saved";

    window.cmPrefs();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(closed, 0);

    window.cmPrefs();
    QTest::mouseClick(Child<QPushButton>("BitBtn1"), Qt::LeftButton); // "Ukončit"
    EXPECT_EQ(closed, 1);
    // After the real end the icon has to vanish as well.
    EXPECT_FALSE(Tray->visible);
}

TEST_F(MainWindow, WithoutANotificationAreaTheWindowManagersCloseEnds) {
    NoNotificationArea = true;
    TappDrelvan& window = Started({MakeAccount("pop.example.cz", "anna")});
    int closed = 0;
    QObject::connect(&window, &TappDrelvan::closed, [&closed] { ++closed; });
    window.ShowAtStartUp();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The same request that hides to the tray elsewhere must end the program here, since a hidden
    // window could not be reached again.
    window.windowHandle()->close();
    EXPECT_EQ(closed, 1) << "no tray icon would lead back";
}

TEST_F(MainWindow, CheckAtStartupChecksBeforeTheEventLoop) {
    StoredPrefs = {{QStringLiteral("CheckAtStartup"), true}};
    // Scripted before Started, because the check already runs inside FormCreate.
    Fake.RefuseOpen();
    TappDrelvan& window = Started({MakeAccount("pop.example.cz", "anna")});
    const TAccount& account = window.Engine().FAccounts.at(0);
    // A failed attempt counts as checked too; Status tells how it ended.
    EXPECT_EQ(account.Checked, 1);
    EXPECT_EQ(account.Status, asError);
    EXPECT_EQ(window.Engine().FTrayState, tsError);
    EXPECT_FALSE(window.TaskbarButtonVisible());
    EXPECT_TRUE(Fake.Done());
}

TEST_F(MainWindow, ANewProfileChecksAtStartUpAndTakesTheMailboxInSilently) {
    // An empty profile, unlike the fixture's default, takes the built-in values: check at start-up
    // and news told by message ids.
    StoredPrefs = {};
    Fake.Greeting().Login("anna", "secret").Stat(2).Last(0);
    // The ids are what later passes compare with. Scripts for the stored profile elsewhere have no
    // UIDL, as the count rule needs none.
    Fake.ExpectClient("UIDL\r\n").Server("+OK\r\n1 a\r\n2 b\r\n.\r\n");
    Fake.ExpectClient("LIST\r\n").Server("+OK\r\n1 100\r\n2 100\r\n.\r\n").Quit();
    TappDrelvan& window = Started({MakeAccount("pop.example.cz", "anna")});
    EXPECT_TRUE(Fake.Done());
    EXPECT_EQ(window.Engine().FAccounts.at(0).Checked, 1);
    EXPECT_EQ(window.Engine().FTrayState, tsIdle) << "what was there before is no news";
    // Two messages take another Czech plural form than one or five.
    EXPECT_EQ(Tray->balloonText, QStringLiteral("Ve schránce čekají 2 zprávy"));
    EXPECT_EQ(Tray->balloonsShown, 1);
    EXPECT_TRUE(Child<QCheckBox>("cbxCheckAtStartup")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>("cbxCountRule")->isChecked());
}

TEST_F(MainWindow, WithoutCheckAtStartupNothingIsContacted) {
    TappDrelvan& window = Started({MakeAccount("pop.example.cz", "anna")});
    EXPECT_EQ(window.Engine().FAccounts.at(0).Checked, 0);
    // An account that was not checked yet leaves the icon idle; inactive is the state without
    // accounts.
    EXPECT_EQ(window.Engine().FTrayState, tsIdle);
    EXPECT_TRUE(Fake.Opens().empty());
}

TEST_F(MainWindow, ACheckByHandWhileOfflineSaysItWaitsForTheNetwork) {
    TappDrelvan& window = Started({MakeAccount("pop.example.cz", "anna")});
    // Cut off before the commands, so both checks by hand are held back.
    window.Engine().SetOnline(false);
    window.cmPrefs();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const char* command : {"LbSpeedButton1", "mmCheck"}) {
        SCOPED_TRACE(command);
        // Cleared in each turn, so the size of 1 below counts this command alone.
        Dialogs.calls.clear();
        Dialogs.AnswerMessage(MsgResult::Ok);
        // "mmCheck" is a tray action and the other name a button in the window, so each is
        // triggered in its own way.
        if (std::strcmp(command, "mmCheck") == 0)
            TrayCommand(command)->trigger();
        else
            QTest::mouseClick(Child<QPushButton>(command), Qt::LeftButton);
        ASSERT_EQ(Dialogs.calls.size(), 1u);
        EXPECT_TRUE(Dialogs.calls[0].text.contains(QStringLiteral("není připojen k síti")))
            << Dialogs.calls[0].text.toStdString();
        EXPECT_TRUE(window.Engine().IsCheckPending()) << "it runs when the network returns";
    }
    // Both commands asked for a check, yet no connection was tried.
    EXPECT_TRUE(Fake.Opens().empty());
}

TEST_F(MainWindow, AnUnreadableAccountsFileIsShownAndTheStartUpGoesOn) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(AccountsFile))); // a folder reads as no file
    StoredPrefs = {{QStringLiteral("CheckAtStartup"), true},
                   {QStringLiteral("AutoCheckUpdate"), true}};
    // One answer is queued, for the one error box that the failed load should show.
    Dialogs.AnswerMessage(MsgResult::Ok);
    TappDrelvan& window = Make();
    window.FormCreate();
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].kind, platform::MsgKind::Error);
    EXPECT_FALSE(Dialogs.calls[0].text.isEmpty());
    // The steps after the accounts still ran: preferences, update check, the page.
    EXPECT_TRUE(Settings.CheckAtStartup);
    // The update check comes after the accounts, so it proves that the error did not cut the
    // start-up short.
    EXPECT_EQ(UpdateChecks, 1);
    EXPECT_TRUE(Child<QCheckBox>("cbxCheckAtStartup")->isChecked());
    EXPECT_TRUE(Tray->visible);
}

TEST_F(MainWindow, ADamagedAccountsFileIsKeptAsideBeforeTheFirstChange) {
    // Two whole records and the start of a third, which loading skips.
    WriteAccounts({MakeAccount("pop.example.cz", "anna"), MakeAccount("pop.example.cz", "bob")});
    {
        QFile file(QString::fromStdString(AccountsFile));
        ASSERT_TRUE(file.open(QIODevice::Append));
        // Less than a whole record, so loading finds two accounts and a rest it cannot use.
        file.write(QByteArray(100, 'x'));
    }
    // The damaged file as it is before the program touches it; the first backup must match it byte
    // for byte.
    const QByteArray unread = [&] {
        QFile file(QString::fromStdString(AccountsFile));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const QString backup = QString::fromStdString(AccountsFile + ".bak");
    const auto contents = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    // Start 1 reads 2 accounts and saves 3. The file then gets 7 stray bytes, so start 2 reads 3
    // accounts, makes a second backup and saves 4.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        if (start == 2) { // damaged again: the first backup stays as it was
            QFile file(QString::fromStdString(AccountsFile));
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write(QByteArray(7, 'y'));
        }
        TappDrelvan& window = Make();
        window.FormCreate();
        // Two accounts at the first start and three at the second; the damaged tail adds none.
        ASSERT_EQ(window.Engine().FAccounts.size(), std::size_t(start + 1));
        EditChange = [](TAccount& account) { account.Active = 0; }; // no first check
        // Adding is the first change, and the save it causes is what has to keep the old file
        // aside.
        window.cmAdd(); // the dialog double says OK
        Window.reset();
    }
    EXPECT_EQ(contents(backup), unread);
    // In Qt's permission bits 0x0077 covers group and others, so the owner alone may have access.
    EXPECT_EQ(QFileInfo(backup).permissions() & 0x0077, 0) << "it holds passwords";
    // The second backup holds the three whole records from the first start and the 7 bytes added
    // to them.
    EXPECT_EQ(contents(backup + ".2").size(), 3 * qsizetype(sizeof(TAccount)) + 7);
    EXPECT_EQ(ReadFile(AccountsFile).size(), 4u); // what could be read, and two new ones
}

TEST_F(MainWindow, ADamagedPreferenceFileIsReportedOnceAndNothingReadableIsLost) {
    StoredPrefs = {{QStringLiteral("MailClient"), QStringLiteral("thunderbird")},
                   {QStringLiteral("ShowErrors"), true},
                   {QStringLiteral("AutoCheckUpdate"), true}};
    WriteAccounts({MakeAccount("pop.example.cz", "anna")});
    Dialogs.AnswerMessage(MsgResult::Ok);
    TappDrelvan& window = Make();
    // Set between Make and FormCreate: the store must exist, and the preferences must not have
    // been read yet.
    Store->Problem = QStringLiteral("format error");
    window.FormCreate();
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(UpdateChecks, 1) << "the start-up goes on";
    EXPECT_TRUE(Child<QCheckBox>("cbxShowErrors")->isChecked());
    window.show(); // reloads the preferences: no second report
    EXPECT_EQ(Dialogs.calls.size(), 1u);
    window.cmQuit(); // "Konec" saves the page
    // The values read despite the problem have to survive the save at the end.
    EXPECT_EQ(Store->Read(QStringLiteral("Main"), QStringLiteral("MailClient")).toString(),
              QStringLiteral("thunderbird"));
    EXPECT_TRUE(Store->Read(QStringLiteral("Main"), QStringLiteral("ShowErrors")).toBool());
}

TEST_F(MainWindow, APageThatWasNeverFilledIsNotSaved) {
    StoredPrefs = {{QStringLiteral("MailClient"), QStringLiteral("thunderbird")}};
    TappDrelvan& window = Make(); // no FormCreate: the page holds nothing of the user's
    window.cmQuit();
    // A save from the unfilled page would replace the stored mail client with an empty text.
    EXPECT_TRUE(Store->Writes.empty());
}

TEST_F(MainWindow, TheNoUpdateSwitchInItsForms) {
    struct Case {
        const char* name;
        QStringList arguments; // after the program name
        bool checks;
    };
    // One leading dash, slash or backslash is accepted, and the rest must be exactly "nuc" in
    // whatever case. "--nuc" fails on its second dash and "-NUCX" on the extra letter.
    const Case cases[] = {
        {"no switch", {}, true},
        {"dash", {QStringLiteral("-NUC")}, false},
        {"slash, small letters", {QStringLiteral("/nuc")}, false},
        {"backslash, mixed case", {QStringLiteral("\\Nuc")}, false},
        {"among other arguments", {QStringLiteral("x"), QStringLiteral("-nUc")}, false},
        {"two dashes", {QStringLiteral("--nuc")}, true},
        {"without a prefix", {QStringLiteral("nuc")}, true},
        {"longer word", {QStringLiteral("-NUCX")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoredPrefs = {{QStringLiteral("AutoCheckUpdate"), true}};
        UpdateChecks = 0;
        // The arguments are read at start-up, so each case needs a window of its own.
        Make(QStringList{QStringLiteral("drelvan")} + c.arguments).FormCreate();
        EXPECT_EQ(UpdateChecks, c.checks ? 1 : 0);
        Window.reset();
    }
    // The program's own name is no switch, and without AutoCheckUpdate nothing is looked up.
    StoredPrefs = {{QStringLiteral("AutoCheckUpdate"), true}};
    UpdateChecks = 0;
    // The switch stands in the place of the program name here, which must not be searched for
    // switches.
    Make({QStringLiteral("/NUC")}).FormCreate();
    EXPECT_EQ(UpdateChecks, 1);
    Window.reset();
    // In an empty profile the update check is off by default.
    StoredPrefs = {};
    UpdateChecks = 0;
    Make().FormCreate();
    EXPECT_EQ(UpdateChecks, 0);
}

TEST_F(MainWindow, NoCheckOrTrayCommandRunsDuringTheUpdateCheck) {
    // The question and the download run the event loop; the schedule and the tray wait.
    StoredPrefs = {{QStringLiteral("AutoCheckUpdate"), true}};
    TappDrelvan& window = Started({MakeAccount("pop.example.cz", "anna")});
    // A single true: the update check ran once, with the menu, the double click and the timer all
    // suspended.
    EXPECT_EQ(UpdateSeenWhileSuspended, std::vector<bool>{true});
    // The suspension has to be lifted again once the update check returns.
    EXPECT_TRUE(window.Engine().TimerEnabled());
    EXPECT_EQ(Tray->menu, &window.TrayMenu());
}

TEST_F(MainWindow, StoredPreferencesReachThePage) {
    StoredPrefs = {{QStringLiteral("ShowDlg"), true},
                   {QStringLiteral("ShowBalloons"), false},
                   {QStringLiteral("MailClient"), QStringLiteral("thunderbird")}};
    Started({});
    EXPECT_TRUE(Child<QCheckBox>("cbxShowDlg")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>("cbxBalloon")->isChecked());
    // CheckAtStartup is not among the values stored here. A file that exists but lacks it reads as
    // off, while an empty profile turns the check on.
    EXPECT_FALSE(Child<QCheckBox>("cbxCheckAtStartup")->isChecked());
    EXPECT_EQ(Child<QLineEdit>("eClient")->text(), QStringLiteral("thunderbird"));
}

// ---- Account tree ----

TEST_F(MainWindow, AccountsAreGroupedByServerWithoutRegardToCase) {
    TappDrelvan& window =
        Started({MakeAccount("pop.example.cz", "anna"), MakeAccount("mail.other.cz", "bob", false),
                 MakeAccount("POP.EXAMPLE.CZ", "cyril")});
    window.FillAccountTree();
    QTreeWidget& tree = window.Tree();
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    QTreeWidgetItem* first = tree.topLevelItem(0);
    // The node keeps the spelling of the first account that named the server; the capitals of the
    // third do not make a new one.
    EXPECT_EQ(first->text(0), QStringLiteral("pop.example.cz"));
    ASSERT_EQ(first->childCount(), 2);
    EXPECT_EQ(first->child(0)->text(0), QStringLiteral("anna"));
    EXPECT_EQ(first->child(1)->text(0), QStringLiteral("cyril"));
    // Each account node carries its index in the engine's list. The second child here is the third
    // account, so a position in the tree must not be used as that index.
    EXPECT_EQ(first->child(1)->data(0, Qt::UserRole).toInt(), 2);
    EXPECT_FALSE(first->icon(0).isNull());
    QTreeWidgetItem* second = tree.topLevelItem(1);
    EXPECT_EQ(second->text(0), QStringLiteral("mail.other.cz"));
    ASSERT_EQ(second->childCount(), 1);
    EXPECT_EQ(second->child(0)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(first->child(0)->checkState(0), Qt::Checked);
    EXPECT_TRUE(first->isExpanded());
    EXPECT_EQ(window.FindServerNode("Pop.Example.Cz"), first);
    // Letter case is ignored but a trailing blank counts.
    EXPECT_EQ(window.FindServerNode("pop.example.cz "), nullptr); // compared as stored
}

TEST_F(MainWindow, UncheckingAnAccountRewritesTheFileAtOnce) {
    TappDrelvan& window =
        Started({MakeAccount("pop.example.cz", "anna"), MakeAccount("pop.example.cz", "bob")});
    window.FillAccountTree();
    // Setting the check state sends the tree's change signal, as a click on the box would.
    AccountNode(0, 1)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(window.Engine().FAccounts[1].Active, 0);
    EXPECT_EQ(ReadFile(AccountsFile).at(1).Active, 0);
    EXPECT_EQ(ReadFile(AccountsFile).at(0).Active, 1);
    AccountNode(0, 1)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(ReadFile(AccountsFile).at(1).Active, 1);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(AccountsFile + ".bak")))
        << "a file read whole needs no backup";
}

TEST_F(MainWindow, AddStartsWithTheFocusedServerPort110AndTenMinutesChecked) {
    TappDrelvan& window = Started({MakeAccount("pop.example.cz", "anna")});
    window.FillAccountTree();
    // With an account focused, the new one takes the server of the node above it.
    window.Tree().setCurrentItem(AccountNode(0, 0));
    EditChange = [](TAccount& account) {
        SetFieldText(account.UserName, "bob");
        account.Active = 0; // no first check to script here
    };
    window.cmAdd();
    ASSERT_EQ(Edited.size(), 1u);
    const TAccount& fresh = Edited[0];
    EXPECT_EQ(FieldText(fresh.Server), "pop.example.cz");
    // Port, interval and the active mark are the defaults; Edited shows them as they were before
    // EditChange ran.
    EXPECT_EQ(fresh.Port, 110);
    EXPECT_EQ(fresh.Interval, 10);
    EXPECT_EQ(FieldText(fresh.UserName), "");
    EXPECT_EQ(FieldText(fresh.Password), "");
    EXPECT_EQ(fresh.Active, 1);
    const TAccounts stored = ReadFile(AccountsFile);
    ASSERT_EQ(stored.size(), 2u);
    // New accounts go to the end, so the indexes of existing ones stay valid.
    EXPECT_EQ(FieldText(stored[1].UserName), "bob");
    EXPECT_EQ(window.Tree().topLevelItem(0)->childCount(), 2);

    // Without a focused node the server is empty; a cancelled dialog changes nothing.
    EditResult = false;
    // Nothing is focused now, because the tree was rebuilt after the first account was added.
    window.cmAdd();
    ASSERT_EQ(Edited.size(), 2u);
    EXPECT_EQ(FieldText(Edited[1].Server), "");
    EXPECT_EQ(ReadFile(AccountsFile).size(), 2u);
}

TEST_F(MainWindow, AddOpensTheAccountDialogWithServerAndPortFilledIn) {
    WriteAccounts({MakeAccount("pop.example.cz", "anna")});
    Window = std::make_unique<TappDrelvan>(RealDialogOptions()); // the real account dialog
    Window->FormCreate();
    Window->FillAccountTree();
    // A server node this time; it supplies the server just as an account under it does.
    Window->Tree().setCurrentItem(Window->Tree().topLevelItem(0));
    QString server;
    // -1 cannot come from the spin box of a port, so it shows if the dialog never opened.
    int port = -1;
    testsupport::WhenModalShows([&](QWidget* dialog) {
        // Read while the dialog is open, since its widgets do not outlast it.
        server = dialog->findChild<QLineEdit*>(QStringLiteral("eServer"))->text();
        port = dialog->findChild<QSpinBox*>(QStringLiteral("sePort"))->value();
        dialog->close();
    });
    Window->cmAdd();
    EXPECT_EQ(server, QStringLiteral("pop.example.cz"));
    EXPECT_EQ(port, 110);
    EXPECT_EQ(ReadFile(AccountsFile).size(), 1u); // closed without "OK"
}

TEST_F(MainWindow, EditChangesOnlyAFocusedAccount) {
    TappDrelvan& window =
        Started({MakeAccount("pop.example.cz", "anna"), MakeAccount("mail.other.cz", "bob")});
    window.FillAccountTree();
    window.Tree().setCurrentItem(window.Tree().topLevelItem(1)); // a server node: nothing
    // A server node stands for several accounts at once, so there is no single one to edit.
    window.cmEdit();
    EXPECT_TRUE(Edited.empty());

    window.Tree().setCurrentItem(AccountNode(1, 0));
    EditChange = [](TAccount& account) { SetFieldText(account.UserName, "robert"); };
    window.cmEdit();
    ASSERT_EQ(Edited.size(), 1u);
    // Edited holds the account as it was passed in, the file the name after the change.
    EXPECT_EQ(FieldText(Edited[0].UserName), "bob");
    EXPECT_EQ(FieldText(ReadFile(AccountsFile).at(1).UserName), "robert");
    EXPECT_EQ(window.Tree().topLevelItem(1)->child(0)->text(0), QStringLiteral("robert"));
    EXPECT_EQ(window.Tree().currentItem(), nullptr); // the rebuild loses the focus
}

TEST_F(MainWindow, DeleteAsksInABoxTitledConfirmation) {
    TappDrelvan& window =
        Started({MakeAccount("pop.example.cz", "anna"), MakeAccount("mail.other.cz", "bob")});
    window.FillAccountTree();
    window.Tree().setCurrentItem(window.Tree().topLevelItem(0));
    window.cmDel(); // a server node: no question
    EXPECT_TRUE(Dialogs.calls.empty());

    window.Tree().setCurrentItem(AccountNode(0, 0));
    // The answer has to wait in the double before cmDel asks its question.
    Dialogs.AnswerMessage(MsgResult::No);
    window.cmDel();
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].text, QStringLiteral("Smazat tuto položku?"));
    EXPECT_EQ(Dialogs.calls[0].title, QStringLiteral("Confirmation"));
    EXPECT_EQ(Dialogs.calls[0].kind, platform::MsgKind::Question);
    // "No" as the default keeps a careless Enter from deleting.
    EXPECT_EQ(Dialogs.calls[0].buttons, platform::MsgButtons::YesNoDefaultNo);
    EXPECT_EQ(ReadFile(AccountsFile).size(), 2u);

    window.Tree().setCurrentItem(AccountNode(0, 0));
    Dialogs.AnswerMessage(MsgResult::Yes);
    window.cmDel();
    const TAccounts stored = ReadFile(AccountsFile);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(FieldText(stored[0].UserName), "bob");
    // The server node goes together with its last account.
    ASSERT_EQ(window.Tree().topLevelItemCount(), 1);
    EXPECT_EQ(window.Tree().topLevelItem(0)->text(0), QStringLiteral("mail.other.cz"));
}

TEST_F(MainWindow, EnterOnTheRealDeleteQuestionKeepsTheAccount) {
    TappDrelvan& window = Started({MakeAccount("pop.example.cz", "anna")});
    window.show();
    window.FillAccountTree();
    window.Tree().setCurrentItem(AccountNode(0, 0));
    // The double is taken out for this one question and must be back before the fixture ends.
    platform::SetDialogs(nullptr); // the system's own box, as the user gets it
    QString asked;
    // Registered before the click, because the real box blocks until it is answered.
    testsupport::WhenModalShows([&](QWidget* box) {
        asked = box->windowTitle();
        // Return presses the default button, which is "No".
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::mouseClick(Child<QPushButton>("bDel"), Qt::LeftButton);
    platform::SetDialogs(&Dialogs);
    EXPECT_EQ(asked, QStringLiteral("Confirmation"));
    EXPECT_EQ(ReadFile(AccountsFile).size(), 1u);
    EXPECT_EQ(window.Tree().topLevelItemCount(), 1);
}

TEST_F(MainWindow, AFailedSaveIsShownAndTheChangeStaysInMemory) {
    TappDrelvan& window = Started({MakeAccount("pop.example.cz", "anna")});
    // The folder "missing" does not exist, so the file cannot be written.
    window.Engine().FAccountsFile =
        QDir(Dir.path()).filePath(QStringLiteral("missing/drelvan.dlv")).toStdString();
    window.FillAccountTree();
    Dialogs.AnswerMessage(MsgResult::Ok);
    // As the button does: the error reaches the application's report.
    QMetaObject::invokeMethod(Child<QPushButton>("bAdd"), "click");
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].kind, platform::MsgKind::Error);
    // The new account stays in the list and in the tree even though the file could not take it.
    EXPECT_EQ(window.Engine().FAccounts.size(), 2u);
    EXPECT_EQ(window.Tree().topLevelItemCount(), 2);
}

// ---- Tray and window commands ----

TEST_F(MainWindow, DoubleClickOpensSettingsWithoutAccountsAndStatusWithThem) {
    TappDrelvan& window = Started({});
    ASSERT_TRUE(Tray->doubleClick());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.TaskbarButtonVisible());
    EXPECT_TRUE(StatusSeenWhileSuspended.empty());
    // Hides the window and takes the taskbar button away with it.
    window.bOKClick();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.TaskbarButtonVisible());
    // `window` refers to a destroyed object from here on, so the second half uses its own
    // reference.
    Window.reset();

    TappDrelvan& withAccounts = Started({MakeAccount("pop.example.cz", "anna")});
    ASSERT_TRUE(Tray->doubleClick());
    EXPECT_FALSE(withAccounts.isVisible());
    // With an account the same double click opens the status window and leaves the settings
    // hidden.
    ASSERT_EQ(StatusSeenWhileSuspended.size(), 1u);
    EXPECT_TRUE(StatusSeenWhileSuspended[0]); // no menu, double click or notice click while open
    // The menu and the handler have to be attached again after the window closes.
    EXPECT_EQ(Tray->menu, &withAccounts.TrayMenu());
    EXPECT_TRUE(static_cast<bool>(Tray->doubleClickHandler));
}

TEST_F(MainWindow, StatusResultDecidesTheTrayStateAndTheMailClient) {
    struct Case {
        const char* name;
        int result;
        std::uint8_t state;
        bool clientStarted;
    };
    // Just the result 1 starts the mail client; the tray goes back to idle in all three cases.
    const Case cases[] = {
        {"Poštovní klient", 1, tsIdle, true},
        {"messages deleted", 6, tsIdle, false},
        // Looking at the status is seeing the news, however the window is closed.
        {"Zavřít", 2, tsIdle, false},
    };
    StoredPrefs = {{QStringLiteral("MailClient"), QStringLiteral("thunderbird")}};
    TappDrelvan& window = Started({MakeAccount("pop.example.cz", "anna")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so a client started earlier is not counted again.
        Launcher->Started.clear();
        // Each case starts from new mail, so that idle afterwards proves a change.
        window.Engine().SetTrayState(tsNewMail, 3);
        StatusResult = c.result;
        window.cmStatus();
        EXPECT_EQ(window.Engine().FTrayState, c.state);
        EXPECT_EQ(Launcher->Started, c.clientStarted
                                         ? std::vector<QString>{QStringLiteral("thunderbird")}
                                         : std::vector<QString>{});
    }
}

TEST_F(MainWindow, TheMailClientThatCannotStartIsReported) {
    TappDrelvan& window = Started({});
    // Emptied in the live settings, which cmRunClient reads when it is called.
    Settings.MailClient.clear();
    window.Engine().SetTrayState(tsNewMail, 1);
    Dialogs.AnswerMessage(MsgResult::Ok);
    window.cmRunClient();
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].text, QStringLiteral("Poštovní klient není zadán."));
    EXPECT_EQ(Dialogs.calls[0].kind, platform::MsgKind::Warning);
    // The news was not seen, so the mark for new mail must stay.
    EXPECT_EQ(window.Engine().FTrayState, tsNewMail);

    window.cmSend();
    ASSERT_EQ(Launcher->Opened.size(), 1u);
    // An address of "mailto:" with nothing after it opens an empty message.
    EXPECT_EQ(Launcher->Opened[0].toString(), QStringLiteral("mailto:"));
}

TEST_F(MainWindow, TheAboutBoxIsShownWithTheTraySuspended) {
    TappDrelvan& window = Started({});
    window.cmAbout();
    // One entry that is true: the box opened once, with the tray menu detached.
    EXPECT_EQ(AboutSeenWhileSuspended, std::vector<bool>{true});
    EXPECT_EQ(Tray->menu, &window.TrayMenu());
}

TEST_F(MainWindow, TheRealAboutBoxTellsTheVersionAndTheMachine) {
    Window = std::make_unique<TappDrelvan>(RealDialogOptions());
    QString version, system;
    // The texts are copied before the box is closed, because its labels go with it.
    testsupport::WhenModalShows([&](QWidget* box) {
        version = box->findChild<QLabel*>(QStringLiteral("lVersion"))->text();
        system = box->findChild<QLabel*>(QStringLiteral("lSystem"))->text();
        box->close();
    });
    Window->cmAbout();
    EXPECT_EQ(version, QStringLiteral("Verze 5.0.0.0"));
    EXPECT_TRUE(system.contains(QStringLiteral("Procesor: "))) << system.toStdString();
    EXPECT_TRUE(system.contains(QStringLiteral("Operační systém: "))) << system.toStdString();
}

TEST_F(MainWindow, TrayMenuItemsInOrder) {
    TappDrelvan& window = Make();
    struct Item {
        const char* name;
        const char* caption; // UTF-8; empty for a separator
        bool image;
    };
    // The order counts, as actions are compared by position. The list has seven commands and four
    // separators.
    const Item items[] = {
        {"mmAbout", "Orvane Drelvan", false},
        {"N1", "", false},
        {"mmPrefs", "Nastavení...", true},
        {"pmStatus", "Stav...", true},
        {"N2", "", false},
        {"mmCheck", "Zkontrolovat schránku teď", true},
        {"N4", "", false},
        {"mmSend", "Poslat e-mail", true},
        {"mmRunClient", "Spustit poštovního klienta", true},
        {"N3", "", false},
        {"mmQuit", "Konec", false},
    };
    const QList<QAction*> actions = window.TrayMenu().actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(items)));
    QStringList accelerators;
    for (qsizetype i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(items[i].name);
        EXPECT_EQ(actions[i]->objectName(), QString::fromLatin1(items[i].name));
        // An empty caption in the table marks a separator.
        EXPECT_EQ(actions[i]->isSeparator(), items[i].caption[0] == '\0');
        // The caption as shown, its accelerator underlined.
        EXPECT_EQ(QString(actions[i]->text()).remove(u'&'), QString::fromUtf8(items[i].caption));
        EXPECT_EQ(!actions[i]->icon().isNull(), items[i].image);
        // The letter after the ampersand is the accelerator; lower case makes "S" and "s" count as
        // the same one.
        if (const qsizetype amp = actions[i]->text().indexOf(u'&'); amp >= 0)
            accelerators << actions[i]->text().mid(amp + 1, 1).toLower();
    }
    EXPECT_EQ(accelerators.size(), 6) << "every command but the about box";
    accelerators.removeDuplicates();
    // A letter used twice would leave fewer than six after duplicates are removed.
    EXPECT_EQ(accelerators.size(), 6) << "each its own letter";
}

TEST_F(MainWindow, OkHidesAndSavesExitSavesAndEnds) {
    TappDrelvan& window = Started({MakeAccount("pop.example.cz", "anna")});
    int closed = 0;
    QObject::connect(&window, &TappDrelvan::closed, [&closed] { ++closed; });
    window.cmPrefs();
    ASSERT_TRUE(window.isVisible());
    Child<QCheckBox>("cbxSound")->setChecked(true);
    // Blanks and a tab around the name; saving has to trim both.
    Child<QLineEdit>("eClient")->setText(QStringLiteral("  mutt \t"));
    window.bOKClick();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(Store->Read(QStringLiteral("Main"), QStringLiteral("UseSound")).toBool(), true);
    EXPECT_EQ(Store->Read(QStringLiteral("Main"), QStringLiteral("MailClient")).toString(),
              QStringLiteral("mutt"));
    EXPECT_TRUE(window.Engine().TimerEnabled());

    // Cleared, so that what is written from here on must come from cmExit.
    Store->Writes.clear();
    window.cmExit();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(Tray->visible);
    EXPECT_FALSE(Store->Writes.empty());
}

TEST_F(MainWindow, SettingsFirstOpenedFromTheTrayShowTheAccountsAndTheStoredPreferences) {
    // The window's controls wait for the first opening: the tray program idles without them.
    StoredPrefs = {{QStringLiteral("UseSound"), true},
                   {QStringLiteral("MailClient"), QStringLiteral("  mutt ")}};
    TappDrelvan& window =
        Started({MakeAccount("pop.example.cz", "anna"), MakeAccount("mail.other.cz", "bob")});
    // Asked of the window directly: Child and the tree accessor would build the controls and spoil
    // the check.
    EXPECT_EQ(window.findChild<QTreeWidget*>(QStringLiteral("Tree")), nullptr);
    TrayCommand("mmPrefs")->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("Tree"));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("pop.example.cz"));
    EXPECT_EQ(tree->topLevelItem(1)->child(0)->text(0), QStringLiteral("bob"));
    EXPECT_TRUE(window.findChild<QCheckBox*>(QStringLiteral("cbxSound"))->isChecked());
    // The page shows the stored text with its blanks; they are trimmed on saving, not on loading.
    EXPECT_EQ(window.findChild<QLineEdit*>(QStringLiteral("eClient"))->text(),
              QStringLiteral("  mutt "));
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("lNoAccounts"))->isHidden());
}

TEST_F(MainWindow, KonecWithoutTheSettingsEverOpenedKeepsThePreferencesAsStored) {
    StoredPrefs = {{QStringLiteral("ShowDlg"), true},
                   {QStringLiteral("MailClient"), QStringLiteral("  mutt ")}};
    TappDrelvan& window = Started({MakeAccount("pop.example.cz", "anna")});
    // Forgets the writes of the start-up, so the check below sees those of "Konec" alone.
    Store->Writes.clear();
    TrayCommand("mmQuit")->trigger();
    EXPECT_FALSE(Tray->visible);
    // Ending the program must not build the settings page just to save it.
    EXPECT_EQ(window.findChild<QTreeWidget*>(QStringLiteral("Tree")), nullptr);
    EXPECT_FALSE(Store->Writes.empty()) << "the end saves the preferences, as it always did";
    EXPECT_TRUE(Store->Read(QStringLiteral("Main"), QStringLiteral("ShowDlg")).toBool());
    EXPECT_FALSE(Store->Read(QStringLiteral("Main"), QStringLiteral("UseSound")).toBool());
    // Without a page the values come from the settings in memory, and the name is trimmed all the
    // same.
    EXPECT_EQ(Store->Read(QStringLiteral("Main"), QStringLiteral("MailClient")).toString(),
              QStringLiteral("mutt"));
}

TEST_F(MainWindow, AccountCommandsDuringACheckAreRefusedWithAReason) {
    TappDrelvan& window = Started({MakeAccount("pop.example.cz", "anna")});
    window.FillAccountTree();
    window.Tree().setCurrentItem(AccountNode(0, 0));
    // One complete session, during which the commands below are given.
    Fake.Greeting().Login("anna", "secret").Stat(0).Last(0).Quit();
    // One answer for each of the four commands, all of which should be refused with a message.
    for (int i = 0; i < 4; ++i)
        Dialogs.AnswerMessage(MsgResult::Ok);
    bool tried = false;
    // The transport calls this while it waits for the server, which is where a user's click would
    // arrive in the middle of a check.
    Fake.SetOnProcessEvents([&] {
        // The transport may call several times; the exchange lets the first call through and turns
        // the others away.
        if (std::exchange(tried, true)) return;
        window.cmAdd();
        window.cmEdit();
        window.cmDel();
        window.cmStatus();
    });
    window.Engine().cmCheck();
    ASSERT_EQ(Dialogs.calls.size(), 4u) << "no question, no dialog, no window: a reason for each";
    for (const auto& call : Dialogs.calls) {
        EXPECT_EQ(call.kind, platform::MsgKind::Information);
        EXPECT_EQ(
            call.text,
            QStringLiteral("Právě probíhá spojení se servery. Zkuste to prosím znovu za chvíli."));
    }
    EXPECT_TRUE(Edited.empty());
    // A refused command must not get as far as opening its window.
    EXPECT_TRUE(StatusSeenWhileSuspended.empty());
    EXPECT_EQ(ReadFile(AccountsFile).size(), 1u);
}

TEST_F(MainWindow, ATickDuringACheckIsKeptAndSavedWhenTheCheckEnds) {
    TappDrelvan& window =
        Started({MakeAccount("pop.example.cz", "anna"), MakeAccount("pop.example.cz", "bob")});
    window.FillAccountTree();
    // Both sessions are scripted and must be used up: unticking bob during the first one does not
    // take him out of the running pass.
    Fake.Greeting().Login("anna", "secret").Stat(0).Last(0).Quit();
    Fake.Greeting().Login("bob", "secret").Stat(0).Last(0).Quit();
    bool tried = false;
    Fake.SetOnProcessEvents([&] {
        if (std::exchange(tried, true)) return;
        AccountNode(0, 1)->setCheckState(0, Qt::Unchecked);
    });
    window.Engine().cmCheck();
    EXPECT_TRUE(Dialogs.calls.empty());
    const QDeadlineTimer deadline(5000);
    // The save is put off until the check has ended and comes through the event loop. The loop
    // gives it up to 5 seconds and leaves as soon as the file shows the change.
    while (ReadFile(AccountsFile).at(1).Active != 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(ReadFile(AccountsFile).at(1).Active, 0);
    EXPECT_EQ(window.Engine().FAccounts[1].Active, 0);
    EXPECT_EQ(AccountNode(0, 1)->checkState(0), Qt::Unchecked);
}

TEST_F(MainWindow, EditingKeepsWhatACheckWroteWhileTheDialogWasOpen) {
    TappDrelvan& window = Started({MakeAccount("pop.example.cz", "anna")});
    window.FillAccountTree();
    window.Tree().setCurrentItem(AccountNode(0, 0));
    // `account` is what the dialog edits, while `live` below is the engine's own record; the two
    // have to be merged on OK.
    EditChange = [&](TAccount& account) {
        SetFieldText(account.UserName, "anicka");
        account.Interval = 30;
        // A timed check runs meanwhile and records its outcome in the account itself.
        TAccount& live = window.Engine().FAccounts[0];
        live.Status = asError;
        live.LastCheck = 45000.5;
        SetFieldText(live.ErrorText, "Connection refused");
        live.MsgCount = 4;
        live.Error = 1;
    };
    window.cmEdit();
    const TAccount& a = window.Engine().FAccounts[0];
    EXPECT_EQ(FieldText(a.UserName), "anicka");
    EXPECT_EQ(a.Interval, 30);
    // Status, time and error text come from the check and not from the copy that the dialog
    // started with.
    EXPECT_EQ(a.Status, asError);
    EXPECT_EQ(a.LastCheck, 45000.5);
    EXPECT_EQ(FieldText(a.ErrorText), "Connection refused");
    // What the dialog resets on OK.
    EXPECT_EQ(a.MsgCount, 0);
    EXPECT_EQ(a.Error, 0);
    EXPECT_EQ(FieldText(ReadFile(AccountsFile).at(0).UserName), "anicka");
}

TEST_F(MainWindow, WithoutANotificationAreaOkOnlyMinimises) {
    WriteAccounts({MakeAccount("pop.example.cz", "anna")});
    // Has to be set before Make, which passes it to the window.
    NoNotificationArea = true;
    TappDrelvan& window = Make();
    window.FormCreate();
    window.cmPrefs();
    window.bOKClick();
    EXPECT_TRUE(window.isVisible()) << "no tray would lead back to a hidden window";
    // A minimised window still counts as visible in Qt, so both expectations hold together.
    EXPECT_TRUE(window.isMinimized());
}

TEST_F(MainWindow, TheBandsCloseOnlyHidesTheWindowAndEndingStaysWithUkoncit) {
    TappDrelvan& window = Started({});
    int closed = 0;
    QObject::connect(&window, &TappDrelvan::closed, [&closed] { ++closed; });
    window.cmPrefs();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The band holds one picture that acts (the others have no hint): the close in its
    // corner, which hides.
    QList<QLabel*> pictures = Child<QWidget>("Panel3")->findChildren<QLabel*>();
    // The tool tip marks the one picture that reacts to a click; the others are decoration and
    // have none.
    pictures.removeIf([](const QLabel* label) { return label->toolTip().isEmpty(); });
    ASSERT_EQ(pictures.size(), 1);
    QLabel* close = pictures[0];
    EXPECT_TRUE(close->toolTip().startsWith(QStringLiteral("Schovat"))) << close->toolTip().toStdString();
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    // Hidden, but without the signal that ends the program.
    EXPECT_EQ(closed, 0);

    window.cmPrefs();
    QTest::mouseClick(Child<QPushButton>("BitBtn1"), Qt::LeftButton);
    EXPECT_EQ(closed, 1) << "Ukončit ends the program";
}

TEST_F(MainWindow, EveryShowReloadsThePreferences) {
    TappDrelvan& window = Started({});
    // Changed after FormCreate had read the store, so the box can show it only if opening the page
    // reads again.
    Store->Put(QStringLiteral("Main"), QStringLiteral("ShowErrors"), true);
    window.cmPrefs();
    EXPECT_TRUE(Child<QCheckBox>("cbxShowErrors")->isChecked());
    EXPECT_TRUE(window.TaskbarButtonVisible());
}

TEST_F(MainWindow, AutorunEntriesFollowTheCheckBoxAndTheRadioButtons) {
    TappDrelvan& window = Started({});
    const QString exe = QStringLiteral("/opt/drelvan/drelvan");
    auto* run = Child<QCheckBox>("cbxRun");
    auto* all = Child<QRadioButton>("rbAll");
    auto* mine = Child<QRadioButton>("rbThis");
    // Autostart entries start the program at the desktop login.
    EXPECT_EQ(run->text(), QStringLiteral("Spustit po přihlášení do systému"));
    // The choice between the two scopes has no meaning while autostart is off.
    EXPECT_FALSE(all->isEnabled());
    run->click();
    EXPECT_TRUE(all->isEnabled());
    // Ticking the box alone writes no entry for all users; that takes the choice below.
    EXPECT_FALSE(platform::IsAutorun(platform::arLocalMachine, QStringLiteral("Drelvan"), exe));
    all->click();
    EXPECT_TRUE(platform::IsAutorun(platform::arLocalMachine, QStringLiteral("Drelvan"), exe));
    mine->click();
    // Changing the scope moves the entry: the old one must go, or the program would start twice at
    // login.
    EXPECT_FALSE(platform::IsAutorun(platform::arLocalMachine, QStringLiteral("Drelvan"), exe));
    EXPECT_TRUE(platform::IsAutorun(platform::arCurrentUser, QStringLiteral("Drelvan"), exe));
    // Reads the state back from the entries on disk, so box and radio button must match what was
    // written.
    window.ShowPrefs();
    EXPECT_TRUE(run->isChecked());
    EXPECT_TRUE(mine->isChecked());
    // Unticking removes the entry whichever scope was chosen.
    run->click();
    EXPECT_FALSE(platform::IsAutorun(platform::arCurrentUser, QStringLiteral("Drelvan"), exe));
    EXPECT_FALSE(mine->isEnabled());
}

TEST_F(MainWindow, ChoosingTheMailClientFileFillsTheEdit) {
    Started({});
    // The path that the file dialog will return; queued before the button asks for it.
    Dialogs.AnswerFile(QStringLiteral("/usr/bin/mutt"));
    QMetaObject::invokeMethod(Child<QToolButton>("sbOpenEC"), "click");
    EXPECT_EQ(Child<QLineEdit>("eClient")->text(), QStringLiteral("/usr/bin/mutt"));
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].title, QStringLiteral("Výběr poštovního klienta..."));
}

} // namespace

TEST_F(MainWindow, TheStatusWindowsFailedAccountLeadsToTheDialogAndTheChangeIsSaved) {
    WriteAccounts({MakeAccount("pop.example.cz", "anna"), MakeAccount("mail.other.cz", "bob")});
    TMainOptions options = RealDialogOptions();
    // The record of servers needs a store of its own here, as the dialog's security choice is kept
    // there and not in the account.
    options.CertificateStore = std::make_unique<platform::TPrefStoreDouble>();
    int shown = 0;
    options.ShowStatusWindow = [&](TDrelvanEngine& engine, const ui::TEditAccountCommand& edit) {
        ++shown;
        // The program's real status window, on the engine it was handed; it gets the edit command
        // so that a failed account can lead to the dialog.
        ui::TwndDrelvan_Result status(engine);
        status.SetEditAccountCommand(edit);
        status.FillTree();
        status.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&status));
        QTreeWidget* tree = status.ResultTree();
        // Set up before the double click, which does not return until the account dialog closes.
        testsupport::WhenModalShows([](QWidget* dialog) {
            auto* security = dialog->findChild<QComboBox*>(QStringLiteral("cbSecurity"));
            auto* user = dialog->findChild<QLineEdit*>(QStringLiteral("eAccount"));
            ASSERT_TRUE(security != nullptr && user != nullptr);
            user->setText(QStringLiteral("bobek"));
            security->setFocus();
            // End jumps to the last entry of the list.
            QTest::keyClick(security, Qt::Key_End); // "Bez šifrování"
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("OK")), Qt::LeftButton);
        });
        // The accounts have different servers, so item 1 is the one of the second account.
        const QPoint bob = tree->visualItemRect(tree->topLevelItem(1)).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, bob);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, bob);
        // The result of a plain close, so no mail client is started.
        return 2;
    };
    Window = std::make_unique<TappDrelvan>(std::move(options));
    Window->FormCreate();
    // Marks the second account as failed, after FormCreate has loaded it and before the status
    // window is filled.
    Window->Engine().FAccounts[1].Error = 1;
    Window->cmStatus();
    ASSERT_EQ(shown, 1);

    const TAccounts saved = ReadFile(AccountsFile);
    ASSERT_EQ(saved.size(), 2u);
    // The new name must be in the file without a further save command, and the first account must
    // be untouched.
    EXPECT_EQ(FieldText(saved[1].UserName), "bobek");
    EXPECT_EQ(FieldText(saved[0].UserName), "anna");
    EXPECT_EQ(Window->ServerTrust().Security(saved[1]), engine::TSecurity::None)
        << "the program's own record of servers reached the dialog";
    // The engine uses the window's own record, so a choice made in the dialog holds for the next
    // check too.
    EXPECT_EQ(Window->Engine().ServerTrust(), &Window->ServerTrust());
}

namespace {

// A server that answers STAT with its first bytes only and then drips nothing more.
void DripsAtStat(testsupport::TFakeSession& s) {
    s.Send("+OK ready\r\n");
    while (const std::optional<std::string> line = s.ReadLine()) {
        if (*line == "STAT") {
            // No line end follows, so the client cannot take the reply as complete and goes on
            // waiting.
            s.Send("+OK ");
            s.Stall();
            return;
        }
        // An error to CAPA means that the server lists no capabilities; the login goes on without
        // them.
        s.Send(*line == "CAPA" ? "-ERR\r\n" : "+OK\r\n");
    }
}

} // namespace

// "Konec" stays available during a check pass and ends the program at once: the connection
// in hand closes without QUIT (nothing is deleted) and no further server is contacted.
TEST_F(MainWindow, KonecDuringADrippingCheckEndsTheProgramAtOnce) {
    testsupport::TFakePop3Server server(DripsAtStat);
    TAccounts accounts;
    // Three accounts on one server: had the pass gone on after the first, the server would see a
    // second login.
    for (const char* user : {"anna", "beta", "cyril"}) {
        TAccount account = MakeAccount("127.0.0.1", user);
        account.Port = server.Port();
        accounts.push_back(account);
    }
    WriteAccounts(accounts);
    TMainOptions options = RealDialogOptions();
    // The real socket, whose time-outs lie far beyond the test's own limits: only "Konec"
    // can end the wait for STAT.
    platform::TSocketTransportOptions transport;
    // Both waits must be out of the way. With one of them short, the pass could end by itself and
    // the test would prove nothing.
    transport.IdleTimeout = std::chrono::hours(1);
    options.POP = std::make_unique<pop3::TVopPOP>(std::make_unique<platform::TSocketTransport>(transport));
    options.POP->ReplyTimeout = std::chrono::hours(1);
    Window = std::make_unique<TappDrelvan>(std::move(options));
    Window->FormCreate();
    int closed = 0;
    QObject::connect(Window.get(), &TappDrelvan::closed, [&closed] { ++closed; });

    QAction* quit = TrayCommand("mmQuit");
    ASSERT_NE(quit, nullptr);
    bool quitEnabled = false;
    bool quitGiven = false;
    QTimer user; // the user at the tray menu while the pass waits for the server
    QObject::connect(&user, &QTimer::timeout, [&] {
        // The zero wait only looks at the count, since blocking here would stop the event loop
        // that the check runs in. Four commands are taken as the sign that the client waits for
        // STAT.
        if (quitGiven || !server.WaitForCommands(4, std::chrono::milliseconds(0))) return;
        quitEnabled = quit->isEnabled();
        // Set before the trigger, so that a further timer tick does not give the command again.
        quitGiven = true;
        quit->trigger();
    });
    user.start(10);
    // Returns when the pass has ended; the timer above fires from the event loop that runs inside
    // it.
    Window->Engine().cmCheck();
    user.stop();

    EXPECT_TRUE(quitEnabled) << "\"Konec\" is available during the pass";
    ASSERT_TRUE(quitGiven) << "the pass never reached STAT";
    EXPECT_EQ(closed, 1);
    // The connection was really closed and not left open behind the ended program.
    EXPECT_TRUE(server.WaitForSessions(1));
    const std::vector<std::string> commands = server.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string("QUIT")), 0) << "closed without QUIT";
    // One STAT for three accounts shows that the other two were not reached.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string("STAT")), 1) << "no other server contacted";
}
