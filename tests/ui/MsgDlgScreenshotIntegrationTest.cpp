// The message window as a person sees it, over a real message with a Czech subject and an
// attachment. With DRELVAN_SCREENSHOT set to a file name the picture is written there
// (run under Xvfb: xvfb-run test_MsgDlgScreenshotGuiTest), and with
// DRELVAN_SCREENSHOT_SOURCE the source page.
#include "ui/MsgDlg.h"

#include "app/Accounts.h"
#include "app/Engine.h"
#include "tests/support/FakePop3Server.h"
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
    testsupport::AddQtEnvironment<QApplication>("MsgDlgScreenshotGuiTest");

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
    "--==sep==--\r\n";

std::string Retr(const std::string& source) {
    std::string wire = "+OK\r\n";
    std::size_t start = 0;
    while (start < source.size()) {
        const std::size_t end = source.find("\r\n", start);
        const std::string line = source.substr(start, end - start);
        wire += (line.starts_with(".") ? "." : "") + line + "\r\n";
        start = end + 2;
    }
    return wire + ".\r\n";
}

} // namespace

TEST(MsgDlgScreenshot, MessageWithCzechSubjectAndAttachment) {
    testsupport::TFakePop3Server server([](testsupport::TFakeSession& s) {
        s.Send("+OK ready\r\n");
        s.Expect("USER petr");
        s.Send("+OK\r\n");
        s.Expect("PASS pw");
        s.Send("+OK\r\n");
        s.Expect("STAT");
        s.Send("+OK 1 " + std::to_string(kMessage.size()) + "\r\n");
        s.Expect("LAST");
        s.Send("+OK 0\r\n");
        s.Expect("LIST 1");
        s.Send("+OK 1 " + std::to_string(kMessage.size()) + "\r\n");
        s.Expect("RETR 1");
        s.Send(Retr(kMessage));
        s.Expect("QUIT");
        s.Send("+OK\r\n");
    });
    app::TDrelvanEngine engine;
    app::TAccount account{};
    app::SetFieldText(account.UserName, "petr");
    app::SetFieldText(account.Password, "pw");
    account.Port = server.Port();
    app::SetFieldText(account.Server, "127.0.0.1");
    engine.FAccounts = {account};

    ui::TwndDrelvan_Msg window(engine);
    ASSERT_TRUE(window.LoadMessage());
    auto* list = window.findChild<QListWidget*>(QStringLiteral("List"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    list->setCurrentRow(0);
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
