// "Vyzkoušet" in the account dialog against servers on loopback: a scripted one for the
// answers of a plain server, Dovecot for TLS. Nothing a trial finds is stored.
#include "ui/ConfigDlg.h"

#include "engine/ServerTrust.h"
#include "platform/DialogsDouble.h"
#include "platform/PrefStoreDouble.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/FakePop3Server.h"
#include "tests/support/QtTestEnvironment.h"
#include "tests/support/WhenModalShows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

using ui::TwndDrelvan_Config;

namespace {

// Every test below opens and clicks real widgets, so the QApplication has to be registered before
// the first of them runs.
const auto* const kEnvironment = testsupport::AddQtEnvironment<QApplication>(
    "ConfigDlgTrialIntegrationTest", testsupport::TQtDesktop::Offscreen);

// A plain POP3 server with two messages that takes the password "heslo" and no other.
void TwoMessages(testsupport::TFakeSession& s) {
    s.Send("+OK ready\r\n");
    // Ends when ReadLine has no further line to give, so a client that leaves without QUIT ends
    // the session as well.
    while (const std::optional<std::string> line = s.ReadLine()) {
        // The exact password has to be tested before the general PASS branch, which would
        // otherwise refuse it too. rfind with position 0 matches only at the start of the line, so
        // any user name is accepted, while "PASS spatne" falls through to the -ERR answer.
        if (*line == "PASS heslo" || line->rfind("USER ", 0) == 0)
            s.Send("+OK\r\n");
        else if (line->rfind("PASS ", 0) == 0)
            s.Send("-ERR [AUTH] Authentication failed.\r\n");
        else if (*line == "STAT")
            s.Send("+OK 2 320\r\n");
        else if (*line == "QUIT") {
            // QUIT is answered before the return that ends the session.
            s.Send("+OK bye\r\n");
            return;
        } else
            s.Send("-ERR unknown command\r\n");
    }
}

// Runs the dialog through real key presses and clicks. A test calls Open to build and fill a
// dialog, then Try to run a trial and get its outcome text. The stores and the trust outlive each
// dialog, so what one dialog pins is known to the next, and writes add up over the whole test.
class ConfigDlgTrial : public ::testing::Test {
protected:
    // The limit is static, so it outlasts the fixture and the destructor has to put 15 seconds
    // back, also after a test that set its own value. The short limit keeps trials against a
    // server that says nothing quick.
    ConfigDlgTrial() { TwndDrelvan_Config::TrialReplyTimeout = std::chrono::milliseconds(1500); }
    ~ConfigDlgTrial() override {
        TwndDrelvan_Config::TrialReplyTimeout = std::chrono::milliseconds(15000);
        // front() is evaluated only when the expectation fails, that is when the list has an
        // entry, so an empty list is never read.
        EXPECT_TRUE(dialogs.unexpected.empty()) << dialogs.unexpected.front();
    }

    // A missing control is recorded as a failure under its name, and null is returned to the
    // caller.
    template <class T> T* Find(const char* name) {
        T* child = dlg->findChild<T*>(QString::fromLatin1(name));
        if (child == nullptr) ADD_FAILURE() << "no control " << name;
        return child;
    }

    // The dialog on a fresh account, filled in by the keyboard as a user does.
    void Open(std::uint16_t port, const QString& security, const QString& password) {
        engine::TAccount fresh;
        std::memset(&fresh, 0, sizeof fresh);
        fresh.Port = 110;
        // On a second call the new dialog is built before the assignment destroys the old one, so
        // pointers to the old dialog's controls end here.
        dlg = std::make_unique<TwndDrelvan_Config>(nullptr, &trust);
        dlg->LoadAccount(fresh);
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        QTest::keyClicks(Find<QLineEdit>("eServer"), QStringLiteral("127.0.0.1"));
        QTest::keyClicks(Find<QLineEdit>("eAccount"), QStringLiteral("jan"));
        QTest::keyClicks(Find<QLineEdit>("ePwd"), password);
        auto* choice = Find<QComboBox>("cbSecurity");
        choice->setFocus();
        // Home gives a known start, then Down moves one entry at a time. The index test stops at
        // the last entry: with 3 entries, index 2 ends the loop because 2 + 1 is not below 3. A
        // text that is not in the list is then caught by the assertion.
        QTest::keyClick(choice, Qt::Key_Home);
        while (choice->currentText() != security && choice->currentIndex() + 1 < choice->count())
            QTest::keyClick(choice, Qt::Key_Down);
        ASSERT_EQ(choice->currentText(), security);
        // The port is entered after the security choice, so the typed number stands whatever that
        // choice does to the box.
        auto* spin = Find<QSpinBox>("sePort");
        spin->setFocus();
        // Selects the old number so that typing replaces it; otherwise the digits would be added
        // to those already there.
        QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(spin, QString::number(port));
        ASSERT_EQ(spin->value(), port);
    }

    // The click returns only when the trial is over, with events still being handled meanwhile,
    // which is what lets a timer stop it. isHidden is used because a stop may have closed the
    // dialog: isVisible would then be false even for a label that was never hidden itself.
    QString Try() {
        QTest::mouseClick(Find<QPushButton>("bTry"), Qt::LeftButton);
        const QLabel* outcome = Find<QLabel>("lTry");
        EXPECT_FALSE(outcome->isHidden());
        return outcome->text();
    }

    platform::DialogsDouble dialogs;
    platform::ScopedDialogs scope{dialogs};
    platform::TPrefStoreDouble prefs;
    // Owned by trust through the unique_ptr below; this pointer is kept only to look at the
    // writes. It has to be declared before trust, since members are initialised in order of
    // declaration.
    platform::TPrefStoreDouble* certificates = new platform::TPrefStoreDouble;
    engine::TServerTrust trust{prefs, std::unique_ptr<platform::IPrefStore>(certificates)};
    // Declared last so that it is destroyed first, while the trust it points to still exists.
    std::unique_ptr<TwndDrelvan_Config> dlg;
};

} // namespace

TEST_F(ConfigDlgTrial, APlainServerAnswersWithTheCountOrTheReasonAndNothingIsStored) {
    testsupport::TFakePop3Server server(TwoMessages);
    const struct {
        const char* name;
        const char* password;
        QStringList says;
    } cases[] = {
        {"right password", "heslo",
         {QStringLiteral("ve schránce jsou 2 zprávy"), QStringLiteral("není šifrované")}},
        {"wrong password", "spatne",
         {QStringLiteral("Server odmítl přihlášení"),
          QStringLiteral("[AUTH] Authentication failed."),
          QStringLiteral("Zkontrolujte účet a heslo.")}},
    };
    // Both cases use the same server and stores; each gets a new dialog from Open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(server.Port(), QStringLiteral("Bez šifrování"), QString::fromLatin1(c.password));
        const QString text = Try();
        for (const QString& part : c.says)
            EXPECT_TRUE(text.contains(part)) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("spatne"))) << "the password is never shown";
        EXPECT_TRUE(dlg->isVisible()) << "the dialog stays open";
        EXPECT_TRUE(dlg->isEnabled());
        // The trial must not finish the dialog as OK would.
        EXPECT_NE(dlg->result(), QDialog::Accepted);
    }
    // Checked after both cases, so neither the successful nor the refused trial may have written
    // anything.
    EXPECT_TRUE(prefs.Writes.empty()) << "a trial stores nothing";
    EXPECT_TRUE(certificates->Writes.empty());
    const std::vector<std::string> commands = server.Commands();
    // The server must have been sent STAT, so the count in the outcome was really asked for.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "STAT"), commands.end());
}

TEST_F(ConfigDlgTrial, ATrialThatWaitsForASilentServerStopsAtOnceAndTheDialogStaysUsable) {
    // Long enough that only the user's stop can end these trials within the test.
    TwndDrelvan_Config::TrialReplyTimeout = std::chrono::minutes(2);
    testsupport::TFakePop3Server silent([](testsupport::TFakeSession& s) { s.Stall(); });
    testsupport::TUnansweredPort unanswered;
    // Covers two kinds of waiting, for a greeting and for the connection itself. The stop
    // functions look up their button when called, because each case opens a new dialog.
    const struct {
        const char* name;
        std::uint16_t port;
        std::function<void(TwndDrelvan_Config&)> stop;
        bool closes;
    } cases[] = {
        {"Zrušit, no greeting", silent.Port(),
         [this](TwndDrelvan_Config&) { QTest::mouseClick(Find<QPushButton>("Button1"), Qt::LeftButton); },
         true},
        {"Escape, no connection", unanswered.Port(),
         [](TwndDrelvan_Config& d) { QTest::keyClick(&d, Qt::Key_Escape); }, true},
        {"Zastavit, no greeting", silent.Port(),
         [this](TwndDrelvan_Config&) { QTest::mouseClick(Find<QPushButton>("bTry"), Qt::LeftButton); },
         false},
    };
    // Counts only the cases that reach the silent server: 1 after the first, 2 after the third.
    // The unanswered port adds none.
    int greetingsAwaited = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.port, QStringLiteral("Bez šifrování"), QStringLiteral("heslo"));
        bool stopped = false;
        QTimer during;
        // Runs inside Try, from the event loop that turns while the trial waits, so the captured
        // locals are still alive.
        QObject::connect(&during, &QTimer::timeout, [&] {
            auto* button = Find<QPushButton>("bTry");
            // Waits until the button offers to stop, which shows that the trial is under way.
            // After the first stop later ticks do nothing; another click on the same button could
            // start a new trial.
            if (stopped || button->text() != QStringLiteral("Zasta&vit")) return;
            stopped = true;
            // The rest of the dialog is there to use while the trial waits.
            auto* account = Find<QLineEdit>("eAccount");
            // Typed after the "jan" from Open, giving "janek", which shows that the field still
            // takes input.
            QTest::keyClicks(account, QStringLiteral("ek"));
            EXPECT_EQ(account->text(), QStringLiteral("janek"));
            EXPECT_TRUE(Find<QPushButton>("Button1")->isEnabled());
            c.stop(*dlg);
        });
        during.start(20);
        const QString text = Try();
        during.stop();
        // Without this, a trial that ended by itself before the timer acted could go unnoticed.
        EXPECT_TRUE(stopped);
        EXPECT_TRUE(text.contains(QStringLiteral("Zkouška byla zastavena"))) << text.toStdString();
        EXPECT_EQ(dlg->isVisible(), !c.closes);
        // QDialog::Rejected is 0, the same as the result of a dialog not yet finished, so the
        // visibility check above is what tells the cases apart.
        EXPECT_EQ(dlg->result(), c.closes ? QDialog::Rejected : 0);
        EXPECT_EQ(Find<QPushButton>("bTry")->text(), QStringLiteral("&Vyzkoušet"));
        if (c.port == silent.Port()) {
            // The number is the running total for this server, not one per case, so it is raised
            // just before each wait.
            EXPECT_TRUE(silent.WaitForSessions(++greetingsAwaited)) << "the connection was left open";
        }
    }
    EXPECT_TRUE(prefs.Writes.empty());
}

TEST_F(ConfigDlgTrial, ATlsPortTriedWithoutEncryptionSuggestsSslAndSslWorksAfterTrust) {
    std::string why;
    // An assertion, not a skip: where Dovecot cannot be used the test fails and gives the reason.
    ASSERT_TRUE(testsupport::TDovecotServer::Available(&why)) << why;
    testsupport::TDovecotOptions options;
    options.Tls = true;
    testsupport::TDovecotServer dovecot(options);
    dovecot.AddUser("jan", "heslo");
    // One message, so the outcome has the singular "je 1 zpráva", unlike the plural in the first
    // test.
    dovecot.AddMessage("jan", "Subject: one\r\n\r\nbody\r\n");
    dovecot.Start();

    // The TLS port waits for a TLS hello that a plain client never sends.
    Open(dovecot.TlsPort(), QStringLiteral("Bez šifrování"), QStringLiteral("heslo"));
    // With no greeting to come, the fixture's limit of 1.5 seconds ends the wait, and the outcome
    // has to turn that silence into a hint.
    QString text = Try();
    EXPECT_TRUE(text.contains(QStringLiteral("Zkuste Zabezpečení: SSL/TLS"))) << text.toStdString();

    // SSL/TLS reaches the server, whose own certificate is refused and shown.
    Open(dovecot.TlsPort(), QStringLiteral("SSL/TLS"), QStringLiteral("heslo"));
    text = Try();
    EXPECT_TRUE(text.contains(QStringLiteral("Certifikát serveru byl odmítnut"))) << text.toStdString();
    // Fatal, because the click on bTrust below makes sense only while the refusal is on show.
    ASSERT_FALSE(Find<QGroupBox>("gbCertificate")->isHidden());
    EXPECT_TRUE(certificates->Writes.empty()) << "the refusal is shown, not stored";

    // Has to be set up before the click on bTrust: the modal question keeps that click from
    // returning until someone answers it.
    testsupport::WhenModalShows([](QWidget* question) {
        auto* yes = question->findChild<QPushButton*>(QStringLiteral("bYes"));
        ASSERT_NE(yes, nullptr);
        QTest::mouseClick(yes, Qt::LeftButton);
    });
    QTest::mouseClick(Find<QPushButton>("bTrust"), Qt::LeftButton);
    // The pin belongs to host and port together, and is in force while the dialog is still open,
    // without OK.
    EXPECT_EQ(trust.Pinned(QStringLiteral("127.0.0.1"), dovecot.TlsPort()).size(), 1u);
    // The same dialog tries again with nothing retyped, so only the pin has changed since the
    // refusal.
    text = Try();
    EXPECT_TRUE(text.contains(QStringLiteral("ve schránce je 1 zpráva"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Spojení je šifrované."))) << text.toStdString();
    EXPECT_TRUE(Find<QGroupBox>("gbCertificate")->isHidden()) << "the refusal is over";
    // Only prefs has to stay empty here; certificates is not checked again once a certificate has
    // been trusted.
    EXPECT_TRUE(prefs.Writes.empty()) << "no security choice or TLS sighting is stored";
}
