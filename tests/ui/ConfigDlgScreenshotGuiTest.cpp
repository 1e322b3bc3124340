// The account dialog as a person sees it: with a refused self-signed certificate, and a new
// account filled from its address and tried; and the question before a certificate is trusted.
// With DRELVAN_SCREENSHOT (the certificate), DRELVAN_SCREENSHOT_TRIAL (the trial) and
// DRELVAN_SCREENSHOT_TRUST (the question) set to file names the pictures are written there; the
// small screens are tests/ui/screens (QT_QPA_PLATFORM=offscreen:configfile=...).
#include "ui/ConfigDlg.h"

#include "engine/Accounts.h"
#include "engine/Passwords.h"
#include "engine/ServerTrust.h"
#include "platform/KeyringDouble.h"
#include "platform/PrefStoreDouble.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/QtTestEnvironment.h"
#include "tests/ui/TestCertificate.h"
#include "ui/TrustQuestion.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <cstring>

namespace {

// A namespace-scope initialiser, so the environment is registered before main reaches the tests;
// their widgets need a QApplication to exist.
const auto* const kEnvironment =
    testsupport::AddQtEnvironment<QApplication>("ConfigDlgScreenshotGuiTest");

// The null check comes first, so a failed grab fails the test even when no picture is wanted. As a
// fatal assertion in a helper it returns from Save only, and the calling test goes on.
void Save(const QPixmap& picture, const char* variable) {
    ASSERT_FALSE(picture.isNull());
    // An unset variable and one set to nothing both give an empty QByteArray, and then no file is
    // written.
    if (const QByteArray path = qgetenv(variable); !path.isEmpty()) {
        // The format is named outright, so the file name may have any suffix or none.
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(path), "PNG"));
    }
}

TEST(ConfigDlgScreenshot, TheDialogWithARefusedCertificate) {
    engine::TAccount account;
    // Zeroing makes every field that is not set below empty or 0 instead of indeterminate.
    std::memset(&account, 0, sizeof account);
    engine::SetFieldText(account.Server, "pop.example.cz");
    // The text is given as windows-1250 bytes, with \xE1 for á. The escape ends there because k is
    // no hex digit; a letter from a to f or a digit would be taken into it.
    engine::SetFieldText(account.UserName, "jan.nov\xE1k@example.cz"); // windows-1250
    account.Port = 995;
    account.Interval = 10;
    account.Active = 1;
    engine::SetWordText(account.BlockedSenders[0], "reklama");
    account.BlockedSenders[0].Enabled = 1;

    platform::TPrefStoreDouble prefs;
    engine::TServerTrust trust(prefs, std::make_unique<platform::TPrefStoreDouble>());
    // The security choice and the refusal are put in for this account before LoadAccount; the
    // later checks for SSL/TLS and a visible certificate box rest on both.
    trust.SetSecurity(account, engine::TSecurity::ImplicitTls);
    trust.RecordRefused(account, engine::TCertificateView::FromDer(
                                     testsupport::SelfSignedDer(),
                                     QStringLiteral("Certifikát serveru je podepsaný sám sebou "
                                                    "(vydavatel není důvěryhodný).")));

    // As on a desktop with a keyring: the password is kept there.
    platform::TKeyringDouble keyring;
    // The entry name is computed from the account instead of being spelled out, so the test does
    // not fix its format.
    keyring.Entries.emplace_back(engine::KeyringEntry(account), QStringLiteral("tajneheslo1"));

    // The dialog gets plain pointers to trust and keyring. Both are declared before it and so are
    // destroyed after it.
    ui::TwndDrelvan_Config dialog(nullptr, &trust, &keyring);
    dialog.LoadAccount(account);
    dialog.adjustSize();
    dialog.show();
    // Delivers the pending show and layout events, so that the checks and the picture see the
    // dialog laid out.
    QApplication::processEvents();
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("cbSecurity"))->currentText(),
              QStringLiteral("SSL/TLS"));
    // isVisible is true only when the parents are shown too, so this has to come after show.
    EXPECT_TRUE(dialog.findChild<QGroupBox*>(QStringLiteral("gbCertificate"))->isVisible());
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("lPasswordPlace"))->text(),
              QStringLiteral("Heslo je uloženo v klíčence"));
    Save(dialog.grab(), "DRELVAN_SCREENSHOT");
}

TEST(ConfigDlgScreenshot, ANewSeznamAccountFilledFromItsAddressAndTried) {
    testsupport::TFakeTransport server;
    // The scripted STAT answer, 3 messages and 48211 octets, is the source of the "3 zprávy"
    // expected below.
    server.Greeting("+OK Seznam POP3 ready")
        .UserPass("jana.novakova@seznam.cz", "tajneheslo1")
        .Stat(3, 48211)
        .Quit();
    // A static member, shared by all dialogs. The lambda holds server by reference, so server has
    // to live for as long as trials may call it.
    ui::TwndDrelvan_Config::TrialTransport = [&server] { return server.MakeTransport(); };

    engine::TAccount account; // as a new account starts
    std::memset(&account, 0, sizeof account);
    account.Port = engine::DefaultPop3Port;
    account.Interval = 10;
    account.Active = 1;
    platform::TPrefStoreDouble prefs;
    engine::TServerTrust trust(prefs, std::make_unique<platform::TPrefStoreDouble>());
    platform::TKeyringDouble keyring;
    ui::TwndDrelvan_Config dialog(nullptr, &trust, &keyring);
    dialog.LoadAccount(account);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Typed key by key, so the dialog's own reaction to editing fills in the server; LoadAccount
    // was given none.
    QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("eEmail")),
                     QStringLiteral("jana.novakova@seznam.cz"));
    QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("ePwd")), QStringLiteral("tajneheslo1"));
    // The whole trial has to run inside this click: the factory is taken away on the next line and
    // the outcome is read soon after.
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("bTry")), Qt::LeftButton);
    ui::TwndDrelvan_Config::TrialTransport = nullptr;
    QApplication::processEvents();

    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("eServer"))->text(), QStringLiteral("pop3.seznam.cz"));
    EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("lPreset"))->isVisible());
    const QLabel* outcome = dialog.findChild<QLabel*>(QStringLiteral("lTry"));
    EXPECT_TRUE(outcome->isVisible());
    EXPECT_TRUE(outcome->text().contains(QStringLiteral("ve schránce jsou 3 zprávy"))) << outcome->text().toStdString();
    // Where the fields scroll, the outcome is scrolled into view.
    if (const auto* scroll = dialog.findChild<QScrollArea*>(QStringLiteral("ContentScroll"))) {
        // The label's rectangle in viewport coordinates, where 0 is the top visible row. A label
        // 40 high at y 60 has its bottom at 99, which fits a viewport 100 high.
        const QRect shown(outcome->mapTo(scroll->viewport(), QPoint(0, 0)), outcome->size());
        EXPECT_GE(shown.top(), 0);
        EXPECT_LE(shown.bottom(), scroll->viewport()->height());
    }
    Save(dialog.grab(), "DRELVAN_SCREENSHOT_TRIAL");
}

TEST(ConfigDlgScreenshot, TheQuestionBeforeTrustingACertificateWhoseNameLooksLikeAFingerprint) {
    const engine::TCertificateView certificate = engine::TCertificateView::FromDer(
        testsupport::LookalikeDer(), QStringLiteral("Certifikát serveru je podepsaný sám sebou."));
    // Opened with show, not exec, so control comes straight back and the test can examine and grab
    // the window.
    ui::TTrustQuestion question(nullptr, QStringLiteral("pop.example.cz"), 995, certificate);
    question.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&question));
    // Checks that the warning label exists at all; findChild gives null when there is no child of
    // that name.
    EXPECT_NE(question.findChild<QLabel*>(QStringLiteral("lSubjectWarning")), nullptr);
    Save(question.grab(), "DRELVAN_SCREENSHOT_TRUST");
}

} // namespace
