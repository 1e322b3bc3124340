// The status window as a person sees it, filled by a header load from a real Dovecot mailbox:
// Czech subjects in UTF-8 and in windows-1250, an attachment, a blocked message, an account
// with a wrong password and one left unchecked. With DRELVAN_SCREENSHOT set to a file name the
// picture is written there (run as root under Xvfb: xvfb-run -a -s "-screen 0 1280x1024x24"
// test_ResultDlgScreenshotIntegrationTest).
#include "ui/ResultDlg.h"

#include "engine/Accounts.h"
#include "engine/Engine.h"
#include "engine/Settings.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QPixmap>
#include <QTreeWidget>

#include <set>
#include <string>
#include <vector>

namespace {

const auto* const kEnvironment =
    testsupport::AddQtEnvironment<QApplication>("ResultDlgScreenshotIntegrationTest");

// `bytes` of made-up file content in base64, 76 characters a line, as mailers send attachments.
std::string Base64Lines(int bytes) {
    QByteArray content(bytes, '\0');
    for (int i = 0; i < bytes; ++i) content[i] = char((i * 7919 + i / 13) & 0xFF);
    const QByteArray encoded = content.toBase64();
    std::string lines;
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        lines += encoded.mid(at, 76).toStdString() + "\r\n";
    return lines;
}

// `count` lines of filler text, so that the sizes in the window look like real mail.
std::string Lines(const std::string& line, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += line + "\r\n";
    return text;
}

const std::vector<std::string> kMails = {
    "From: =?UTF-8?Q?Jana_Dvo=C5=99=C3=A1kov=C3=A1?= <jana.dvorakova@example.cz>\r\n"
    "To: petr@example.cz\r\n"
    "Subject: =?UTF-8?Q?Podklady_k_=C3=BAter=C3=BDn=C3=AD_sch=C5=AFzce?=\r\n"
    "Date: Tue, 15 Dec 2026 09:41:07 +0100\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"==sep==\"\r\n"
    "\r\n"
    "--==sep==\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Dobr=C3=BD den, pos=C3=ADl=C3=A1m podklady.\r\n"
    "--==sep==\r\n"
    "Content-Type: application/pdf; name=\"podklady.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"podklady.pdf\"\r\n"
    "\r\n" +
        Base64Lines(34900) + "--==sep==--\r\n",
    "From: =?windows-1250?Q?Petr_Nov=E1k?= <petr.novak@example.cz>\r\n"
    "To: petr@example.cz\r\n"
    "Subject: =?windows-1250?Q?P=F8=EDprava_z=E1jezdu_do_=C8esk=E9ho_Krumlova?=\r\n"
    "Date: Tue, 15 Dec 2026 10:02:44 +0100\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=windows-1250\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n" +
        Lines("Odjezd v sobotu v 7:00 od n\xE1" "dra\xBE\xED, n\xE1vrat v ned\xECli ve\xE8" "er.", 47),
    // Raw 8-bit windows-1250 in the header, as older mailers still send it.
    "From: \xDA\xE8t\xE1rna <uctarna@firma.example>\r\n"
    "To: petr@example.cz\r\n"
    "Subject: Faktura za \xF8\xEDjen\r\n"
    "Date: Tue, 15 Dec 2026 11:15:00 +0100\r\n"
    "\r\n"
    "Viz p\xF8\xEDloha.\r\n",
    "From: =?UTF-8?Q?V=C3=BDhra?= <vyhra@spam.example>\r\n"
    "To: petr@example.cz\r\n"
    "Subject: =?UTF-8?Q?Vyhr=C3=A1l_jste_iPhone!!!?=\r\n"
    "Date: Tue, 15 Dec 2026 03:12:59 +0100\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/html; charset=UTF-8\r\n"
    "\r\n" +
        Lines("<p style=\"color:red;font-size:20px\"><b>Gratulujeme!</b> Klikněte zde a vyzvedněte "
              "si výhru.</p>",
              156),
};

engine::TAccount Account(const std::string& user, std::uint16_t port, bool active) {
    engine::TAccount a{};
    engine::SetFieldText(a.Server, "127.0.0.1");
    engine::SetFieldText(a.UserName, user);
    engine::SetFieldText(a.Password, "pw");
    a.Port = port;
    a.Active = active;
    a.Interval = 10;
    return a;
}

} // namespace

TEST(ResultDlgScreenshot, FilledFromAMailbox) {
    std::string why;
    ASSERT_TRUE(testsupport::TDovecotServer::Available(&why)) << why;
    testsupport::TDovecotServer dovecot;
    dovecot.AddUser("petr", "pw");
    dovecot.AddUser("jana", "jine-heslo"); // the account below logs in with a wrong password
    dovecot.AddUser("archiv", "pw");
    for (const std::string& mail : kMails) dovecot.AddMessage("petr", mail);
    dovecot.Start();

    engine::TDrelvanEngine engine;
    engine.FAccounts = {Account("petr", dovecot.Port(), true), Account("jana", dovecot.Port(), true),
                        Account("archiv", dovecot.Port(), false)};
    engine::SetWordText(engine.FAccounts[0].BlockedSenders[0], "spam.example");
    engine.FAccounts[0].BlockedSenders[0].Enabled = 1;
    engine::Settings = engine::TSettings{};
    engine::Settings.ShowDetails = true;
    engine::Settings.ShowBlocked = true;
    engine::Settings.ExpandTree = true;

    ASSERT_TRUE(engine.LoadHeaders()) << dovecot.Log();
    ASSERT_EQ(engine.FMsgHeaders.size(), kMails.size()) << dovecot.Log();
    std::set<std::string> uids;
    for (const engine::TMsgHeader& h : engine.FMsgHeaders) uids.insert(h.UID);
    EXPECT_EQ(uids.size(), kMails.size()) << "every message has a UID of its own";
    EXPECT_FALSE(uids.contains(""));

    ui::TwndDrelvan_Result window(engine);
    window.FillTree();
    QTreeWidget* tree = window.ResultTree();
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 4);
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(1), "Podklady k úterýní schůzce");
    EXPECT_EQ(tree->topLevelItem(0)->child(1)->text(1), "Příprava zájezdu do Českého Krumlova");
    EXPECT_EQ(tree->topLevelItem(0)->child(2)->text(1), "Faktura za říjen");
    tree->setCurrentItem(tree->topLevelItem(0)->child(1));
    window.resize(960, 400);
    window.show();
    QApplication::processEvents();
    const QPixmap picture = window.grab();
    ASSERT_FALSE(picture.isNull());
    if (const QByteArray path = qgetenv("DRELVAN_SCREENSHOT"); !path.isEmpty()) {
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(path), "PNG"));
    }
    engine::Settings = engine::TSettings{};
}
