// Passwords in the desktop keyring, end to end: gnome-keyring on a private session bus, the
// account dialog, the main window's commands, and checks against a Dovecot that verifies them.
#include "app/Main.h"
#include "engine/CheckCli.h"
#include "engine/Passwords.h"
#include "tests/app/QuietMain.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/QtTestEnvironment.h"
#include "tests/support/WhenModalShows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <cstring>
#include <sstream>

using namespace engine;
using platform::MsgResult;
using testsupport::TPrivateKeyring;

namespace {

// Namespace-scope objects in one file are built in the order written, so the isolated home is in
// place before the Qt environment is registered.
const testsupport::TIsolatedHome IsolatedHome{true};
const auto* const QtEnvironment =
    testsupport::AddQtEnvironment<QApplication>("test_PasswordKeyringIntegrationTest", testsupport::TQtDesktop::Isolated);

// A password with letters outside ASCII. It passes through three encodings in these tests, UTF-16
// here, UTF-8 for Dovecot and Windows-1250 in the accounts file, so a wrong conversion shows as a
// refused login or a failed comparison.
const QString Czech = QStringLiteral("Příliš žluťoučký kůň");

// One keyring for the program: GLib keeps its first session bus for the life of the process.
TPrivateKeyring& Keyring() {
    // Built at the first call, so entries and lock state outlive a test and TearDown has to undo
    // both.
    static TPrivateKeyring keyring;
    return keyring;
}

// The password is passed as the Windows-1250 bytes the file holds: "tajn\xE9" is "tajné". An empty
// one makes an account whose password is looked for in the keyring.
TAccount MakeAccount(std::uint16_t port, const std::string& user, const std::string& password) {
    TAccount account;
    std::memset(&account, 0, sizeof account);
    SetFieldText(account.Server, "127.0.0.1");
    SetFieldText(account.UserName, user);
    SetFieldText(account.Password, password);
    account.Port = port;
    account.Interval = 10;
    account.Active = 1;
    return account;
}

// Types text as key presses that carry it (QTest's key clicks know ASCII only).
void TypeText(QWidget* widget, const QString& text) {
    // QLineEdit inserts the event's text, so key code 0 is enough, and the first character
    // replaces a selection. The loop walks UTF-16 units: the letters used here are one unit each,
    // but a character beyond U+FFFF would go out as two halves.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Runs the program with a real Secret Service client and a real POP3 connection where TQuietMain
// would supply doubles. A test calls Start() once with its accounts, then compares what the
// window, the accounts file, the keyring and Dovecot's log say.
class KeyringApp : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // gtest runs TearDown even after a skip or a failed SetUp, so Real can still be null
        // there.
        if (!testsupport::TDovecotServer::Available(&why)) GTEST_SKIP() << why;
        ASSERT_TRUE(Keyring().Running()) << Keyring().Failure().toStdString();
        Dovecot.AddUser("jana", Czech.toStdString());
        Dovecot.AddUser("petr", "tajn\xC3\xA9"); // "tajné"
        Dovecot.AddMessage("jana", "Subject: ahoj\r\n\r\ntext\r\n");
        Dovecot.Start();
        // A second client beside the window's own, for cleaning up and for the command-line
        // engine. It is made after Keyring() has run, because the process stays with the first
        // session bus it connects to.
        Real = platform::CreateSecretServiceKeyring();
    }
    void TearDown() override {
        Window.reset();
        // An assertion that fails between Lock() and Unlock() would otherwise leave the shared
        // keyring locked for the next test.
        if (Keyring().Running() && Real && Real->State().Status == platform::TKeyringStatus::Locked) Keyring().Unlock();
        // Leftover entries would upset later tests: the locked-keyring test expects an EntryCount
        // of exactly 1.
        if (Real)
            for (const char* user : {"jana", "petr"})
                Real->Remove({QStringLiteral("127.0.0.1"), Dovecot.Port(), QString::fromLatin1(user)});
    }

    // The accounts are saved before FormCreate() because the window reads them from the file. With
    // an empty list no file is written.
    app::TappDrelvan& Start(const TAccounts& accounts) {
        if (!accounts.empty()) SaveAccounts(Program.AccountsFile(), accounts);
        app::TMainOptions options = Program.Options();
        options.POP = std::make_unique<pop3::TVopPOP>(); // the network: Dovecot on loopback
        options.Keyring = platform::CreateSecretServiceKeyring();
        Window = std::make_unique<app::TappDrelvan>(std::move(options));
        Window->FormCreate();
        return *Window;
    }
    // findChild gives null when no child has both this type and this object name, and callers use
    // the result unchecked.
    template <class T> T* Child(const char* name) {
        Window->EnsureWindow();
        return Window->findChild<T*>(QString::fromLatin1(name));
    }
    void SelectAccount(int server, int user) {
        QTreeWidget& tree = Window->Tree();
        // Item views take mouse events on their viewport, and visualItemRect is in viewport
        // coordinates. The server's node must be expanded, or the user's item has no rectangle to
        // click.
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                          tree.visualItemRect(tree.topLevelItem(server)->child(user)).center());
    }
    // One check pass over every account, as "Zkontrolovat schránky" runs it.
    void Check() {
        // The tick counter goes back to zero so that a pass doesn't depend on earlier ones. Tests
        // read Error and MsgCount as soon as this returns.
        Window->Engine().FTicks = 0;
        Window->Engine().CheckMailboxes();
    }
    // Asks the keyring without going through the program. The result is empty when the entry is
    // gone.
    QString Lookup(const char* user) { return Keyring().Lookup(QStringLiteral("127.0.0.1"), Dovecot.Port(), QString::fromLatin1(user)); }
    // Whether Dovecot logged a login (or an attempt) of the user after `from` bytes of its log.
    bool DovecotSawLogin(const char* user, std::size_t from) {
        const std::string log = Dovecot.Log();
        // The angle brackets make the match cover the whole name. Passing the log's size from
        // before a check as `from` leaves earlier logins out.
        return log.find(std::string("user=<") + user + ">", std::min(from, log.size())) != std::string::npos;
    }

    // Members are destroyed in reverse order, so Program, with the temporary folder and the dialog
    // doubles, outlives the window that uses them.
    testsupport::TQuietMain Program;
    testsupport::TDovecotServer Dovecot;
    std::unique_ptr<platform::IKeyring> Real;
    std::unique_ptr<app::TappDrelvan> Window;
};

TEST_F(KeyringApp, ANewAccountsPasswordGoesToTheKeyringThroughTheDialogAndLogsIn) {
    app::TappDrelvan& window = Start({});
    window.cmPrefs();
    QString place;
    // Set up before the click on bAdd, since that click returns only once the modal dialog has
    // closed; the click on OK inside closes it.
    testsupport::WhenModalShows([&](QWidget* dialog) {
        place = dialog->findChild<QLabel*>(QStringLiteral("lPasswordPlace"))->text();
        auto type = [dialog](const char* name, const QString& text) {
            auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
            // Selecting first makes the typed text replace whatever the field already holds.
            edit->selectAll();
            TypeText(edit, text);
        };
        type("eServer", QStringLiteral("127.0.0.1"));
        auto* port = dialog->findChild<QSpinBox*>(QStringLiteral("sePort"));
        port->selectAll();
        QTest::keyClicks(port, QString::number(Dovecot.Port()));
        type("eAccount", QStringLiteral("jana"));
        type("ePwd", Czech);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("OK")), Qt::LeftButton);
    });
    QTest::mouseClick(Child<QPushButton>("bAdd"), Qt::LeftButton);
    EXPECT_EQ(place, QStringLiteral("Heslo je uloženo v klíčence"));
    ASSERT_EQ(window.Engine().FAccounts.size(), 1u);
    EXPECT_TRUE(PasswordInKeyring(window.Engine().FAccounts[0]));
    TAccounts saved;
    LoadAccounts(Program.AccountsFile(), saved);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].Password[0], '\0') << "the file keeps no copy";
    EXPECT_EQ(Lookup("jana"), Czech);

    Check();
    const TAccount& a = window.Engine().FAccounts[0];
    EXPECT_FALSE(a.Error) << FieldText(a.ErrorText);
    // The one message SetUp gave jana. Seeing it means Dovecot accepted the password fetched from
    // the keyring.
    EXPECT_EQ(a.MsgCount, 1);
}

// Both passwords start as Windows-1250 bytes in the file, e.g. \xF8 for "ř", and must arrive in
// the keyring as the same letters.
TEST_F(KeyringApp, TwoAccountsMoveWithReadBackAndStillLogIn) {
    app::TappDrelvan& window = Start({MakeAccount(Dovecot.Port(), "jana", "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2"),
                                      MakeAccount(Dovecot.Port(), "petr", "tajn\xE9")});
    window.cmPrefs();
    QPushButton* move = Child<QPushButton>("bMovePasswords");
    ASSERT_FALSE(move->isHidden());
    // Answers are queued before the click, in the order the messages appear: Yes to the first, Ok
    // to the second.
    Program.Dialogs.AnswerMessage(MsgResult::Yes);
    Program.Dialogs.AnswerMessage(MsgResult::Ok);
    QTest::mouseClick(move, Qt::LeftButton);
    EXPECT_EQ(Lookup("jana"), Czech);
    EXPECT_EQ(Lookup("petr"), QStringLiteral("tajné"));
    TAccounts saved;
    LoadAccounts(Program.AccountsFile(), saved);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_TRUE(PasswordInKeyring(saved[0]) && PasswordInKeyring(saved[1]));
    // With no password left in the file there is nothing to move, so the button goes away.
    EXPECT_TRUE(move->isHidden());

    Check();
    for (const TAccount& a : window.Engine().FAccounts) EXPECT_FALSE(a.Error) << FieldText(a.ErrorText);
    // Shows that this text does appear in the log after a login; the tests that expect its absence
    // depend on that.
    EXPECT_TRUE(DovecotSawLogin("petr", 0)) << "the server's log names the logins";
}

TEST_F(KeyringApp, ALockedKeyringStopsTheLoginAndTouchesNothing) {
    ASSERT_TRUE(Keyring().Store(QStringLiteral("127.0.0.1"), Dovecot.Port(), QStringLiteral("jana"), Czech));
    // jana's password is in the keyring and petr's in the file, so one pass shows that the lock
    // stops the first account and not the second. The program starts before the lock and has to
    // notice it at check time.
    app::TappDrelvan& window = Start({MakeAccount(Dovecot.Port(), "jana", ""), MakeAccount(Dovecot.Port(), "petr", "tajn\xE9")});
    ASSERT_TRUE(Keyring().Lock());
    const std::size_t logBefore = Dovecot.Log().size();

    Check();
    const TAccount& a = window.Engine().FAccounts[0];
    EXPECT_TRUE(a.Error);
    EXPECT_EQ(FieldText(a.ErrorText), KeyringLockedText);
    EXPECT_FALSE(DovecotSawLogin("jana", logBefore)) << "no login with an empty password";
    EXPECT_FALSE(window.Engine().FAccounts[1].Error) << "the file's password still works";

    // The command-line check says the same and ends with 2.
    {
        TDrelvanEngine engine(std::make_unique<pop3::TVopPOP>());
        engine.FAccountsFile = Program.AccountsFile();
        // The engine borrows the raw pointer; Real belongs to the fixture and outlives this block.
        engine.SetKeyring(Real.get());
        std::ostringstream out, err;
        EXPECT_EQ(RunCheckCommand(engine, false, out, err), CheckExitFailed);
        EXPECT_NE(out.str().find(KeyringLockedText), std::string::npos) << out.str();
    }

    // The dialog says so and, left as it is, writes nothing.
    window.cmPrefs();
    SelectAccount(0, 0);
    QString place;
    testsupport::WhenModalShows([&](QWidget* dialog) {
        place = dialog->findChild<QLabel*>(QStringLiteral("lPasswordPlace"))->text();
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("OK")), Qt::LeftButton);
    });
    QTest::mouseClick(Child<QPushButton>("bEdit"), Qt::LeftButton);
    EXPECT_TRUE(place.contains(QString::fromUtf8(KeyringLockedText))) << place.toStdString();
    EXPECT_FALSE(DovecotSawLogin("jana", logBefore));
    EXPECT_EQ(Keyring().EntryCount(), 1);

    // Lookup can read the secret again only after the unlock.
    ASSERT_TRUE(Keyring().Unlock());
    EXPECT_EQ(Lookup("jana"), Czech) << "the entry is as it was";
    TAccounts saved;
    LoadAccounts(Program.AccountsFile(), saved);
    ASSERT_EQ(saved.size(), 2u);
    // Still empty: pressing OK must not turn jana into an account with its password in the file.
    EXPECT_EQ(FieldText(saved[0].Password), "");
    EXPECT_EQ(FieldText(saved[1].Password), "tajn\xE9");
    // The same window logs in after the unlock, without a restart.
    Check();
    EXPECT_FALSE(window.Engine().FAccounts[0].Error) << FieldText(window.Engine().FAccounts[0].ErrorText);
}

TEST_F(KeyringApp, DeletingAnAccountRemovesItsEntry) {
    ASSERT_TRUE(Keyring().Store(QStringLiteral("127.0.0.1"), Dovecot.Port(), QStringLiteral("jana"), Czech));
    ASSERT_TRUE(Keyring().Store(QStringLiteral("127.0.0.1"), Dovecot.Port(), QStringLiteral("petr"), QStringLiteral("tajné")));
    app::TappDrelvan& window = Start({MakeAccount(Dovecot.Port(), "jana", ""), MakeAccount(Dovecot.Port(), "petr", "")});
    window.cmPrefs();
    SelectAccount(0, 0);
    Program.Dialogs.AnswerMessage(MsgResult::Yes);
    QTest::mouseClick(Child<QPushButton>("bDel"), Qt::LeftButton);
    ASSERT_EQ(window.Engine().FAccounts.size(), 1u);
    EXPECT_TRUE(Lookup("jana").isEmpty());
    // petr's entry differs from the deleted one in the user name alone, so removal has to match
    // the full server, port and user.
    EXPECT_EQ(Lookup("petr"), QStringLiteral("tajné"));
}

} // namespace
