// The program on a StatusNotifierItem desktop: its real tray icon on a private X display and
// session bus, a fake watcher/host that reads and clicks its menu, a fake notification server,
// and a fake POP3 server for the check passes.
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
#include "tests/support/WhenModalShows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <chrono>
#include <memory>
#include <string>

using namespace app;
using namespace engine;
using namespace std::chrono_literals;
using testsupport::TFakeDesktopServices;
using testsupport::TFakePop3Server;
using testsupport::TFakeSession;
using testsupport::TMenuNode;
using testsupport::TPrivateDesktopEnvironment;
using testsupport::WaitUntil;

namespace {

// Drives the real window and engine against a fake status-icon watcher and notification server on
// a private session bus, and a fake mailbox on loopback. The fixture starts both desktop services
// before the test body; Start then writes an account file, builds TappDrelvan and calls
// FormCreate. From there a test acts as the panel: ClickMenu finds a caption and clicks it, the
// check pass connects to Pop3, and the connection number decides what the mailbox answers. Windows
// are replaced by Modal, which notes its name in Opened and reads the menu while it is up. A test
// that clicks the menu must store MenuPath first, as both helpers compare against it.
const testsupport::TIsolatedHome IsolatedHome{};

// Initialised after IsolatedHome, because objects of one source file are initialised in order of
// definition.
const auto* const kDesktop = testsupport::AddPrivateDesktop("test_MainDesktopGuiTest");

// A mailbox that holds one message more at every connection, so every pass finds news.
void GrowingMailbox(TFakeSession& s, int messages) {
    // In POP3 the server speaks first; the client waits for this greeting before it sends a
    // command.
    s.Send("+OK ready\r\n");
    // An empty result from ReadLine ends the session when the client leaves without QUIT.
    while (const auto line = s.ReadLine()) {
        if (line->starts_with("STAT")) {
            // STAT gives the count and the total size. At 100 octets a message, connection 3 is
            // told "+OK 3 300".
            s.Send("+OK " + std::to_string(messages) + " " + std::to_string(messages * 100) +
                   "\r\n");
        } else if (line->starts_with("QUIT")) {
            s.Send("+OK bye\r\n");
            return;
        } else if (line->starts_with("CAPA")) {
            s.Send("-ERR unknown command\r\n");
        } else {
            // USER, PASS and whatever else arrives are accepted unread, so a login cannot fail
            // here.
            s.Send("+OK\r\n");
        }
    }
}

// One message as the fake server holds it. Header goes out verbatim and has no final line break;
// MailboxWithIds adds it together with the closing dot.
struct TMailboxMessage {
    std::string Id;
    std::string Header;
};

// A mailbox that lists unique ids and gives header blocks; `messages(n)` is what it holds at
// connection n.
void MailboxWithIds(TFakeSession& s, const std::vector<TMailboxMessage>& held) {
    s.Send("+OK ready\r\n");
    while (const auto line = s.ReadLine()) {
        const std::string count = std::to_string(held.size());
        if (line->starts_with("STAT")) {
            s.Send("+OK " + count + " " + std::to_string(held.size() * 100) + "\r\n");
        } else if (line->starts_with("LAST")) {
            // LAST names the highest message accessed so far, so 0 says that none has been read.
            s.Send("+OK 0\r\n");
        } else if (*line == "UIDL" || *line == "LIST") {
            std::string reply = "+OK\r\n";
            // POP3 numbers messages from 1 while the vector counts from 0. In the second pass of
            // the news test UIDL thus starts with "1 a1" and "2 b1", and LIST with "1 100".
            for (std::size_t n = 1; n <= held.size(); ++n)
                reply += std::to_string(n) + " " + (*line == "UIDL" ? held[n - 1].Id : "100") + "\r\n";
            // A line with a single dot ends a multi-line reply; without it the client would wait
            // for further entries.
            s.Send(reply + ".\r\n");
        } else if (line->starts_with("LIST ")) {
            // LIST with a number is a one-line reply, so no dot follows. Cutting off the five
            // characters of "LIST " turns "LIST 3" into "+OK 3 100".
            s.Send("+OK " + line->substr(5) + " 100\r\n");
        } else if (line->starts_with("TOP ")) {
            // stoul stops at the space, so "TOP 2 0" yields 2 and the requested number of body
            // lines is ignored.
            const std::size_t n = std::stoul(line->substr(4));
            // at() throws for a number outside the list; 0 wraps to a huge index and is refused as
            // well.
            s.Send("+OK\r\n" + held.at(n - 1).Header + "\r\n.\r\n");
        } else if (line->starts_with("QUIT")) {
            s.Send("+OK bye\r\n");
            return;
        } else if (line->starts_with("CAPA")) {
            s.Send("-ERR unknown command\r\n");
        } else {
            s.Send("+OK\r\n");
        }
    }
}

class MainOnDesktop : public ::testing::Test {
protected:
    // Saved has already copied the global Settings, since member initialisers run before this
    // body. The autorun folders move into Dir, away from those of the user who runs the tests.
    MainOnDesktop() {
        Settings = TSettings{};
        platform::SetAutorunFolder(platform::arLocalMachine, Dir.filePath(QStringLiteral("etc")));
        platform::SetAutorunFolder(platform::arCurrentUser, Dir.filePath(QStringLiteral("home")));
    }
    ~MainOnDesktop() override {
        // The window goes first, while the settings, folders and servers it works with are still
        // in place.
        Window.reset();
        platform::SetAutorunFolder(platform::arLocalMachine, {});
        platform::SetAutorunFolder(platform::arCurrentUser, {});
        Settings = Saved;
    }

    // These checks cannot stand in the constructor, because ASSERT macros return from the
    // function. A failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(Services.StartWatcher());
        ASSERT_TRUE(Services.StartNotifications());
    }

    // The program with its real tray icon; its windows are plain modal dialogs that record
    // their opening, since what matters here is the tray around them.
    TappDrelvan& Start(bool showStatusAfterNews, const std::vector<std::pair<QString, QVariant>>& prefs = {}) {
        // The braces zero the record, so the results of earlier checks start at 0.
        TAccount account{};
        SetFieldText(account.Server, "127.0.0.1");
        SetFieldText(account.UserName, "anna");
        SetFieldText(account.Password, "secret");
        account.Port = Pop3.Port();
        account.Interval = 10;
        account.Active = 1;
        // The file has to be there before FormCreate, which loads the accounts from it.
        SaveAccounts(AccountsFile, {account});

        TMainOptions options;
        options.AccountsFile = AccountsFile;
        options.ExecutablePath = QStringLiteral("/opt/drelvan/drelvan");
        options.ToneOutput = std::make_unique<platform::TRecordingToneOutput>(
            std::make_shared<platform::TToneLog>());
        auto store = std::make_unique<platform::TPrefStoreDouble>();
        store->Put(QStringLiteral("Main"), QStringLiteral("ShowDlg"), showStatusAfterNews);
        store->Put(QStringLiteral("Main"), QStringLiteral("UseSound"), false);
        // The test's own values are put last, after the two defaults above.
        for (const auto& [name, value] : prefs) store->Put(QStringLiteral("Main"), name, value);
        options.PrefStore = std::move(store);
        options.Launcher = std::make_unique<platform::TProcessLauncherDouble>();
        platform::TSocketTransportOptions transport;
        // Limited waits turn a stuck connection into a failed check instead of a hanging test.
        transport.ConnectTimeout = 5s;
        transport.IdleTimeout = 5s;
        options.POP = std::make_unique<pop3::TVopPOP>(
            std::make_unique<platform::TSocketTransport>(transport));
        options.ShowStatusWindow = [this](TDrelvanEngine&, const ui::TEditAccountCommand&) { return Modal("status"); };
        options.ShowAbout = [this](QWidget*) { Modal("about"); };
        // Escape rejects a QDialog and exec then returns 0, so this reports a cancelled dialog and
        // no account is added.
        options.EditAccount = [this](QWidget*, TAccount&) { return Modal("account") != 0; };
        options.CheckForUpdate = [] {};
        options.EndProcess = [] { ADD_FAILURE() << "the process would end"; };
        // TrayIcon was left unset in the options, so the window makes its real icon on the private
        // bus.
        Window = std::make_unique<TappDrelvan>(std::move(options));
        Window->FormCreate();
        return *Window;
    }

    // A modal window that Escape closes; while it is up, the host opens the menu, which must
    // be the same object, with its commands off while the window suspends the tray (the
    // account dialog belongs to the settings window and suspends nothing).
    int Modal(const char* name) {
        Opened.push_back(name);
        const bool suspends = std::string(name) != "account";
        // The callback must be in place before exec, which does not return until the dialog is
        // closed.
        testsupport::WhenModalShows([this, suspends](QWidget* dialog) {
            EXPECT_TRUE(Services.MenuAboutToShow());
            const TMenuNode root = Services.MenuLayout();
            const TMenuNode* check = root.Find(CheckCaption);
            ASSERT_NE(check, nullptr);
            EXPECT_EQ(check->Enabled(), !suspends);
            // An unchanged path means that a panel which already knows the menu can go on using
            // it.
            EXPECT_EQ(Services.MenuPath(), MenuPath);
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        QDialog dialog;
        dialog.setObjectName(QString::fromLatin1(name));
        return dialog.exec();
    }

    // Clicks the menu entry `label` through the host, after opening the menu as a host does.
    void ClickMenu(const QString& label) {
        ASSERT_TRUE(Services.MenuAboutToShow());
        // The layout is read anew for each click, because the id sent back must belong to the
        // current menu.
        const TMenuNode root = Services.MenuLayout();
        const TMenuNode* entry = root.Find(label);
        ASSERT_NE(entry, nullptr) << label.toStdString();
        ASSERT_TRUE(entry->Enabled()) << label.toStdString();
        EXPECT_EQ(Services.MenuPath(), MenuPath);
        Services.ClickMenuItem(entry->Id);
    }

    // Gives null for an unknown name, and also before the settings window was first opened, since
    // its controls are built then.
    QPushButton* Button(const char* name) {
        return Window->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    // Modal also uses this entry to tell whether the tray is suspended.
    const QString CheckCaption = QStringLiteral("Zkontrolovat schránku teď");
    TSettings Saved = Settings;
    QTemporaryDir Dir;
    std::string AccountsFile = Dir.filePath(QStringLiteral("drelvan.dlv")).toStdString();
    platform::DialogsDouble Dialogs;
    // Declared after Dialogs and so destroyed before it.
    platform::ScopedDialogs DialogsScope{Dialogs};
    TFakeDesktopServices Services{TPrivateDesktopEnvironment::Desktop().BusAddress()};
    // Connections and Mailbox stand before Pop3, whose session handler uses both, so they outlive
    // the server.
    int Connections = 0;
    // What the mailbox holds at each connection (from the first); else one more message each time.
    std::vector<std::vector<TMailboxMessage>> Mailbox;
    TFakePop3Server Pop3{[this](TFakeSession& s) {
        const int connection = ++Connections;
        // Connection numbers start at 1. With three states, connection 1 gets index min(1, 3) - 1
        // = 0, and a fourth connection would get min(4, 3) - 1 = 2, the last state again.
        if (Mailbox.empty())
            GrowingMailbox(s, connection);
        else
            MailboxWithIds(s, Mailbox.at(std::min<std::size_t>(std::size_t(connection), Mailbox.size()) - 1));
    }};
    std::vector<std::string> Opened;
    QString MenuPath;
    // Filled by Start, and declared after the services and the server it talks to.
    std::unique_ptr<TappDrelvan> Window;
};

} // namespace

TEST_F(MainOnDesktop, SurvivesManySuspensionsWithTheHostReadingTheMenuBetween) {
    TappDrelvan& window = Start(/*showStatusAfterNews=*/true);
    ASSERT_FALSE(Services.WaitForItem().isEmpty()) << "the icon never registered";
    MenuPath = Services.MenuPath();
    ASSERT_FALSE(MenuPath.isEmpty());

    constexpr int Rounds = 4;
    for (int round = 1; round <= Rounds; ++round) {
        SCOPED_TRACE(round);
        const std::size_t before = Opened.size();
        // A pass finds news and opens the status window by itself; Escape closes it.
        ClickMenu(CheckCaption);
        // Sessions are counted over the whole test, so round 3 waits for 3. The session can end
        // before the engine has finished the pass, hence the second condition.
        ASSERT_TRUE(WaitUntil([&] { return Pop3.FinishedSessions() == round && !window.Engine().IsBusy(); }));
        // In round 2 `before` is 4, and the window opened by the pass makes it 5.
        ASSERT_TRUE(WaitUntil([&] { return Opened.size() == before + 1; }));
        // A click on the icon, the about box, the account dialog from the settings window.
        Services.CallItem(QStringLiteral("Activate"), {5, 5});
        ClickMenu(QStringLiteral("Orvane Drelvan"));
        ClickMenu(QStringLiteral("Nastavení..."));
        ASSERT_TRUE(WaitUntil([&] { return window.isVisible(); }));
        // The dialog is cancelled by Escape, so the account list stays the same from round to
        // round.
        QTest::mouseClick(Button("bAdd"), Qt::LeftButton);
        QTest::mouseClick(Button("bOK"), Qt::LeftButton);
        EXPECT_FALSE(window.isVisible());
        ASSERT_TRUE(WaitUntil([&] { return Opened.size() == before + 4; }));
        // Slicing from `before` leaves out the windows of earlier rounds.
        EXPECT_EQ(std::vector<std::string>(Opened.begin() + long(before), Opened.end()),
                  (std::vector<std::string>{"status", "status", "about", "account"}));
    }
    // Every pass told the desktop once.
    EXPECT_TRUE(Services.WaitForNotices(Rounds));
    // Sixteen windows later the menu is still the same object and the icon has not registered
    // twice.
    EXPECT_EQ(Services.MenuPath(), MenuPath);
    EXPECT_EQ(Services.Items().size(), 1);
}

TEST_F(MainOnDesktop, ClickingTheNewMailNoticeOpensTheStatusWindow) {
    Start(/*showStatusAfterNews=*/false);
    ASSERT_FALSE(Services.WaitForItem().isEmpty());
    MenuPath = Services.MenuPath();
    ClickMenu(CheckCaption);
    ASSERT_TRUE(Services.WaitForNotices(1));
    const testsupport::TNotifyCall notice = Services.Notices().constFirst();
    // The first connection finds one message, which takes the singular form.
    EXPECT_EQ(notice.Body, QStringLiteral("Drelvan zaznamenal 1 novou zprávu"));
    EXPECT_TRUE(notice.Actions.contains(QStringLiteral("Zobrazit stav")));
    // With ShowDlg off the pass opens nothing by itself, so both windows below come from the
    // notice.
    EXPECT_TRUE(Opened.empty());

    Services.InvokeAction(notice.Id, QStringLiteral("status"));
    ASSERT_TRUE(WaitUntil([&] { return Opened.size() == 1; }));
    // "default" is the desktop's key for a click on the notice itself, "status" that of its
    // button.
    Services.InvokeAction(notice.Id, QStringLiteral("default"));
    ASSERT_TRUE(WaitUntil([&] { return Opened.size() == 2; }));
    EXPECT_EQ(Opened, (std::vector<std::string>{"status", "status"}));
}

TEST_F(MainOnDesktop, OkHidesTheWindowOnlyWhileThereIsANotificationArea) {
    TappDrelvan& window = Start(/*showStatusAfterNews=*/false);
    ASSERT_FALSE(Services.WaitForItem().isEmpty());

    Services.StopWatcher(); // the panel goes away
    // The loss is reported over the bus, so OK must wait until the tray has learnt of it.
    ASSERT_TRUE(WaitUntil([&] { return !window.Tray().trayAvailable(); }));
    window.cmPrefs();
    QTest::mouseClick(Button("bOK"), Qt::LeftButton);
    EXPECT_TRUE(window.isVisible()) << "without a notification area the window is the way in";
    // The minimised state comes back from the window system, hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return window.isMinimized(); }));

    ASSERT_TRUE(Services.StartWatcher()); // and comes back
    ASSERT_FALSE(Services.WaitForItem().isEmpty()) << "the icon did not come back";
    ASSERT_TRUE(WaitUntil([&] { return window.Tray().trayAvailable(); }));
    window.cmPrefs();
    QTest::mouseClick(Button("bOK"), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainOnDesktop, TheWindowManagersCloseHidesTheSettingsWindowAndTheIconStays) {
    TappDrelvan& window = Start(/*showStatusAfterNews=*/false);
    ASSERT_FALSE(Services.WaitForItem().isEmpty());
    MenuPath = Services.MenuPath();
    int closed = 0;
    QObject::connect(&window, &TappDrelvan::closed, [&closed] { ++closed; });
    ClickMenu(QStringLiteral("Nastavení..."));
    ASSERT_TRUE(WaitUntil([&] { return window.isVisible(); }));

    // Closing through the window handle takes the path of a window manager's request, which hide()
    // would bypass.
    window.windowHandle()->close(); // the frame's × or Alt+F4
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(closed, 0) << "Drelvan goes on watching";
    EXPECT_EQ(Services.Items().size(), 1) << "with its icon";
    ClickMenu(QStringLiteral("Nastavení...")); // the way back
    EXPECT_TRUE(WaitUntil([&] { return window.isVisible(); }));
}

TEST_F(MainOnDesktop, TheNewsNoticeNamesSendersAndSubjectsAsTextAndThePrivacyChoiceOnlyCounts) {
    auto message = [](const std::string& id, const std::string& from, const std::string& subject) {
        return TMailboxMessage{id, "From: " + from + "\r\nSubject: " + subject + "\r\nDate: Tue, 2 Jan 2024 09:30:00 +0100"};
    };
    const std::vector<TMailboxMessage> old = {message("a1", "old@example.cz", "Old")};
    // `five` is named after its news: with the old message it holds six, which is why the tool tip
    // says 6 messages, 5 new.
    std::vector<TMailboxMessage> five = old;
    // Encoded words have to be decoded for the notice; the bytes C3 A1, for example, are the one
    // letter "á".
    five.push_back(message("b1", "=?UTF-8?Q?Jana_Nov=C3=A1kov=C3=A1?= <jana@example.cz>", "=?UTF-8?Q?Sch=C5=AFzka?="));
    // Notice bodies may carry markup, so angle brackets and ampersands from a mail must arrive
    // escaped to show as text.
    five.push_back(message("b2", "\"<a href='http://evil.example'>Klik</a>\" <x@example.cz>", "Tom & Jerry <b>tučně</b>"));
    five.push_back(message("b3", "petr@example.cz", "Faktura"));
    five.push_back(message("b4", "eva@example.cz", "Čtvrtá"));
    five.push_back(message("b5", "ivo@example.cz", "Pátá"));
    std::vector<TMailboxMessage> six = five;
    six.push_back(message("c1", "secret@example.cz", "Soukromé"));
    Mailbox = {old, five, six};
    TappDrelvan& window = Start(/*showStatusAfterNews=*/false, {{QStringLiteral("ReportCountChanges"), false}});
    ASSERT_FALSE(Services.WaitForItem().isEmpty());
    MenuPath = Services.MenuPath();
    // `pass` counts sessions and notices since the start, so the calls must run 1, 2, 3 without a
    // gap.
    auto check = [&](int pass) {
        ClickMenu(CheckCaption);
        ASSERT_TRUE(WaitUntil([&] { return Pop3.FinishedSessions() == pass && !window.Engine().IsBusy(); }));
        ASSERT_TRUE(Services.WaitForNotices(pass));
    };

    check(1);
    EXPECT_EQ(Services.Notices().at(0).Body, QStringLiteral("Ve schránce čeká 1 zpráva")) << "first sight";
    // What the mailbox held at first sight is announced but is not news, so the icon stays idle.
    EXPECT_EQ(window.Engine().FTrayState, tsIdle);

    check(2);
    const testsupport::TNotifyCall news = Services.Notices().at(1);
    // Three messages are named and the rest counted: 5 - 3 gives "a další 2". A sender without a
    // display name appears by address.
    EXPECT_EQ(news.Body, QStringLiteral("Drelvan zaznamenal 5 nových zpráv\n"
                                        "Jana Nováková — Schůzka\n"
                                        "&lt;a href='http://evil.example'&gt;Klik&lt;/a&gt; — Tom &amp; Jerry &lt;b&gt;tučně&lt;/b&gt;\n"
                                        "petr@example.cz — Faktura\n"
                                        "a další 2"));
    EXPECT_EQ(news.Hints.value(QStringLiteral("category")).toString(), QStringLiteral("email.arrived"));
    EXPECT_EQ(news.Hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("drelvan"));
    const QString tip = dynamic_cast<platform::TrayIcon&>(window.Tray()).toolTip();
    EXPECT_TRUE(tip.contains(QStringLiteral("\nanna: 6 zpráv, 5 nových"))) << tip.toStdString();

    // "V oznámení jen počet zpráv".
    window.cmPrefs();
    QCheckBox* countOnly = window.findChild<QCheckBox*>(QStringLiteral("cbxNoticeCountOnly"));
    ASSERT_NE(countOnly, nullptr);
    // A check box reacts on its indicator and label, so the click goes near the left edge; the
    // middle of a wide box may be blank.
    QTest::mouseClick(countOnly, Qt::LeftButton, {}, QPoint(4, countOnly->height() / 2));
    QTest::mouseClick(Button("bOK"), Qt::LeftButton);
    ASSERT_TRUE(Settings.NoticeCountOnly);
    check(3);
    // Only c1 is new to the engine, and neither its sender nor its subject may appear.
    EXPECT_EQ(Services.Notices().at(2).Body, QStringLiteral("Drelvan zaznamenal 1 novou zprávu"));
}
