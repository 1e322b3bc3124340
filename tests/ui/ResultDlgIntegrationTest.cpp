// Deleting from the status window against a real POP3 server whose mailbox another client
// changed after the header load: the wrong message must never go.
#include "ui/ResultDlg.h"

#include "engine/Engine.h"
#include "engine/Settings.h"
#include "platform/DialogsDouble.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTreeWidget>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace engine;
using platform::DialogsDouble;
using platform::MsgResult;

namespace {

// Loads headers from a live Dovecot mailbox, lets a second POP3 session remove a message while the
// status window still shows it, then deletes three marked rows through the window. POP3 numbers
// messages anew in each session, so the numbers from the first load no longer fit and only the
// UIDs still tell the messages apart. The outcome is checked in the mailbox files, in the engine's
// reloaded headers and in the tree.
const auto* const kEnvironment = testsupport::AddQtEnvironment<QApplication>(
    "ResultDlgIntegrationTest", testsupport::TQtDesktop::Offscreen);

std::string Message(const std::string& subject) {
    return "From: jana@example.cz\r\nSubject: " + subject +
           "\r\nDate: Tue, 2 Jan 2024 09:30:00 +0100\r\n\r\nBody of " + subject + ".\r\n";
}

// Keeps the order of the engine's list, so comparing the result also checks the order of the
// messages.
std::vector<std::string> Subjects(const TDrelvanEngine& engine) {
    std::vector<std::string> out;
    for (const TMsgHeader& h : engine.FMsgHeaders) out.push_back(h.Subject);
    return out;
}

// Searches column 1 recursively, because the message rows sit below their account's row. Exactly
// one match is demanded, so the subjects in the mailbox must differ. A failed ASSERT leaves only
// this helper; the calling test runs on.
void Mark(ui::TwndDrelvan_Result& window, const QString& subject) {
    const auto found = window.ResultTree()->findItems(subject, Qt::MatchExactly | Qt::MatchRecursive, 1);
    ASSERT_EQ(found.size(), 1) << subject.toStdString();
    found[0]->setCheckState(0, Qt::Checked);
}

// Polls for at most five seconds, then counts once more, so the result rests on the files and not
// on the timer. It compares only the number of files; which messages are left has to be checked
// separately.
bool MailboxHolds(const testsupport::TDovecotServer& dovecot, std::size_t count) {
    QDeadlineTimer deadline(5000);
    while (dovecot.MailboxFiles("alice").size() != count && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return dovecot.MailboxFiles("alice").size() == count;
}

} // namespace

TEST(ResultDlgIntegration, MailboxChangedByAnotherClientDeletesExactlyTheMarkedAndNamesTheGone) {
    std::string why;
    ASSERT_TRUE(testsupport::TDovecotServer::Available(&why)) << why;
    testsupport::TDovecotServer dovecot;
    dovecot.AddUser("alice", "secret");
    for (const char* subject : {"One", "Two", "Three", "Four"})
        dovecot.AddMessage("alice", Message(subject));
    dovecot.Start();

    TDrelvanEngine engine;
    TAccount a{};
    SetFieldText(a.Server, "127.0.0.1");
    SetFieldText(a.UserName, "alice");
    SetFieldText(a.Password, "secret");
    a.Active = 1;
    a.Interval = 5;
    a.Port = dovecot.Port();
    engine.FAccounts.push_back(a);
    Settings = TSettings{};
    Settings.ShowDetails = true;
    Settings.ExpandTree = true;

    ASSERT_TRUE(engine.LoadHeaders());
    // The order matters: the other client deletes by number, and "One" has to be number 1 for
    // that.
    ASSERT_EQ(Subjects(engine), (std::vector<std::string>{"One", "Two", "Three", "Four"}))
        << dovecot.Log();
    for (const TMsgHeader& h : engine.FMsgHeaders) EXPECT_FALSE(h.UID.empty());

    ui::TwndDrelvan_Result window(engine);
    window.FillTree();

    // Another client deletes "One": "Two" is now number 1, and number 4 no longer exists.
    {
        pop3::TVopPOP other;
        other.Host = "127.0.0.1";
        other.Port = std::to_string(dovecot.Port());
        other.UserId = "alice";
        other.UserPasswd = "secret";
        other.Connect();
        ASSERT_FALSE(other.Failed);
        ASSERT_TRUE(other.Login());
        // DELE only marks the message; the server removes it after QUIT, so both calls are needed.
        other.DeleteMsg(1);
        other.Quit();
    }
    // QUIT is not answered before the socket closes: wait for the server to expunge.
    ASSERT_TRUE(MailboxHolds(dovecot, 3));

    DialogsDouble dialogs;
    const platform::ScopedDialogs useDialogs(dialogs);
    Mark(window, QStringLiteral("One"));  // gone
    Mark(window, QStringLiteral("Two"));  // number 1 now
    Mark(window, QStringLiteral("Four")); // number 3 now; number 4 no longer exists
    // Answers are queued before the click and used in this order. The third belongs to the warning
    // about the missing message, checked below as calls[2].
    dialogs.AnswerMessage(MsgResult::Yes);
    dialogs.AnswerMessage(MsgResult::No);
    dialogs.AnswerMessage(MsgResult::Ok);
    window.XiButton1Click();

    EXPECT_TRUE(dialogs.unexpected.empty());
    ASSERT_EQ(dialogs.calls.size(), 3u) << "the warning shows once";
    EXPECT_EQ(dialogs.calls[2].text, QStringLiteral("1 zpráva už na serveru není:\nalice@127.0.0.1: „One“"));
    // Three files were left after the other client; removing "Two" and "Four" leaves one. Deleting
    // by the old numbers would have hit "Three" as number 2.
    EXPECT_TRUE(MailboxHolds(dovecot, 1)) << "exactly the marked ones were deleted";
    EXPECT_EQ(Subjects(engine), (std::vector<std::string>{"Three"})) << "the headers were read again";
    EXPECT_EQ(window.ResultTree()->topLevelItem(0)->childCount(), 1);
    Settings = TSettings{};
}
