// The status window as a person sees it, filled by a header load from a POP3 server: Czech
// subjects in UTF-8 and in windows-1250, an attachment, a blocked message, a failing account.
// With DRELVAN_SCREENSHOT set to a file name the picture is written there (run under Xvfb:
// xvfb-run test_ResultDlgScreenshotGuiTest).
#include "ui/ResultDlg.h"

#include "app/Accounts.h"
#include "app/Engine.h"
#include "app/Settings.h"
#include "tests/support/FakePop3Server.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QTreeWidget>

#include <string>
#include <vector>

namespace {

const auto* const kEnvironment =
    testsupport::AddQtEnvironment<QApplication>("ResultDlgScreenshotGuiTest");

struct TMail {
    std::string header;
    int size;
};

const std::vector<TMail> kMails = {
    {"From: =?UTF-8?Q?Jana_Dvo=C5=99=C3=A1kov=C3=A1?= <jana.dvorakova@example.cz>\r\n"
     "Subject: =?UTF-8?Q?Podklady_k_=C3=BAter=C3=BDn=C3=AD_sch=C5=AFzce?=\r\n"
     "Date: Tue, 15 Dec 2026 09:41:07 +0100\r\n"
     "Content-Type: multipart/mixed; boundary=\"==sep==\"\r\n",
     48213},
    {"From: =?windows-1250?Q?Petr_Nov=E1k?= <petr.novak@example.cz>\r\n"
     "Subject: =?windows-1250?Q?P=F8=EDprava_z=E1jezdu_do_=C8esk=E9ho_Krumlova?=\r\n"
     "Date: Tue, 15 Dec 2026 10:02:44 +0100\r\n"
     "Content-Type: text/plain; charset=windows-1250\r\n",
     3120},
    // Raw 8-bit windows-1250 in the header, as older mailers still send it.
    {"From: \xDA\xE8t\xE1rna <uctarna@firma.example>\r\n"
     "Subject: Faktura za \xF8\xEDjen\r\n"
     "Date: Tue, 15 Dec 2026 11:15:00 +0100\r\n",
     52},
    {"From: =?UTF-8?Q?V=C3=BDhra?= <vyhra@spam.example>\r\n"
     "Subject: =?UTF-8?Q?Vyhr=C3=A1l_jste_iPhone!!!?=\r\n"
     "Date: Tue, 15 Dec 2026 03:12:59 +0100\r\n",
     15870},
};

// Answers the commands of a header load for user "petr"; any other user is refused.
void Serve(testsupport::TFakeSession& s) {
    s.Send("+OK ready\r\n");
    bool known = false;
    while (const auto line = s.ReadLine()) {
        const std::string& cmd = *line;
        if (cmd.starts_with("USER ")) {
            known = cmd == "USER petr";
            s.Send("+OK\r\n");
        } else if (cmd.starts_with("PASS ")) {
            s.Send(known ? "+OK\r\n" : "-ERR [AUTH] Authentication failed.\r\n");
        } else if (cmd == "STAT") {
            s.Send("+OK " + std::to_string(kMails.size()) + " 67255\r\n");
        } else if (cmd == "LAST") {
            s.Send("+OK 0\r\n");
        } else if (cmd.starts_with("LIST ")) {
            const int n = std::stoi(cmd.substr(5));
            s.Send("+OK " + std::to_string(n) + " " + std::to_string(kMails[n - 1].size) + "\r\n");
        } else if (cmd.starts_with("TOP ")) {
            const int n = std::stoi(cmd.substr(4));
            s.Send("+OK\r\n" + kMails[n - 1].header + "\r\n.\r\n");
        } else if (cmd == "UIDL") {
            std::string list = "+OK\r\n";
            for (std::size_t i = 0; i < kMails.size(); ++i)
                list += std::to_string(i + 1) + " uid-" + std::to_string(i + 1) + "\r\n";
            s.Send(list + ".\r\n");
        } else if (cmd == "QUIT") {
            s.Send("+OK\r\n");
            return;
        } else {
            s.Send("-ERR unknown command\r\n");
        }
    }
}

app::TAccount Account(const std::string& user, std::uint16_t port, bool active) {
    app::TAccount a{};
    app::SetFieldText(a.Server, "127.0.0.1");
    app::SetFieldText(a.UserName, user);
    app::SetFieldText(a.Password, "pw");
    a.Port = port;
    a.Active = active;
    a.Interval = 10;
    return a;
}

} // namespace

TEST(ResultDlgScreenshot, FilledFromAMailbox) {
    testsupport::TFakePop3Server server(Serve);
    app::TDrelvanEngine engine;
    engine.FAccounts = {Account("petr", server.Port(), true), Account("jana", server.Port(), true),
                        Account("archiv", server.Port(), false)};
    app::SetWordText(engine.FAccounts[0].BlockedSenders[0], "spam.example");
    engine.FAccounts[0].BlockedSenders[0].Enabled = 1;
    app::Settings = app::TSettings{};
    app::Settings.ShowDetails = true;
    app::Settings.ShowBlocked = true;
    app::Settings.ExpandTree = true;

    ASSERT_TRUE(engine.LoadHeaders());
    ASSERT_EQ(engine.FMsgHeaders.size(), kMails.size());
    EXPECT_EQ(engine.FMsgHeaders[3].UID, "uid-4");

    ui::TwndDrelvan_Result window(engine);
    window.FillTree();
    QTreeWidget* tree = window.ResultTree();
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 4);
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
    app::Settings = app::TSettings{};
}
