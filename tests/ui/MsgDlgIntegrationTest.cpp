// The message window against a real POP3 server: a header load, the window over it, a
// deletion by another client meanwhile, and a deletion from the window.
#include "ui/MsgDlg.h"

#include "engine/Accounts.h"
#include "engine/Engine.h"
#include "platform/DialogsDouble.h"
#include "pop3/VopPOP3.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/QtTestEnvironment.h"
#include "tests/support/WhenModalShows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <chrono>
#include <string>
#include <thread>

using platform::MsgResult;
using testsupport::WhenModalShows;

namespace {

const auto* const kEnvironment = testsupport::AddQtEnvironment<QApplication>(
    "MsgDlgIntegrationTest", testsupport::TQtDesktop::Offscreen);

const std::string kFirst = "From: bob@example.cz\r\nSubject: Jedna\r\n\r\nPrvni.\r\n";
const std::string kCzech =
    "From: =?UTF-8?Q?Jan_Nov=C3=A1k?= <jan@example.cz>\r\n"
    "To: alice@example.cz\r\n"
    "Subject: =?UTF-8?Q?=C5=BDlu=C5=A5ou=C4=8Dk=C3=BD_k=C5=AF=C5=88?=\r\n" // Žluťoučký kůň
    "Date: Tue, 15 Dec 2026 09:00:00 +0100\r\n"
    "Content-Type: multipart/mixed; boundary=\"sep\"\r\n"
    "\r\n"
    "--sep\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "\r\n"
    "Text zpr\xC3\xA1vy.\r\n"
    "--sep\r\n"
    "Content-Type: text/plain; name=\"poznamka.txt\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "UMWZw61sb2hhIHogRHJlbHZhbnUuCg==\r\n"
    "--sep--\r\n";

QString Field(QWidget* window, const char* name) {
    auto* edit = window->findChild<QLineEdit*>(QString::fromLatin1(name));
    return edit == nullptr ? QStringLiteral("<none>") : edit->text();
}

// Deletes message n through a connection of its own, as another mail program would.
void DeleteElsewhere(const testsupport::TDovecotServer& dovecot, std::uint16_t n) {
    pop3::TVopPOP other;
    other.Host = "127.0.0.1";
    other.Port = std::to_string(dovecot.Port());
    other.UserId = "alice";
    other.UserPasswd = "secret";
    other.Connect();
    ASSERT_TRUE(other.Connected);
    ASSERT_TRUE(other.Login());
    other.DeleteMsg(n);
    other.Quit();
}

// Dovecot expunges at QUIT, after the client has gone: waits until the mailbox holds
// `count` messages, or a few seconds have passed.
bool MailboxHolds(const testsupport::TDovecotServer& dovecot, std::size_t count) {
    const QDeadlineTimer deadline(5000);
    while (dovecot.MailboxFiles("alice").size() != count) {
        if (deadline.hasExpired()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TEST(MsgDlgIntegration, ShowsTheMessageAndDeletesOnlyWhatTheUserOpened) {
    std::string why;
    ASSERT_TRUE(testsupport::TDovecotServer::Available(&why)) << why;
    testsupport::TDovecotServer dovecot;
    dovecot.AddUser("alice", "secret");
    dovecot.AddMessage("alice", kFirst);
    dovecot.AddMessage("alice", kCzech);
    dovecot.Start();

    platform::DialogsDouble dialogs;
    platform::ScopedDialogs scope(dialogs);
    engine::TDrelvanEngine engine;
    engine::TAccount account{};
    engine::SetFieldText(account.Server, "127.0.0.1");
    engine::SetFieldText(account.UserName, "alice");
    engine::SetFieldText(account.Password, "secret");
    account.Active = 1;
    account.Interval = 5;
    account.Port = dovecot.Port();
    engine.FAccounts = {account};
    engine.cmCheck();
    ASSERT_TRUE(engine.LoadHeaders());
    ASSERT_EQ(engine.FMsgHeaders.size(), 2u);

    // The second message shown; meanwhile another program deletes the first, so number 2
    // no longer exists: the deletion from the window finds the message by its id at number 1,
    // proves it, and deletes exactly that one.
    WhenModalShows([&](QWidget* window) {
        EXPECT_EQ(Field(window, "eSubject"), "Žluťoučký kůň");
        EXPECT_EQ(Field(window, "eFrom"), "Jan Novák <jan@example.cz>");
        auto* list = window->findChild<QListWidget*>(QStringLiteral("List"));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 1);
        list->setCurrentRow(0);
        EXPECT_EQ(Field(window, "eAS"), "22 B");
        DeleteElsewhere(dovecot, 1);
        ASSERT_TRUE(MailboxHolds(dovecot, 1));
        dialogs.AnswerMessage(MsgResult::Yes);
        window->findChild<QPushButton*>(QStringLiteral("LbButton1"))->click();
    });
    EXPECT_TRUE(ui::ShowMessageWindow(engine, 0, 1));
    ASSERT_EQ(dialogs.calls.size(), 1u) << "no warning";
    EXPECT_TRUE(MailboxHolds(dovecot, 0));

    // The first message, deleted elsewhere, opens no window: the user is told it changed.
    dialogs.AnswerMessage(MsgResult::Ok);
    EXPECT_TRUE(ui::ShowMessageWindow(engine, 0, 0));
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[1].text, ui::kMessageChangedText);
    EXPECT_TRUE(dialogs.unexpected.empty()) << dialogs.unexpected.front();
}
