// A session without a desktop keyring: passwords stay in the file, and an account whose
// password lives in a keyring is not tried.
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
#include <QTest>

#include <cstring>
#include <sstream>

using namespace engine;

namespace {

const testsupport::TIsolatedHome IsolatedHome{true};
const auto* const QtEnvironment = testsupport::AddQtEnvironment<QApplication>(
    "test_PasswordNoKeyringIntegrationTest", testsupport::TQtDesktop::Isolated);

// Types text as key presses that carry it (QTest's key clicks know ASCII only).
void TypeText(QWidget* widget, const QString& text) {
    // Key presses are enough here, as QLineEdit inserts text on the press and ignores the key code
    // 0.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
    }
}

// Follows one program through a session whose bus has no keyring service: first an account that
// needs the keyring, in the window and on the command line, then a new account whose password has
// to fall back to the file.
TEST(NoKeyring, PasswordsStayInTheFileAndAKeyringAccountIsNotTried) {
    std::string why;
    if (!testsupport::TDovecotServer::Available(&why)) GTEST_SKIP() << why;
    // Starts the private bus without a keyring on it. It has to come before the first
    // CreateSecretServiceKeyring(), because GLib keeps the session bus it finds first for the
    // whole process.
    testsupport::TPrivateKeyring bus(false);
    ASSERT_TRUE(bus.Running()) << bus.Failure().toStdString();
    testsupport::TDovecotServer dovecot;
    dovecot.AddUser("jana", "kůň");
    dovecot.Start();
    testsupport::TQuietMain program;
    TAccount keyringAccount;
    // Password stays empty after this, which is how the file marks an account whose password is in
    // a keyring.
    std::memset(&keyringAccount, 0, sizeof keyringAccount);
    SetFieldText(keyringAccount.Server, "127.0.0.1");
    SetFieldText(keyringAccount.UserName, "jana");
    keyringAccount.Port = dovecot.Port();
    keyringAccount.Active = 1;
    SaveAccounts(program.AccountsFile(), {keyringAccount});

    app::TMainOptions options = program.Options();
    // Replaces the fake transport from Options(), so that a login, if one were tried, would reach
    // Dovecot and its log.
    options.POP = std::make_unique<pop3::TVopPOP>();
    options.Keyring = platform::CreateSecretServiceKeyring();
    app::TappDrelvan window(std::move(options));
    window.FormCreate();
    window.Engine().FTicks = 0;
    window.Engine().CheckMailboxes();
    EXPECT_TRUE(window.Engine().FAccounts[0].Error);
    EXPECT_EQ(FieldText(window.Engine().FAccounts[0].ErrorText), NoKeyringText);
    // The whole log is searched, since nothing in this test should have logged in before.
    EXPECT_EQ(dovecot.Log().find("user=<jana>"), std::string::npos) << "no login with an empty password";
    {
        // A separate engine on the same accounts file must reach the same verdict as the window:
        // the reason in its output and the exit code for failure.
        TDrelvanEngine engine(std::make_unique<pop3::TVopPOP>());
        engine.FAccountsFile = program.AccountsFile();
        const std::unique_ptr<platform::IKeyring> keyring = platform::CreateSecretServiceKeyring();
        engine.SetKeyring(keyring.get());
        std::ostringstream out, err;
        EXPECT_EQ(RunCheckCommand(engine, false, out, err), CheckExitFailed);
        EXPECT_NE(out.str().find(NoKeyringText), std::string::npos) << out.str();
    }

    // A new account's password goes to the file, and the dialog says so.
    window.cmPrefs();
    window.EnsureWindow();
    QString place;
    // Runs while the click on bAdd below is still waiting for the dialog, so it must be registered
    // first.
    testsupport::WhenModalShows([&](QWidget* dialog) {
        place = dialog->findChild<QLabel*>(QStringLiteral("lPasswordPlace"))->text();
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("eServer")), QStringLiteral("127.0.0.1"));
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("eAccount")), QStringLiteral("petr"));
        // The server and user name are plain ASCII and can go through keyClicks; "é" cannot. The
        // port is left as the dialog offers it, as no check follows.
        TypeText(dialog->findChild<QLineEdit*>(QStringLiteral("ePwd")), QStringLiteral("tajné"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("OK")), Qt::LeftButton);
    });
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("bAdd")), Qt::LeftButton);
    EXPECT_TRUE(place.startsWith(QStringLiteral("Heslo je uloženo v souboru Drelvanu"))) << place.toStdString();
    TAccounts saved;
    LoadAccounts(program.AccountsFile(), saved);
    ASSERT_EQ(saved.size(), 2u);
    // Entry 0 is still the keyring account and the new one comes after it. "é" is stored as the
    // single Windows-1250 byte \xE9, where UTF-8 would give \xC3\xA9.
    EXPECT_EQ(FieldText(saved[1].Password), "tajn\xE9");
}

} // namespace
