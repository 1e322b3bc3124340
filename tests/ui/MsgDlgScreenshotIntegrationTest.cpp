// The message window as a person sees it, over a message with a Czech subject and an
// attachment read from a real Dovecot mailbox. With DRELVAN_SCREENSHOT set to a file name the
// picture is written there (run as root under Xvfb: xvfb-run -a -s "-screen 0 1280x1024x24"
// test_MsgDlgScreenshotIntegrationTest), and with DRELVAN_SCREENSHOT_SOURCE the source page.
#include "ui/MsgDlg.h"

#include "engine/Accounts.h"
#include "engine/Engine.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QTabWidget>

#include <string>

namespace {

const auto* const kEnvironment =
    testsupport::AddQtEnvironment<QApplication>("MsgDlgScreenshotIntegrationTest");

const std::string kMessage =
    "Return-Path: <jana.dvorakova@example.cz>\r\n"
    "From: =?UTF-8?Q?Jana_Dvo=C5=99=C3=A1kov=C3=A1?= <jana.dvorakova@example.cz>\r\n"
    "To: =?UTF-8?Q?Petr_Svoboda?= <petr@example.cz>\r\n"
    "Subject: =?UTF-8?Q?Podklady_k_=C3=BAter=C3=BDn=C3=AD_sch=C5=AFzce?=\r\n"
    "Date: Tue, 15 Dec 2026 09:41:07 +0100\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"==sep==\"\r\n"
    "\r\n"
    "--==sep==\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Dobr=C3=BD den,\r\n"
    "\r\n"
    "pos=C3=ADl=C3=A1m podklady k =C3=BAter=C3=BDn=C3=AD sch=C5=AFzce. Rozpo=C4=8Det je =\r\n"
    "v p=C5=99=C3=ADloze, pros=C3=ADm o kontrolu do p=C3=A1tku.\r\n"
    "\r\n"
    "S pozdravem\r\n"
    "Jana Dvo=C5=99=C3=A1kov=C3=A1\r\n"
    "--==sep==\r\n"
    "Content-Type: text/csv; name=\"rozpocet.csv\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"rozpocet.csv\"\r\n"
    "\r\n"
    "UG9sb8W+a2E7xI3DoXN0a2EKU8OhbDsxMjAwMApPYsSNZXJzdHZlbsOtOzQ1MDAK\r\n"
    "--==sep==\r\n"
    "Content-Type: application/pdf; name=\"rozpocet-oddeleni-2027-navrh-po-pripominkach.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment;\r\n"
    " filename=\"rozpocet-oddeleni-2027-navrh-po-pripominkach.pdf\"\r\n"
    "\r\n"
    "JVBERi0xLjQKJcOkw7zDtsOfCjEgMCBvYmoKPDwvVHlwZS9DYXRhbG9nPj4KZW5kb2JqCg==\r\n"
    "--==sep==--\r\n";

} // namespace

TEST(MsgDlgScreenshot, MessageWithCzechSubjectAndAttachment) {
    std::string why;
    ASSERT_TRUE(testsupport::TDovecotServer::Available(&why)) << why;
    testsupport::TDovecotServer dovecot;
    dovecot.AddUser("petr", "pw");
    dovecot.AddMessage("petr", kMessage);
    dovecot.Start();

    engine::TDrelvanEngine engine;
    engine::TAccount account{};
    engine::SetFieldText(account.UserName, "petr");
    engine::SetFieldText(account.Password, "pw");
    account.Port = dovecot.Port();
    engine::SetFieldText(account.Server, "127.0.0.1");
    account.Active = 1;
    engine.FAccounts = {account};
    // The message is opened from the header list, which proves it on the server.
    ASSERT_TRUE(engine.LoadHeaders());

    ui::TwndDrelvan_Msg window(engine);
    ASSERT_EQ(window.LoadMessage(), engine::TFetchResult::Fetched) << dovecot.Log();
    auto* list = window.findChild<QListWidget*>(QStringLiteral("List"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    list->setCurrentRow(1); // the long name: cut in the list, its type in words below
    window.resize(640, 560);
    window.show();
    QApplication::processEvents();
    const QPixmap picture = window.grab();
    ASSERT_FALSE(picture.isNull());
    if (const QByteArray path = qgetenv("DRELVAN_SCREENSHOT"); !path.isEmpty()) {
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(path), "PNG"));
    }
    // The source page, with its line numbers.
    auto* pages = window.findChild<QTabWidget*>(QStringLiteral("pc"));
    ASSERT_NE(pages, nullptr);
    pages->setCurrentIndex(1);
    QApplication::processEvents();
    const QPixmap source = window.grab();
    ASSERT_FALSE(source.isNull());
    if (const QByteArray path = qgetenv("DRELVAN_SCREENSHOT_SOURCE"); !path.isEmpty()) {
        EXPECT_TRUE(source.save(QString::fromLocal8Bit(path), "PNG"));
    }
}
