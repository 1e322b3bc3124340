// The account dialog with its security choice and a refused self-signed certificate, as a
// person sees it. With DRELVAN_SCREENSHOT set to a file name the picture is written there
// (run under Xvfb: xvfb-run -a test_ConfigDlgScreenshotGuiTest).
#include "ui/ConfigDlg.h"

#include "engine/Accounts.h"
#include "engine/ServerTrust.h"
#include "platform/PrefStoreDouble.h"
#include "tests/support/QtTestEnvironment.h"
#include "tests/ui/TestCertificate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QPixmap>

#include <cstring>

namespace {

const auto* const kEnvironment =
    testsupport::AddQtEnvironment<QApplication>("ConfigDlgScreenshotGuiTest");

TEST(ConfigDlgScreenshot, TheDialogWithARefusedCertificate) {
    engine::TAccount account;
    std::memset(&account, 0, sizeof account);
    engine::SetFieldText(account.Server, "pop.example.cz");
    engine::SetFieldText(account.UserName, "jan.nov\xE1k@example.cz"); // windows-1250
    engine::SetFieldText(account.Password, "tajneheslo1");
    account.Port = 995;
    account.Interval = 10;
    account.Active = 1;
    engine::SetWordText(account.BlockedSenders[0], "reklama");
    account.BlockedSenders[0].Enabled = 1;

    platform::TPrefStoreDouble prefs;
    engine::TServerTrust trust(prefs, std::make_unique<platform::TPrefStoreDouble>());
    trust.SetSecurity(account, engine::TSecurity::ImplicitTls);
    trust.RecordRefused(account, engine::TCertificateView::FromDer(
                                     testsupport::SelfSignedDer(),
                                     QStringLiteral("Certifikát serveru je podepsaný sám sebou "
                                                    "(vydavatel není důvěryhodný).")));

    ui::TwndDrelvan_Config dialog(nullptr, &trust);
    dialog.LoadAccount(account);
    dialog.adjustSize();
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("cbSecurity"))->currentText(),
              QStringLiteral("SSL/TLS"));
    EXPECT_TRUE(dialog.findChild<QGroupBox*>(QStringLiteral("gbCertificate"))->isVisible());
    const QPixmap picture = dialog.grab();
    ASSERT_FALSE(picture.isNull());
    if (const QByteArray path = qgetenv("DRELVAN_SCREENSHOT"); !path.isEmpty()) {
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(path), "PNG"));
    }
}

} // namespace
