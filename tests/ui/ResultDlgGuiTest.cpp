// The status window off screen: filling, sorting, marks, the kept sort, and deletion checked
// line by line on a scripted server.
#include "ui/ResultDlg.h"

#include "engine/Engine.h"
#include "engine/Settings.h"
#include "platform/DialogsDouble.h"
#include "platform/PrefStoreDouble.h"
#include "platform/Transport.h"
#include "pop3/VopPOP3.h"
#include "tests/support/FakePop3Server.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/QtTestEnvironment.h"
#include "tests/support/WhenModalShows.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QTest>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using engine::TAccount;
using engine::TMsgHeader;
using platform::DialogsDouble;
using platform::MsgButtons;
using platform::MsgKind;
using platform::MsgResult;
using testsupport::TFakeTransport;
using ui::TResultNode;
using ui::TwndDrelvan_Result;

namespace {

// The initialiser at namespace scope runs before main, so the environment is registered before the
// first test. It has to be a QApplication: Qt aborts when a widget is made without one.
const auto* const kEnvironment = testsupport::AddQtEnvironment<QApplication>(
    "ResultDlgGuiTest", testsupport::TQtDesktop::Offscreen);

// A missing control is recorded as a failure with its name, but the test goes on and gets the null
// pointer. Callers use the result at once, so the name has to match the objectName set in the
// window.
template <class T> T* Find(const QObject& window, const char* name) {
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) ADD_FAILURE() << "no control " << name;
    return child;
}

// An account that a header load would visit. The password is made from the user name as "pw-" +
// user, and OpenForDeletion and EmptyReload script the login by the same rule, so both sides must
// change together.
TAccount Account(const std::string& server, const std::string& user) {
    TAccount a;
    // Zeroes every count, flag and text field, so a test sets only what it is about; an account
    // fresh from here has no error, no messages and no finished check.
    std::memset(&a, 0, sizeof a);
    engine::SetFieldText(a.Server, server);
    engine::SetFieldText(a.UserName, user);
    engine::SetFieldText(a.Password, "pw-" + user);
    a.Port = 110;
    a.Active = 1;
    a.Interval = 5;
    return a;
}

// The account is an index into FAccounts and the index counts messages from 0, while the server
// counts from 1: Header(0, 2, ...) is message 3 in the scripts. The digest covers "Subject:
// <subject>" and the empty line after it, so a script that proves a message has to send exactly
// that subject in its header block, or the deletion will not recognise the message.
TMsgHeader Header(int account, int index, const std::string& from, const std::string& subject,
                  int size, const std::string& uid = {}) {
    TMsgHeader h;
    h.AccountIndex = account;
    h.MsgIndex = index;
    h.From = from;
    h.Subject = subject;
    h.Date = "Mon, 1 Jan 2024 10:00:00 +0100";
    h.Size = size;
    h.UID = uid;
    // As a load records the header block "Subject: <subject>" (its lines, each ended by LF).
    h.HeaderDigest = QCryptographicHash::hash(QByteArray::fromStdString("Subject: " + subject + "\n\n"),
                                              QCryptographicHash::Sha256)
                         .toHex()
                         .toStdString();
    return h;
}

// Gives null for an item of another class. The tests read through the result directly, so they
// count on the tree holding TResultNode items.
const TResultNode* Node(const QTreeWidgetItem* item) {
    return dynamic_cast<const TResultNode*>(item);
}

// Rows in tree order as "title | info | amount | stamp", children indented.
std::vector<std::string> Rows(const QTreeWidget& tree) {
    // The iterator takes only a non-const tree; nothing is changed through it.
    std::vector<std::string> rows;
    // Walks depth first, so each account is followed by its own messages, and collapsed rows are
    // listed as well.
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(&tree)); *it; ++it) {
        const QTreeWidgetItem* item = *it;
        QString row = item->parent() != nullptr ? QStringLiteral("  ") : QString();
        // Joins columns 0 to 2; tests that care about the date read column 3 themselves.
        row += item->text(0) + QStringLiteral(" | ") + item->text(1) + QStringLiteral(" | ") +
               item->text(2);
        rows.push_back(row.toStdString());
    }
    return rows;
}

// Ties the window to a scripted server: the engine's POP3 client talks through a transport made by
// Fake, so each command it sends must match the script in order. Dialog boxes go to Dialogs, which
// answers from a queue filled beforehand and records what was asked. A test therefore scripts the
// server and queues the answers first, then drives the window, then checks the calls and the tree.
class ResultDlg : public ::testing::Test {
protected:
    // The transport comes from Fake while Engine is being built, which works only because Fake is
    // declared before Engine.
    ResultDlg() : Engine(std::make_unique<pop3::TVopPOP>(Fake.MakeTransport())) {
        // The settings are one global object that the window reads and its check boxes write, so
        // each test starts from defaults and the destructor puts them back.
        engine::Settings = engine::TSettings{};
        engine::Settings.ShowDetails = true;
        // Fixes the decimal separator to a point, as in "0.1" and "2.5", whatever the machine's
        // locale is.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~ResultDlg() override {
        engine::Settings = engine::TSettings{};
        QLocale::setDefault(QLocale::system());
        // Checked after every test, because a wait cursor left set would stay over the whole
        // application and no single test would look for it.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor was left on";
        // The streamed part is evaluated only when the check fails, so front() is not reached on
        // an empty list.
        EXPECT_TRUE(Dialogs.unexpected.empty()) << Dialogs.unexpected.front();
    }

    // Two accounts with waiting messages, as a header load leaves them.
    void TwoMailboxes() {
        // Account one holds 100, 2000 and 9000 bytes, account two 300 and 400. Subjects, sizes and
        // ids are all distinct, so a test can tell by any of them which message was sorted, marked
        // or deleted.
        Engine.FAccounts = {Account("a.cz", "one"), Account("b.cz", "two")};
        // Marks both as checked, so a mailbox without messages would read as empty and not as
        // never visited.
        for (TAccount& a : Engine.FAccounts)
            a.Checked = 1;
        // The counts must agree with the headers below: the texts of the account rows and the
        // status line come from these counts, the message rows from the headers.
        Engine.FAccounts[0].MsgCount = 3;
        Engine.FAccounts[1].MsgCount = 2;
        Engine.FMsgHeaders = {
            Header(0, 0, "jana@a.cz", "Small", 100, "u-a1"),
            Header(0, 1, "petr@a.cz", "Middle", 2000, "u-a2"),
            Header(0, 2, "eva@a.cz", "Large", 9000, "u-a3"),
            Header(1, 0, "karel@b.cz", "First", 300, "u-b1"),
            Header(1, 1, "ota@b.cz", "Second", 400, "u-b2"),
        };
    }

    // The server side of one account's deletion connection up to the first DELE.
    void OpenForDeletion(const std::string& user, int count) {
        // Greeting, login, STAT with the given count, and LAST. The caller goes on with one proof
        // and one DELE for each message, then the QUIT.
        Fake.Greeting().Login(user, "pw-" + user).Stat(count).Last(0);
    }
    // The header load after a deletion finds both mailboxes empty.
    void EmptyReload() {
        // The accounts are visited in the order of FAccounts, so "one" has to be scripted before
        // "two". Scripting this is also how a test states that a reload is due after the deletion.
        for (const char* user : {"one", "two"})
            Fake.Greeting().Login(user, std::string("pw-") + user).Stat(0).Last(0).Quit();
    }

    // Ticks a message as the user would. It searches by the engine's indices and not by row, so it
    // works in any sort order; a message that is not in the tree, such as a blocked one while
    // those are hidden, is passed over silently.
    void Mark(TwndDrelvan_Result& window, int account, int msgIndex) {
        for (QTreeWidgetItemIterator it(window.ResultTree()); *it; ++it) {
            const TResultNode* node = Node(*it);
            // Account rows are left out first, as only message rows carry a mark.
            if (node->IsMessage() && node->Data.AccountIndex == account &&
                node->Data.MsgIndex == msgIndex)
                (*it)->setCheckState(0, Qt::Checked);
        }
    }

    TFakeTransport Fake; // first: it checks its script when the test ends
    // Members die in reverse order, so the engine and the client inside it are gone before Fake,
    // whose transport they use.
    engine::TDrelvanEngine Engine;
    DialogsDouble Dialogs;
    // Installs the double for the time of the test. It is declared after Dialogs and therefore
    // lets go of it before Dialogs is destroyed.
    platform::ScopedDialogs UseDialogs{Dialogs};
};

// One account for each state a row can show, filled three times with different settings. The
// amount of a message is its size in KB to one decimal: 51 bytes are 0.0498 and show "0", 52 bytes
// are 0.0508 and show "0.1", 2560 bytes show "2.5".
TEST_F(ResultDlg, FillTreeShowsEveryAccountState) {
    struct Case {
        const char* name;
        bool details;
        bool blocked;
        std::vector<std::string> rows;
    } cases[] = {
        {"details off: accounts only",
         false,
         false,
         {"fail.cz: joe | -ERR bad password | 0",
          "quiet.cz: ann | Nelze se připojit k serveru. "
          "Zkontrolujte nastavení. | 0",
          "mail.cz: eve | Ve schránce jsou 3 zprávy (1 blokovaná). | 3",
          "idle.cz: bob | Žádné nové zprávy. | 0",
          "off.cz: kim | Schránka nebyla kontrolována. | 0"}},
        {"details on: unblocked messages",
         true,
         false,
         {"fail.cz: joe | -ERR bad password | 0",
          "quiet.cz: ann | Nelze se připojit k serveru. Zkontrolujte nastavení. | 0",
          "mail.cz: eve | Ve schránce jsou 3 zprávy (1 blokovaná). | 3", "  a@x.cz | Fifty-one | 0",
          "  c@x.cz | Fifty-two | 0.1", "idle.cz: bob | Žádné nové zprávy. | 0",
          "off.cz: kim | Schránka nebyla kontrolována. | 0"}},
        {"details and blocked on",
         true,
         true,
         {"fail.cz: joe | -ERR bad password | 0",
          "quiet.cz: ann | Nelze se připojit k serveru. Zkontrolujte nastavení. | 0",
          "mail.cz: eve | Ve schránce jsou 3 zprávy (1 blokovaná). | 3", "  a@x.cz | Fifty-one | 0",
          "  spam@x.cz | Výhra | 2.5", "  c@x.cz | Fifty-two | 0.1",
          "idle.cz: bob | Žádné nové zprávy. | 0",
          "off.cz: kim | Schránka nebyla kontrolována. | 0"}},
    };
    // The blanks around the second server and user must not reach its title, which is expected as
    // "quiet.cz: ann".
    Engine.FAccounts = {Account("fail.cz", "joe"), Account(" quiet.cz ", " ann"),
                        Account("mail.cz", "eve"), Account("idle.cz", "bob"),
                        Account("off.cz", "kim")};
    Engine.FAccounts[0].Error = 1;
    Engine.FAccounts[0].MsgCount = 0;
    engine::SetFieldText(Engine.FAccounts[0].ErrorText, "-ERR bad password");
    // An error without a text of its own: the row has to fall back on the general sentence about
    // the connection.
    Engine.FAccounts[1].Error = 1;
    // The count includes the blocked message, hence "3 zprávy (1 blokovaná)" even where the tree
    // lists only two of them.
    Engine.FAccounts[2].MsgCount = 3;
    Engine.FAccounts[2].BlockedCount = 1;
    // Checked and without messages, which reads as "no new messages"; the next account is neither
    // active nor checked and reads as not checked.
    Engine.FAccounts[3].Checked = 1;
    Engine.FAccounts[4].Active = 0;
    // The second subject holds the single byte 0xFD, which is not valid UTF-8 on its own, and the
    // row must show it as "ý".
    Engine.FMsgHeaders = {Header(2, 0, "a@x.cz", "Fifty-one", 51),
                          Header(2, 1, "spam@x.cz", "V\xFDhra", 2560), // windows-1250
                          Header(2, 2, "c@x.cz", "Fifty-two", 52)};
    Engine.FMsgHeaders[1].Blocked = true;
    Engine.FMsgHeaders[2].HasAttachment = true;
    Engine.FAccounts[2].LastCheck = engine::DateTimeToDays(QDateTime(QDate(2024, 3, 5), QTime(0, 0)));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Settings.ShowDetails = c.details;
        engine::Settings.ShowBlocked = c.blocked;
        // The settings are in place before the window is made, and each case gets a new window, so
        // nothing carries over from the case before.
        engine::Settings.ExpandTree = true;
        TwndDrelvan_Result window(Engine);
        window.FillTree();
        EXPECT_EQ(Rows(*window.ResultTree()), c.rows);
        // The same in all three cases: the line counts the messages and accounts themselves, not
        // the rows that the settings let through, and it includes the failed and the inactive
        // account.
        EXPECT_EQ(Find<QLabel>(window, "lStatus")->text(), "3 zprávy v 5 kontrolovaných účtech");
        // The window is not shown here, so isVisible() would be false for every child;
        // isVisibleTo() tells what would be seen once the window is open.
        EXPECT_EQ(Find<QPushButton>(window, "bDetails")->isVisibleTo(&window), c.details);
        EXPECT_EQ(Find<QCheckBox>(window, "cbxDetails")->isChecked(), c.details);

        const QTreeWidget& tree = *window.ResultTree();
        // Index 2 is "mail.cz", since a fresh fill keeps the order of FAccounts.
        const QTreeWidgetItem* mail = tree.topLevelItem(2);
        EXPECT_EQ(mail->text(3), "5. 3. 2024 0:00");
        EXPECT_TRUE(tree.topLevelItem(0)->font(0).bold());
        // An invalid variant means that there is no check box at all, whereas Qt::Unchecked would
        // draw an empty one.
        EXPECT_EQ(tree.topLevelItem(0)->data(0, Qt::CheckStateRole), QVariant())
            << "accounts have no check box";
        // The picture follows the state: error, waiting mail, no mail, not checked. "quiet.cz" is
        // left out here, being an error like the first.
        EXPECT_EQ(Node(tree.topLevelItem(0))->Data.ImageIndex, ui::ilError);
        EXPECT_EQ(Node(tree.topLevelItem(2))->Data.ImageIndex, ui::ilEnvelope);
        EXPECT_EQ(Node(tree.topLevelItem(3))->Data.ImageIndex, ui::ilNoMail);
        EXPECT_EQ(Node(tree.topLevelItem(4))->Data.ImageIndex, ui::ilNotChecked);
        if (c.details) {
            EXPECT_TRUE(mail->isExpanded());
            const QTreeWidgetItem* last = mail->child(mail->childCount() - 1);
            EXPECT_FALSE(last->font(0).bold());
            EXPECT_EQ(last->checkState(0), Qt::Unchecked);
            EXPECT_EQ(Node(last)->Data.ImageIndex, ui::ilAttachment);
            EXPECT_TRUE(last->icon(2).availableSizes().size() > 0) << "the clip sits in column 2";
            EXPECT_TRUE(last->icon(0).isNull());
        }
        if (c.blocked) {
            const QTreeWidgetItem* spam = mail->child(1);
            EXPECT_EQ(spam->checkState(0), Qt::Checked) << "blocked comes already marked";
            EXPECT_EQ(spam->foreground(1).color(), QColor(128, 128, 128));
            // The unblocked neighbour keeps black text, so the grey belongs to the blocked row
            // alone.
            EXPECT_EQ(mail->child(0)->foreground(1).color(), QColor(Qt::black));
        }
    }
}

// The account is inactive and its Error flag stays 0; the stored Status alone says that the last
// check failed. The row must then show the old error with a lead-in and its time, and the error
// picture in place of the one for not checked.
TEST_F(ResultDlg, AnUncheckedAccountShowsTheFailureOfItsLastCheckWithItsTime) {
    Engine.FAccounts = {Account("old.cz", "liz")};
    engine::TAccount& a = Engine.FAccounts[0];
    a.Active = 0;
    a.Status = engine::asError;
    engine::SetFieldText(a.ErrorText, "-ERR old trouble");
    a.LastCheck = engine::DateTimeToDays(QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
    engine::Settings.ShowDetails = false;
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    EXPECT_EQ(Rows(*window.ResultTree()),
              std::vector<std::string>{"old.cz: liz | Při poslední kontrole: -ERR old trouble | 0"});
    const QTreeWidgetItem* row = window.ResultTree()->topLevelItem(0);
    EXPECT_TRUE(row->text(3).startsWith(QStringLiteral("5. 3. 2024"))) << row->text(3).toStdString();
    EXPECT_EQ(Node(row)->Data.ImageIndex, ui::ilError);
}

TEST_F(ResultDlg, FillTreeWithoutAccountsAndWithTheLocalesSeparator) {
    {
        TwndDrelvan_Result window(Engine);
        window.FillTree();
        // Without accounts the fill must leave an empty tree and still write the status line, with
        // zero taking the same plural as five and more.
        EXPECT_EQ(window.ResultTree()->topLevelItemCount(), 0);
        EXPECT_EQ(Find<QLabel>(window, "lStatus")->text(), "0 zpráv v 0 kontrolovaných účtech");
        // Every picture of the image list is drawn (a missing resource renders nothing).
        ASSERT_EQ(window.Images().size(), 6);
        for (const QIcon& icon : window.Images()) {
            const QImage image = icon.pixmap(16, 16).toImage();
            bool drawn = false;
            // One pixel that is not fully transparent is enough; both loops stop at the first one
            // found.
            for (int y = 0; y < image.height() && !drawn; ++y)
                for (int x = 0; x < image.width() && !drawn; ++x)
                    drawn = qAlpha(image.pixel(x, y)) > 0;
            EXPECT_TRUE(drawn);
        }
    }
    // From here on the separator is a comma; the fixture's destructor restores the system's
    // locale.
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    ui::TResultNodeData data;
    data.MsgIndex = 0;
    // The edges of the rounding: 51 / 1024 = 0.0498 gives "0" and 52 / 1024 = 0.0508 gives "0,1".
    // A whole number has no decimals, and 5120 has no separator between its thousands.
    const struct {
        int bytes;
        const char* shown;
    } sizes[] = {{51, "0"}, {52, "0,1"}, {1024, "1"}, {2560, "2,5"}, {5 * 1024 * 1024, "5120"}};
    for (const auto& s : sizes) {
        // The node keeps the amount in KB as a double, and rounding happens only when the text is
        // made.
        data.Amount = s.bytes / 1024.0;
        EXPECT_EQ(TwndDrelvan_Result::ResultTreeGetText(data, 2), s.shown) << s.bytes;
    }
}

// Czech has one form for 1, one for 2 to 4 and one for 0 and from 5 up, and the rule looks at the
// whole number: 21 and 22 take the form of 5. The preposition changes as well, "ve" before 2 and 4
// but "v" before 1, 5, 21 and 22. The blocked count in brackets follows its own number, so the
// message and blocked forms can differ in one sentence.
TEST_F(ResultDlg, CountedTextsTakeTheFormOfTheirCount) {
    const struct {
        int messages, blocked, accounts;
        const char* status;
        const char* mailbox;
    } cases[] = {
        {1, 0, 1, "1 zpráva v 1 kontrolovaném účtu", "Ve schránce je 1 zpráva (0 blokovaných)."},
        {2, 1, 2, "2 zprávy ve 2 kontrolovaných účtech", "Ve schránce jsou 2 zprávy (1 blokovaná)."},
        {4, 4, 4, "4 zprávy ve 4 kontrolovaných účtech", "Ve schránce jsou 4 zprávy (4 blokované)."},
        {5, 2, 5, "5 zpráv v 5 kontrolovaných účtech", "Ve schránce je 5 zpráv (2 blokované)."},
        {21, 21, 21, "21 zpráv v 21 kontrolovaných účtech", "Ve schránce je 21 zpráv (21 blokovaných)."},
        {22, 5, 22, "22 zpráv v 22 kontrolovaných účtech", "Ve schránce je 22 zpráv (5 blokovaných)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The same account repeated n times; only the first gets messages, so the total in the
        // status line equals the count in its row.
        Engine.FAccounts.assign(std::size_t(c.accounts), Account("a.cz", "one"));
        Engine.FAccounts[0].MsgCount = std::uint16_t(c.messages);
        Engine.FAccounts[0].BlockedCount = std::uint16_t(c.blocked);
        Engine.FMsgHeaders.clear();
        for (int i = 0; i < c.messages; ++i)
            Engine.FMsgHeaders.push_back(Header(0, i, "a@x.cz", "S", 10));
        TwndDrelvan_Result window(Engine);
        window.FillTree();
        EXPECT_EQ(Find<QLabel>(window, "lStatus")->text(), QString::fromUtf8(c.status));
        EXPECT_EQ(window.ResultTree()->topLevelItem(0)->text(1), QString::fromUtf8(c.mailbox));
    }
}

// Dates are shown in local time but sorted by the moment they name. "Mon, 14 Dec 2026 23:30:00
// -0800" is 07:30 UTC on the 15th and 8:30 in Prague, so it comes before "15 Dec 2026 10:00:00
// GMT", which is 11:00 there.
TEST_F(ResultDlg, MessageDatesShowLocalTimeAndSortByTime) {
    // A variable that is not set gives a null array, an empty one does not. The end of the test
    // needs that difference to put back exactly what was there.
    const QByteArray zone = qgetenv("TZ");
    // The C library reads TZ again at tzset(), so the call after this line is needed for the new
    // zone to count.
    qputenv("TZ", "Europe/Prague");
    ::tzset();
    Engine.FAccounts = {Account("a.cz", "one")};
    Engine.FAccounts[0].MsgCount = 4;
    Engine.FMsgHeaders = {Header(0, 0, "a@x.cz", "Wednesday", 10), Header(0, 1, "b@x.cz", "Monday", 10),
                          Header(0, 2, "c@x.cz", "Unreadable", 10), Header(0, 3, "d@x.cz", "Tuesday", 10)};
    Engine.FMsgHeaders[0].Date = "Wed, 16 Dec 2026 05:15:10 +0000";
    Engine.FMsgHeaders[1].Date = "Mon, 14 Dec 2026 23:30:00 -0800"; // Tuesday in Prague
    // Not a date in any form: the cell shows the text unchanged, and in the sort it comes before
    // all real dates.
    Engine.FMsgHeaders[2].Date = "včera";
    Engine.FMsgHeaders[3].Date = "15 Dec 2026 10:00:00 GMT";
    // The check time in the same form, whatever the user's locale (English here).
    Engine.FAccounts[0].LastCheck =
        engine::DateTimeToDays(QDateTime(QDate(2026, 12, 18), QTime(3, 27, 28)));
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    const QTreeWidgetItem* account = window.ResultTree()->topLevelItem(0);
    EXPECT_EQ(account->text(3), "18. 12. 2026 3:27");
    // The tooltip adds the seconds that the cell leaves out; on message rows the tooltip holds the
    // raw Date header instead.
    EXPECT_EQ(account->toolTip(3), "18. 12. 2026 3:27:28");
    ASSERT_EQ(account->childCount(), 4);
    EXPECT_EQ(account->child(0)->text(3), "16. 12. 2026 6:15");
    EXPECT_EQ(account->child(0)->toolTip(3), "Wed, 16 Dec 2026 05:15:10 +0000") << "the header as it came";
    EXPECT_EQ(account->child(1)->text(3), "15. 12. 2026 8:30");
    EXPECT_EQ(account->child(2)->text(3), "včera") << "shown as it came";

    // Sorting moves the existing items and does not rebuild them, so the account pointer taken
    // above can still be used below.
    window.SetSort(3, false);
    std::vector<std::string> subjects;
    for (int i = 0; i < account->childCount(); ++i)
        subjects.push_back(account->child(i)->text(1).toStdString());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Unreadable", "Monday", "Tuesday", "Wednesday"}))
        << "by time, an unreadable date first; as text Monday would follow Wednesday";
    // The zone is global to the process, so it is removed or restored for the tests that follow.
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    ::tzset();
}

// Column 1 fills the spare width by itself and yet stays adjustable. A section in Qt's stretch
// mode could not be dragged, so the mode has to be Interactive and the window has to work out the
// width.
TEST_F(ResultDlg, TheStatusColumnWidensAndShowsTheWholeErrorInItsTooltip) {
    const std::string error(200, 'x');
    Engine.FAccounts = {Account("a.cz", "one")};
    Engine.FAccounts[0].Error = 1;
    engine::SetFieldText(Engine.FAccounts[0].ErrorText, error);
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    window.resize(800, 400);
    window.show();
    // The columns get their real widths only with a laid-out window, so the sizes are read after
    // it is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTreeWidget* tree = window.ResultTree();
    // The cell may cut a text of 200 characters, so the tooltip must carry all of it.
    EXPECT_EQ(tree->topLevelItem(0)->toolTip(1), QString::fromStdString(error));
    QHeaderView* header = tree->header();
    EXPECT_EQ(header->sectionResizeMode(1), QHeaderView::Interactive);
    // The status column takes the spare width until the user resizes a column...
    int others = 0;
    for (int column : {0, 2, 3})
        others += header->sectionSize(column);
    // With the other three columns taken off, what is left of the viewport belongs to column 1, so
    // there is neither a gap nor a scroll bar.
    EXPECT_EQ(header->sectionSize(1), tree->viewport()->width() - others);
    // ...and then keeps what the user gave it, wider than the view if need be.
    header->resizeSection(1, 2000);
    // Resizing the window is what would trigger the automatic width again; 2000 must survive it,
    // since the user's own width has priority.
    window.resize(900, 400);
    QApplication::processEvents();
    EXPECT_EQ(header->sectionSize(1), 2000);
}

TEST_F(ResultDlg, DetailsBoxShowsThePreferenceAndActsOnTheFirstClick) {
    // A new profile: the messages are listed and in view.
    engine::Settings = engine::TSettings{};
    // The defaults just set are kept here, so this part also pins that details are on in a new
    // profile.
    TwoMailboxes();
    {
        TwndDrelvan_Result window(Engine);
        window.FillTree();
        EXPECT_TRUE(Find<QCheckBox>(window, "cbxDetails")->isChecked());
        EXPECT_EQ(window.ResultTree()->topLevelItem(0)->childCount(), 3);
        EXPECT_TRUE(window.ResultTree()->topLevelItem(0)->isExpanded());
    }
    engine::Settings.ShowDetails = false;
    // A second window with the preference off. Its box must start unticked, or the first click
    // would tick nothing new and appear to do nothing.
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    window.show();
    QCheckBox* details = Find<QCheckBox>(window, "cbxDetails");
    QPushButton* open = Find<QPushButton>(window, "bDetails");
    EXPECT_FALSE(details->isChecked());
    EXPECT_FALSE(open->isVisible());
    EXPECT_EQ(window.ResultTree()->topLevelItem(0)->childCount(), 0);
    // Clicks near the left edge, on the box itself. A check box reacts only on its mark and label,
    // and the middle of a wide one can lie outside both.
    QTest::mouseClick(details, Qt::LeftButton, {}, QPoint(8, details->height() / 2));
    // One click has to do three things at once: store the setting, show the button and list the
    // messages. The second click undoes all three.
    EXPECT_TRUE(engine::Settings.ShowDetails);
    EXPECT_TRUE(open->isVisible());
    EXPECT_EQ(window.ResultTree()->topLevelItem(0)->childCount(), 3);
    QTest::mouseClick(details, Qt::LeftButton, {}, QPoint(8, details->height() / 2));
    EXPECT_FALSE(engine::Settings.ShowDetails);
    EXPECT_EQ(window.ResultTree()->topLevelItem(0)->childCount(), 0);
    QCheckBox* blocked = Find<QCheckBox>(window, "cbxBlocked");
    QTest::mouseClick(blocked, Qt::LeftButton, {}, QPoint(8, blocked->height() / 2));
    // The box for blocked messages writes its setting in the same way, with one click from off to
    // on.
    EXPECT_TRUE(engine::Settings.ShowBlocked);
}

TEST_F(ResultDlg, HeaderCountsWhatTheRowsCount) {
    // The second mailbox was left out of the last load: its headers are not there, its count is.
    TwoMailboxes();
    // Keeps only the three headers of account one, while account two still has its MsgCount of 2.
    // The status line must say 3 + 2 = 5, which it can get only from the counts of the accounts.
    Engine.FMsgHeaders.resize(3);
    Engine.FAccounts[1].Checked = 0;
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    EXPECT_EQ(Find<QLabel>(window, "lStatus")->text(), "5 zpráv ve 2 kontrolovaných účtech");
    EXPECT_EQ(window.ResultTree()->topLevelItem(1)->text(2), "2");
}

// A click on the sorted column turns the direction round, and a click on another column starts
// ascending. Accounts are sorted among themselves, and messages only within their account.
TEST_F(ResultDlg, HeaderClicksSortAndNewColumnStartsAscending) {
    TwoMailboxes();
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    QHeaderView* header = window.ResultTree()->header();
    const auto subjects = [&] {
        std::vector<std::string> out;
        // Looks the account up by its title each time, because its row changes with the sort. The
        // search covers top-level rows only.
        const QTreeWidgetItem* a =
            window.ResultTree()->findItems(QStringLiteral("a.cz: one"), Qt::MatchExactly)[0];
        for (int i = 0; i < a->childCount(); ++i)
            out.push_back(a->child(i)->text(1).toStdString());
        return out;
    };
    const auto accounts = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < window.ResultTree()->topLevelItemCount(); ++i)
            out.push_back(window.ResultTree()->topLevelItem(i)->text(0).toStdString());
        return out;
    };

    window.show();
    // Click positions come from the header's geometry, which is valid only once the window is on
    // screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A real click: the header moves its own indicator before it reports the click.
    const auto click = [&](int column) {
        const QPoint middle(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
    };

    click(2);
    // Column 2 means messages for an account and size for a message: accounts order as 2, 3 and
    // messages as 100, 2000, 9000 bytes.
    EXPECT_EQ(window.SortColumn(), 2);
    EXPECT_FALSE(window.SortDescending());
    // Qt's header has already moved its arrow by itself when the click arrives, so this checks
    // that the window set the arrow to match its own direction.
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(accounts(), (std::vector<std::string>{"b.cz: two", "a.cz: one"})) << "2 before 3";
    EXPECT_EQ(subjects(), (std::vector<std::string>{"Small", "Middle", "Large"}));

    click(2);
    EXPECT_TRUE(window.SortDescending());
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(accounts(), (std::vector<std::string>{"a.cz: one", "b.cz: two"}));
    EXPECT_EQ(subjects(), (std::vector<std::string>{"Large", "Middle", "Small"}))
        << "messages sorted within their account, by size as a number";

    click(2);
    EXPECT_EQ(window.SortColumn(), 2);
    EXPECT_FALSE(window.SortDescending());
    EXPECT_EQ(subjects(), (std::vector<std::string>{"Small", "Middle", "Large"}));

    // Ordering by subject gives Large, Middle, Small, the reverse of the order by size, so the
    // result shows that the rows really were sorted again.
    click(1);
    EXPECT_EQ(window.SortColumn(), 1);
    EXPECT_FALSE(window.SortDescending());
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"Large", "Middle", "Small"}));
    EXPECT_EQ(header->sortIndicatorSection(), 1);

    // A refill drops the sort: the column is -1 and the rows are back in the order of the engine's
    // headers.
    window.FillTree();
    EXPECT_EQ(window.SortColumn(), -1) << "every fill starts unsorted";
    EXPECT_EQ(subjects(), (std::vector<std::string>{"Small", "Middle", "Large"}));
}

// The result is -1, 0 or 1. Czech collation counts "ch" as a letter after "h", so "chata" follows
// "hrad" although 'c' comes before 'h' by code. Values of different kinds count as equal, which
// leaves such rows without an order between them.
TEST(ResultDlgCompare, ValuesCompareByKind) {
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    const struct {
        const char* name;
        QVariant a, b;
        int want;
    } cases[] = {
        {"numbers less", 0.05, 2.5, -1},
        {"numbers equal", 3.0, 3.0, 0},
        {"numbers greater", 1024.0, 2.0, 1},
        {"text by collation, not by code", QStringLiteral("čaj"), QStringLiteral("dům"), -1},
        {"ch after h in Czech", QStringLiteral("chata"), QStringLiteral("hrad"), 1},
        {"case-sensitive", QStringLiteral("abc"), QStringLiteral("ABC"), -1},
        {"same text", QStringLiteral("x"), QStringLiteral("x"), 0},
        {"different kinds", QStringLiteral("1"), 1.0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::CompareValues(c.a, c.b), c.want) << c.name;
    // Runs without the fixture, so it restores the locale itself.
    QLocale::setDefault(QLocale::system());
}

TEST_F(ResultDlg, PopupMarksAllNoneAndInverts) {
    engine::Settings.ShowBlocked = true;
    TwoMailboxes();
    Engine.FMsgHeaders[1].Blocked = true;
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    // Writes the tree as one string in row order: '-' for a row that cannot be marked, 'x' for a
    // marked one and 'o' for an unmarked one. "-oxo-oo" is account one with its second message
    // marked, then account two with nothing marked.
    const auto marks = [&] {
        std::string out;
        for (QTreeWidgetItemIterator it(window.ResultTree()); *it; ++it)
            out += !((*it)->flags() & Qt::ItemIsUserCheckable) ? '-'
                   : (*it)->checkState(0) == Qt::Checked       ? 'x'
                                                               : 'o';
        return out;
    };
    // The mark on the blocked message is there from the fill, before any command is given.
    EXPECT_EQ(marks(), "-oxo-oo");
    // Each command acts on the message rows and must leave the '-' of the account rows alone; the
    // inversion starts from a mixed state, so both directions are exercised.
    Find<QAction>(window, "mmInvert")->trigger();
    EXPECT_EQ(marks(), "-xox-xx");
    Find<QAction>(window, "mmUncheckAll")->trigger();
    EXPECT_EQ(marks(), "-ooo-oo");
    Find<QAction>(window, "mmCheckAll")->trigger();
    EXPECT_EQ(marks(), "-xxx-xx");
}

TEST_F(ResultDlg, DetailsButtonOnlyOnMessageRowsAndAccountRowWarns) {
    TwoMailboxes();
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    QPushButton* details = Find<QPushButton>(window, "bDetails");
    QTreeWidget* tree = window.ResultTree();
    // After a fill no row is current, so there is nothing the button could open.
    EXPECT_FALSE(details->isEnabled());
    tree->setCurrentItem(tree->topLevelItem(0)->child(1));
    EXPECT_TRUE(details->isEnabled());
    tree->setCurrentItem(tree->topLevelItem(1));
    EXPECT_FALSE(details->isEnabled());

    Dialogs.AnswerMessage(MsgResult::Ok);
    // The current row is an account without an error and no edit command is set, so the double
    // click falls through to the warning.
    window.ResultTreeDblClick();
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].kind, MsgKind::Warning);
    EXPECT_EQ(Dialogs.calls[0].text, "Není vybrána žádná zpráva.");
    // The window has to give up staying on top while the box is open, or it could cover it; the
    // flag must be back once the box is closed.
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint) << "back on top afterwards";
}

TEST_F(ResultDlg, SortIsKeptInStatusViewAcrossShows) {
    Engine.FAccounts = {Account("b.cz", "two"), Account("a.cz", "one")};
    // An inactive account is not contacted, so opening the window needs no server script.
    for (TAccount& a : Engine.FAccounts)
        a.Active = 0; // not due: the header load visits none
    platform::TPrefStoreDouble store;
    // Column 0 with direction 1 means by title, descending.
    store.Put("StatusView", "SortColumn", 0);
    store.Put("StatusView", "SortDirection", 1);

    // The starting values are ones the window would not report here, so the checks below cannot
    // pass unless the callback ran; -1 would not do, as it already means unsorted.
    int shownColumn = -2;
    bool shownDescending = false;
    bool onTop = false;
    QString first;
    // Set up before the window opens, because ShowStatusWindow blocks until it closes. The state
    // is copied out in the callback and checked after the call.
    testsupport::WhenModalShows([&](QWidget* modal) {
        auto* window = qobject_cast<TwndDrelvan_Result*>(modal);
        ASSERT_NE(window, nullptr);
        shownColumn = window->SortColumn();
        shownDescending = window->SortDescending();
        onTop = window->windowFlags() & Qt::WindowStaysOnTopHint;
        first = window->ResultTree()->topLevelItem(0)->text(0);
        // A new column starts ascending, so closing the window should store column 3 with
        // direction 0.
        window->ResultTreeHeaderClick(3);
        Find<QPushButton>(*window, "LbButton2")->click();
    });
    EXPECT_EQ(ui::ShowStatusWindow(Engine, store), 2);
    EXPECT_EQ(shownColumn, 0);
    EXPECT_TRUE(shownDescending);
    EXPECT_TRUE(onTop);
    EXPECT_EQ(first, "b.cz: two");
    // The stored pair is read back from the preference store itself, so it would also hold for a
    // window opened later.
    EXPECT_EQ(store.Read("StatusView", "SortColumn").toInt(), 3);
    EXPECT_EQ(store.Read("StatusView", "SortDirection").toInt(), 0);

    testsupport::WhenModalShows(
        [&](QWidget* modal) { Find<QPushButton>(*modal, "LbButton1")->click(); });
    EXPECT_EQ(ui::ShowStatusWindow(Engine, store), 1) << "Poštovní klient";
    testsupport::WhenModalShows([&](QWidget* modal) { modal->close(); });
    EXPECT_EQ(ui::ShowStatusWindow(Engine, store), 2) << "the close box";
}

// Changing a window's flags hides it in Qt, and hiding a modal dialog ends its exec(). Lowering
// the window for a message box must therefore not end ShowStatusWindow, and only a later, separate
// turn of the event loop can show that it still runs.
TEST_F(ResultDlg, LoweringTheWindowForAMessageKeepsItOpen) {
    Engine.FAccounts = {Account("a.cz", "one")};
    Engine.FAccounts[0].Active = 0;
    platform::TPrefStoreDouble store;
    Dialogs.AnswerMessage(MsgResult::Ok);
    // Step 1 double-clicks an account row (lowering and raising the window), step 2 closes
    // the window from a later turn of its own event loop.
    int step = 0;
    // A repeating timer instead of a single callback, since the second step has to arrive after
    // the first one has returned to the event loop.
    QTimer timer;
    QDeadlineTimer deadline(5000);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* window = qobject_cast<TwndDrelvan_Result*>(QApplication::activeModalWidget());
        // The timer may fire before the window is up; it then waits for the next tick, for at most
        // five seconds.
        if (window == nullptr) {
            if (deadline.hasExpired()) timer.stop();
            return;
        }
        if (step++ == 0) {
            // Makes an account row current, so that the double click leads to the warning box,
            // which is what lowers and raises the window.
            window->ResultTree()->setCurrentItem(window->ResultTree()->topLevelItem(0));
            window->ResultTreeDblClick();
            EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
            return;
        }
        timer.stop();
        Find<QPushButton>(*window, "LbButton2")->click();
    });
    timer.start(5);
    EXPECT_EQ(ui::ShowStatusWindow(Engine, store), 2) << "the modal window outlived the lowering";
    // Both steps found the window as the active modal one; had the lowering ended it, the count
    // would have stopped at 1.
    EXPECT_EQ(step, 2);
    EXPECT_EQ(Dialogs.calls.size(), 1u);
}

TEST_F(ResultDlg, DeletingWithNothingMarkedSaysSoAndTheModalWindowStays) {
    Engine.FAccounts = {Account("a.cz", "one")};
    // With no account to visit, neither opening the window nor anything else here needs a scripted
    // server.
    Engine.FAccounts[0].Active = 0; // not due: the header loads visit nothing
    platform::TPrefStoreDouble store;
    Dialogs.AnswerMessage(MsgResult::Ok);
    bool stayed = false;
    testsupport::WhenModalShows([&](QWidget* modal) {
        Find<QPushButton>(*modal, "XiButton1")->click();
        // Read inside the callback, straight after the click, while the modal loop is still
        // running.
        stayed = modal->isVisible();
    });
    EXPECT_EQ(ui::ShowStatusWindow(Engine, store), 2);
    EXPECT_TRUE(stayed);
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    // Information and not a warning: pressing the button with nothing marked is no failure.
    EXPECT_EQ(Dialogs.calls[0].kind, platform::MsgKind::Information);
    EXPECT_EQ(Dialogs.calls[0].text, "Žádná zpráva není označena ke smazání.");
}

// Sorted by column 2 descending, account one (3 messages) comes before account two (2), and within
// account one Large (9000) comes before Small (100). The deletions must go out as DELE 3, DELE 1,
// QUIT, and then DELE 2, QUIT on the second connection. The script accepts no other order.
TEST_F(ResultDlg, DeleteWithYesUsesOneConnectionPerAccountInScreenOrder) {
    TwoMailboxes();
    // Account one: shown by size descending, so message 3 goes first.
    OpenForDeletion("one", 3);
    Fake.Proof(3, "u-a3", 9000, "Subject: Large\r\n\r\n").Dele(3).Proof(1, "u-a1", 100, "Subject: Small\r\n\r\n").Dele(1).QuitConfirmed();
    OpenForDeletion("two", 2);
    Fake.Proof(2, "u-b2", 400, "Subject: Second\r\n\r\n").Dele(2).QuitConfirmed();
    EmptyReload();
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    // Sorted before the marks are set; the marks are placed by index and so still reach messages 1
    // and 3 of account one and message 2 of account two.
    window.SetSort(2, true);
    Mark(window, 0, 0);
    Mark(window, 0, 2);
    Mark(window, 1, 1);
    window.show();
    // Two questions in this order: whether to delete, and whether to close the window afterwards.
    // Both come before the first connection.
    Dialogs.AnswerMessage(MsgResult::Yes);
    Dialogs.AnswerMessage(MsgResult::Yes);
    // Turns false at the first event round that finds the window hidden, so the check below also
    // fails if the work never let events through.
    bool visibleDuringWork = true;
    Fake.SetOnProcessEvents([&] { visibleDuringWork = visibleDuringWork && window.isVisible(); });

    window.XiButton1Click();

    EXPECT_FALSE(visibleDuringWork) << "the window vanishes at once";
    // 6 is the result when the user chose to close; where the window stays open the result remains
    // 0.
    EXPECT_EQ(window.result(), 6);
    ASSERT_EQ(Dialogs.calls.size(), 2u);
    // The question gives the total and then one line for each account with its own count, 2 + 1 =
    // 3, in the order of the screen.
    EXPECT_EQ(Dialogs.calls[0].text, "Smazat 3 označené zprávy ze serveru?\n\none@a.cz: 2\ntwo@b.cz: 1");
    // The default is No, so a careless Enter does not delete.
    EXPECT_EQ(Dialogs.calls[0].buttons, MsgButtons::YesNoDefaultNo);
    EXPECT_EQ(Dialogs.calls[1].text, "Chcete po smazání zpráv zavřít toto okno?");
    EXPECT_EQ(Dialogs.calls[1].buttons, MsgButtons::YesNoCancel);
    // The reload runs even though the window is closing, and it replaces the old headers with the
    // empty mailboxes of the script.
    EXPECT_TRUE(Engine.FMsgHeaders.empty()) << "the mailboxes were read again";
}

// The same marked message goes through three attempts: No to the first question, then Cancel to
// the second, then a real deletion. It is marked only once, so the third attempt also shows that
// the two refusals left the mark in place. The script is laid out at the start but must stay
// unused until then.
TEST_F(ResultDlg, DeleteWithNoRefillsAndCancelDoesNothing) {
    TwoMailboxes();
    OpenForDeletion("two", 2);
    Fake.Proof(1, "u-b1", 300, "Subject: First\r\n\r\n").Dele(1).QuitConfirmed();
    EmptyReload();
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    window.SetSort(0, false);
    Mark(window, 1, 0);

    // No to the first question must end the command at once; no second answer is queued, so a
    // further question would count as unexpected.
    Dialogs.AnswerMessage(MsgResult::No);
    window.XiButton1Click();
    EXPECT_TRUE(Fake.ClientBytes().empty()) << "No to deleting sends nothing";
    EXPECT_EQ(Dialogs.calls.size(), 1u) << "and asks nothing more";

    Dialogs.AnswerMessage(MsgResult::Yes);
    // Cancel differs from No here: No means delete and keep the window, Cancel means do not delete
    // at all.
    Dialogs.AnswerMessage(MsgResult::Cancel);
    window.XiButton1Click();
    EXPECT_TRUE(Fake.ClientBytes().empty()) << "Cancel sends nothing";

    Dialogs.AnswerMessage(MsgResult::Yes);
    Dialogs.AnswerMessage(MsgResult::No);
    window.XiButton1Click();
    EXPECT_EQ(window.result(), 0) << "the window stays";
    // The sort by title set above is gone because the window was filled anew after the reload.
    EXPECT_EQ(window.SortColumn(), -1) << "refilled: sort reset";
    EXPECT_EQ(window.ResultTree()->topLevelItem(1)->text(1), "Žádné nové zprávy.");
}

TEST_F(ResultDlg, NothingMarkedAsksNothingAndContactsNoServer) {
    TwoMailboxes();
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    // The one answer is for the notice that nothing is marked; no question about deleting or
    // closing may follow.
    Dialogs.AnswerMessage(MsgResult::Ok);
    window.XiButton1Click();
    EXPECT_EQ(window.result(), 0);
    EXPECT_TRUE(Fake.ClientBytes().empty());
}

// Before each DELE the client proves that the number still stands for the message the user saw.
// The id is asked for at the old number first; if it does not match, the full list is searched.
// Size and header block are then compared at the number found.
TEST_F(ResultDlg, MessagesThatMovedAreFoundByIdAndTheGoneOnesNamed) {
    TwoMailboxes();
    OpenForDeletion("one", 2);
    // Another client deleted message 1 ("Small"): "Middle" is number 1 now, "Large" number 2.
    Fake.Uidl(1, "u-a2").ExpectClient("UIDL\r\n").Server("+OK\r\n1 u-a2\r\n2 u-a3\r\n.\r\n");
    // Middle was number 2, but the server now has "u-a3" there, so it is deleted as number 1.
    // Large was number 3, which no longer exists, and is found at 2. The full list is fetched once
    // and used for both, and the numbers hold still in between because POP3 does not renumber
    // within a session.
    Fake.Uidl(2, "u-a3").List(1, 2000).Top(1, "Subject: Middle\r\n\r\n").Dele(1);
    Fake.ExpectClient("UIDL 3\r\n").Server("-ERR no such message\r\n");
    Fake.List(2, 9000).Top(2, "Subject: Large\r\n\r\n").Dele(2).QuitConfirmed();
    // Account two has no UIDL at the load: its size and header block decide.
    Engine.FMsgHeaders[3].UID.clear();
    OpenForDeletion("two", 2);
    Fake.List(1, 300).Top(1, "Subject: First\r\n\r\n").Dele(1).QuitConfirmed();
    EmptyReload();
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    Mark(window, 0, 0);
    Mark(window, 0, 1);
    Mark(window, 0, 2);
    Mark(window, 1, 0);
    // Delete, keep the window, and confirm the closing notice about the message that is gone.
    Dialogs.AnswerMessage(MsgResult::Yes);
    Dialogs.AnswerMessage(MsgResult::No);
    Dialogs.AnswerMessage(MsgResult::Ok);

    window.XiButton1Click();

    ASSERT_EQ(Dialogs.calls.size(), 3u);
    EXPECT_EQ(Dialogs.calls[2].kind, MsgKind::Warning);
    // Only Small is named. The two that had merely moved were deleted, so mentioning them would
    // mislead the user.
    EXPECT_EQ(Dialogs.calls[2].text, QStringLiteral("1 zpráva už na serveru není:\none@a.cz: „Small“"));
    // Number 3 was the old place of Large; using it unproved would delete whatever the server now
    // keeps there.
    EXPECT_EQ(Fake.ClientBytes().find("DELE 3"), std::string::npos);
}

TEST_F(ResultDlg, UnreachableAccountKeepsItsMessagesAndTheOthersGoOn) {
    TwoMailboxes();
    // A failed connection is not remembered for the account: each marked message tries again, so
    // two refusals are scripted for two messages.
    Fake.RefuseOpen(); // account one, first marked message
    Fake.RefuseOpen(); // account one, second marked message tries again
    // Account two comes next and must be worked through as usual, with its own connection and
    // QUIT.
    OpenForDeletion("two", 2);
    Fake.Proof(1, "u-b1", 300, "Subject: First\r\n\r\n").Dele(1).QuitConfirmed();
    EmptyReload();
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    Mark(window, 0, 0);
    Mark(window, 0, 1);
    Mark(window, 1, 0);
    Dialogs.AnswerMessage(MsgResult::Yes);
    Dialogs.AnswerMessage(MsgResult::Yes);
    Dialogs.AnswerMessage(MsgResult::Ok);
    window.XiButton1Click();
    // The wish to close the window is honoured although part of the work failed; the warning is
    // still shown.
    EXPECT_EQ(window.result(), 6);
    ASSERT_EQ(Dialogs.calls.size(), 3u);
    EXPECT_EQ(Dialogs.calls[2].kind, MsgKind::Warning);
    // Why, in Czech, as the connection told it.
    const QString refused = QStringLiteral("Nelze se připojit k serveru: server spojení odmítl (na tomto portu nic "
                                           "nenaslouchá); zkontrolujte server a port.");
    // Each message has its own line with account, subject and reason, even where the reason is the
    // same for both.
    EXPECT_EQ(Dialogs.calls[2].text, QStringLiteral("Tyto zprávy se nepodařilo smazat ze serveru:\none@a.cz: „Small“ – ") +
                                         refused + QStringLiteral("\none@a.cz: „Middle“ – ") + refused);
}

// Two kinds of failure. A DELE answered with -ERR concerns that message alone, and the session
// goes on. A connection that breaks takes back the deletions already accepted on it, because a
// POP3 server removes messages only after QUIT.
TEST_F(ResultDlg, ARefusedDeletionKeepsTheOthersAndIsNamed) {
    TwoMailboxes();
    OpenForDeletion("one", 3);
    Fake.Proof(1, "u-a1", 100, "Subject: Small\r\n\r\n").Dele(1);
    // Message 2 is refused, and message 3 must still follow on the same connection, ending in a
    // confirmed QUIT.
    Fake.Proof(2, "u-a2", 2000, "Subject: Middle\r\n\r\n").ExpectClient("DELE 2\r\n").Server("-ERR [IN-USE] message locked\r\n");
    Fake.Proof(3, "u-a3", 9000, "Subject: Large\r\n\r\n").Dele(3).QuitConfirmed();
    // The lost connection of account two drops the deletion already given on it.
    OpenForDeletion("two", 2);
    // DELE 1 is accepted, but the line fails at DELE 2 and no QUIT is ever sent. "First" is
    // therefore not deleted either and has to be reported with "Second".
    Fake.Proof(1, "u-b1", 300, "Subject: First\r\n\r\n").Dele(1).Proof(2, "u-b2", 400, "Subject: Second\r\n\r\n").ExpectClient("DELE 2\r\n").FailReceive();
    EmptyReload();
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    // All five messages are marked, three and two, which is the 5 in the question.
    for (int i = 0; i < 3; ++i) Mark(window, 0, i);
    Mark(window, 1, 0);
    Mark(window, 1, 1);
    Dialogs.AnswerMessage(MsgResult::Yes);
    Dialogs.AnswerMessage(MsgResult::No);
    Dialogs.AnswerMessage(MsgResult::Ok);

    window.XiButton1Click();

    ASSERT_EQ(Dialogs.calls.size(), 3u);
    EXPECT_EQ(Dialogs.calls[0].text.section(u'\n', 0, 0),
              QStringLiteral("Smazat 5 označených zpráv ze serveru?"));
    EXPECT_EQ(Dialogs.calls[2].kind, MsgKind::Warning);
    const QString text = Dialogs.calls[2].text;
    // The server's own words are kept with their bracketed code, only the leading "-ERR" is
    // dropped.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Tyto zprávy se nepodařilo smazat ze serveru:\n"
                                               "one@a.cz: „Middle“ – [IN-USE] message locked\n"
                                               "two@b.cz: „First“ – ")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("two@b.cz: „Second“ – "))) << text.toStdString();
    // Small and Large were deleted and confirmed, so the list of failures must not hold them.
    EXPECT_FALSE(text.contains(QStringLiteral("Small")));
    EXPECT_FALSE(text.contains(QStringLiteral("Large")));
}

TEST_F(ResultDlg, NoOtherCommandRunsWhileTheServerWorks) {
    TwoMailboxes();
    OpenForDeletion("two", 2);
    Fake.Proof(1, "u-b1", 300, "Subject: First\r\n\r\n").Dele(1).QuitConfirmed();
    EmptyReload();
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    Mark(window, 1, 0);
    Dialogs.AnswerMessage(MsgResult::Yes);
    Dialogs.AnswerMessage(MsgResult::No);
    // The client lets events through while it waits: every command the user could give then
    // must be refused, or it would talk over the running exchange or rebuild the tree.
    bool enabledDuringWork = false;
    // Runs each time the client lets events through. It tries to refresh, delete, open a message
    // and close the window; had any of them gone through, the client would send bytes outside the
    // script or another dialog would appear.
    Fake.SetOnProcessEvents([&] {
        enabledDuringWork = enabledDuringWork || window.isEnabled();
        window.XiButton2Click();
        window.XiButton1Click();
        window.ResultTreeDblClick();
        window.reject();
    });

    window.XiButton1Click();

    EXPECT_FALSE(enabledDuringWork);
    // The window is usable again after the work, and the attempt to close it in the middle had no
    // effect.
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(window.result(), 0);
    EXPECT_EQ(Dialogs.calls.size(), 2u) << "no further question, no warning";
    // The script was used up to its last step, so the deletion and the reload ran to the end
    // undisturbed.
    EXPECT_TRUE(Fake.Done());
}

TEST_F(ResultDlg, AFailedMessageFetchIsReportedAndTheWindowGoesOn) {
    TwoMailboxes();
    OpenForDeletion("one", 3);
    // Opening a message first proves it as a deletion does, then asks for its size and its text;
    // the reply to RETR is the one that fails.
    Fake.Proof(1, "u-a1", 100, "Subject: Small\r\n\r\n").List(1, 100).ExpectClient("RETR 1\r\n").FailReceive();
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    window.ResultTree()->setCurrentItem(window.ResultTree()->topLevelItem(0)->child(0));
    Dialogs.AnswerMessage(MsgResult::Ok);
    bool enabledDuringFetch = false;
    // Collects whether the window was ever enabled during the fetch; a single such moment would
    // let the user start another command over it.
    Fake.SetOnProcessEvents([&] { enabledDuringFetch = enabledDuringFetch || window.isEnabled(); });

    window.ResultTreeDblClick();

    EXPECT_FALSE(enabledDuringFetch);
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].kind, MsgKind::Warning);
    EXPECT_NE(Dialogs.calls[0].text.indexOf(QStringLiteral("neodpověděl včas")), -1)
        << Dialogs.calls[0].text.toStdString();
    EXPECT_TRUE(window.isEnabled());
    // Two account rows and five message rows.
    EXPECT_EQ(Rows(*window.ResultTree()).size(), 7u) << "the tree stays as it was";
    // A message window that was made for the failed fetch must not be left behind, not even
    // hidden.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_NE(w->objectName(), "wndDrelvan_Msg");
}

// In a Qt dialog Enter presses the default button, and here that could be the one that deletes.
// The window must have no default button, and Enter may act only through the tree, on the current
// row.
TEST_F(ResultDlg, EnterOpensTheMessageAndNeverDeletesAMarkedOne) {
    TwoMailboxes();
    engine::Settings.ShowBlocked = true;
    // Blocked messages come already marked, so one stray deletion command would be enough to ask
    // for Large to be removed.
    Engine.FMsgHeaders[2].Blocked = true; // shown already marked for deletion
    // Enter on the message fetches it (the connection fails: reported, nothing else).
    OpenForDeletion("one", 3);
    Fake.Proof(1, "u-a1", 100, "Subject: Small\r\n\r\n").List(1, 100).ExpectClient("RETR 1\r\n").FailReceive();
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    window.show();
    window.activateWindow();
    // Key presses go to the active window, so the test waits for that before it sends any.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const QPushButton* button : window.findChildren<QPushButton*>())
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
    QTreeWidget* tree = window.ResultTree();
    const QTreeWidgetItem* marked = tree->topLevelItem(0)->child(2);
    ASSERT_EQ(marked->checkState(0), Qt::Checked);
    tree->setFocus();
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    // A single answer, for the warning after the failed fetch; a question about deleting would
    // find nothing queued.
    Dialogs.AnswerMessage(MsgResult::Ok);

    QTest::keyClick(tree, Qt::Key_Return);
    // The second Enter goes to the window itself, outside the tree, where a default button would
    // catch it. It must do nothing, not even fetch the message again, for which there is no
    // script.
    QTest::keyClick(&window, Qt::Key_Return);

    ASSERT_EQ(Dialogs.calls.size(), 1u) << "no question about deleting or closing";
    EXPECT_EQ(Dialogs.calls[0].kind, MsgKind::Warning);
    EXPECT_EQ(Fake.ClientBytes().find("DELE"), std::string::npos);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.result(), 0);
    // The mark was neither acted on nor cleared.
    EXPECT_EQ(marked->checkState(0), Qt::Checked);
}

TEST_F(ResultDlg, AfterAMessageWindowTheFocusIsBackOnItsRow) {
    TwoMailboxes();
    OpenForDeletion("one", 3);
    // The whole fetch succeeds this time and the connection is closed with QUIT, so the message
    // window really opens.
    Fake.Proof(1, "u-a1", 100, "Subject: Small\r\n\r\n").List(1, 100).Retr(1, "From: jana@a.cz\r\nSubject: Small\r\n\r\nAhoj\r\n").Quit();
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTreeWidget* tree = window.ResultTree();
    tree->setFocus();
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    bool shown = false;
    // Prepared before the key press, since the press does not return until the message window is
    // closed again.
    testsupport::WhenModalShows([&](QWidget* message) {
        shown = message->objectName() == "wndDrelvan_Msg";
        QTest::keyClick(message, Qt::Key_Escape);
    });
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_TRUE(shown);
    // The window was disabled during the fetch, and a disabled widget loses the focus in Qt; it
    // has to be given back to the tree and not to the first button.
    EXPECT_EQ(window.focusWidget(), tree);
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0)->child(0));
    // Space goes to the row (its mark), never to "Poštovní klient".
    QTest::keyClick(window.focusWidget(), Qt::Key_Space);
    // Had a button taken the focus, Space would have pressed it and ended the window with a
    // result.
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.result(), 0);
}

// The double cannot show which button a real message box gives to Enter, so this test uses the box
// itself.
TEST_F(ResultDlg, EnterOnTheRealDeleteQuestionDeletesNothing) {
    TwoMailboxes();
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    window.show();
    Mark(window, 0, 1);
    // Takes the double away, so the question is a real modal box that the callback below has to
    // answer.
    platform::SetDialogs(nullptr); // the system's own box, as the user gets it
    QString asked;
    testsupport::WhenModalShows([&](QWidget* box) {
        // "qt_msgbox_label" is the object name Qt gives to the text label of a QMessageBox. The
        // text is copied because the box is gone by the time it is checked.
        asked = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::mouseClick(Find<QPushButton>(window, "XiButton1"), Qt::LeftButton);
    // Puts the double back for the rest of the test and for the checks in the fixture's
    // destructor.
    platform::SetDialogs(&Dialogs);
    EXPECT_TRUE(asked.startsWith(QStringLiteral("Smazat 1 označenou zprávu ze serveru?")))
        << asked.toStdString();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(Fake.ClientBytes().empty()) << "no server contacted";
}

// The key is sent to the tree, which has to let it through to the window's command. Both mailboxes
// come back empty, so the headers and the row text show that the load ran and the tree was filled
// again.
TEST_F(ResultDlg, F5RefreshesTheWindow) {
    TwoMailboxes();
    EmptyReload();
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(window.ResultTree(), Qt::Key_F5);
    // Both scripted logins were used, so the reload went through each account.
    EXPECT_TRUE(Fake.Done());
    EXPECT_TRUE(Engine.FMsgHeaders.empty()) << "the mailboxes were read again";
    EXPECT_EQ(window.ResultTree()->topLevelItem(0)->text(1), "Žádné nové zprávy.");
}

} // namespace

// The load has three stages in the script: the counts, one header for each of the two messages,
// then the ids. The line is expected to name the account and the message being read, "1 z 2", and
// to be replaced by the usual summary after the load.
TEST_F(ResultDlg, ALongHeaderLoadShowsWhereItIsInTheStatusLine) {
    Engine.FAccounts = {Account("a.cz", "one")};
    Fake.Greeting().Login("one", "pw-one").Stat(2).Last(0);
    Fake.Header(1, "Subject: first\r\n\r\n", 100).Header(2, "Subject: second\r\n\r\n", 200);
    Fake.ExpectClient("UIDL\r\n").Server("+OK\r\n1 a\r\n2 b\r\n.\r\n").Quit();
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    window.show();
    const auto* status = window.findChild<QLabel*>(QStringLiteral("lStatus"));
    ASSERT_NE(status, nullptr);
    std::vector<std::string> seen;
    // Keeps each text the line shows, leaving out repeats in a row, since the progress is there
    // only between events and is gone when the click returns.
    Fake.SetOnProcessEvents([&] {
        const std::string text = status->text().toStdString();
        if (seen.empty() || seen.back() != text) seen.push_back(text);
    });
    // Every load counts as long here: the threshold is a moment, not part of the behaviour.
    const int delay = std::exchange(TwndDrelvan_Result::LoadProgressDelayMs, 0);
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("XiButton2")), Qt::LeftButton);
    TwndDrelvan_Result::LoadProgressDelayMs = delay;

    // Looks for one exact text among all those seen, as how many others appear depends on how
    // often events are let through.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Načítám hlavičky: one@a.cz, 1 z 2"), seen.end())
        << ::testing::PrintToString(seen);
    EXPECT_EQ(window.ResultTree()->topLevelItem(0)->childCount(), 2) << "the tree is filled after";
    EXPECT_FALSE(status->text().startsWith(QStringLiteral("Načítám"))) << "the load's line gives way";
    EXPECT_TRUE(Fake.Done());
}

// The window does not open the account dialog itself but calls a command handed to it, with itself
// as the parent and the index of the account. The test puts a recorder in its place. A failed
// account leads there on a double click, any other only through the context menu.
TEST_F(ResultDlg, AnAccountRowOpensTheAccountDialogThroughTheCommandAndShowsTheEdit) {
    Engine.FAccounts = {Account("a.cz", "one"), Account("b.cz", "two")};
    Engine.FAccounts[0].Error = 1;
    engine::SetFieldText(Engine.FAccounts[0].ErrorText, "Certifikát serveru není důvěryhodný.");
    Engine.FAccounts[1].Checked = 1;
    TwndDrelvan_Result window(Engine);
    std::vector<std::size_t> edited;
    std::vector<bool> onTopMeanwhile;
    // Stands in for the dialog: it notes whether the window was lowered meanwhile, clears the
    // error as an accepted edit would, and returns true to report a change.
    window.SetEditAccountCommand([&](QWidget* parent, std::size_t index) {
        EXPECT_EQ(parent, &window);
        onTopMeanwhile.push_back(bool(window.windowFlags() & Qt::WindowStaysOnTopHint));
        edited.push_back(index);
        Engine.FAccounts[index].Error = 0; // as the dialog's OK leaves it
        return true;
    });
    window.FillTree();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTreeWidget* tree = window.ResultTree();
    // Asks for the rectangle on each use, because a refill makes new items.
    const auto rowCentre = [&](int row) {
        return tree->visualItemRect(tree->topLevelItem(row)).center();
    };
    // The view opens what the first click of the pair pressed.
    const auto doubleClick = [&](int row) {
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rowCentre(row));
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rowCentre(row));
    };

    // A double click on the failed account leads to its settings; the row then shows the edit.
    doubleClick(0);
    // The command got index 0, the position in FAccounts.
    EXPECT_EQ(edited, (std::vector<std::size_t>{0}));
    EXPECT_EQ(onTopMeanwhile, (std::vector<bool>{false})) << "the dialog is not hidden behind";
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    // With the error cleared, and the account neither checked nor holding messages, the row falls
    // back to "not checked". The refresh takes the new state from the engine without contacting a
    // server.
    EXPECT_EQ(tree->topLevelItem(0)->text(1), QStringLiteral("Schránka nebyla kontrolována."));

    // On an account that did not fail a double click keeps its meaning.
    Dialogs.AnswerMessage(MsgResult::Ok);
    // The second account has been checked without an error, so the double click gives the usual
    // notice that no message is selected, and the command is not called.
    doubleClick(1);
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].text, "Není vybrána žádná zpráva.");
    EXPECT_EQ(edited.size(), 1u);

    // The context menu leads there from any account row.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rowCentre(1));
    // A right click simulated by QTest does not produce a context menu event, so the event is
    // built by hand and sent to the viewport, where the tree expects it.
    QContextMenuEvent menuKey(QContextMenuEvent::Mouse, rowCentre(1),
                               tree->viewport()->mapToGlobal(rowCentre(1)));
    QApplication::sendEvent(tree->viewport(), &menuKey);
    auto* menu = Find<QMenu>(window, "pmTree");
    auto* item = Find<QAction>(window, "mmEditAccount");
    // The menu is a window of its own; the position of its entry is needed for the click and is
    // reliable only once it is shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_EQ(item->text(), QStringLiteral("Upravit účet..."));
    ASSERT_TRUE(item->isVisible() && item->isEnabled());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    // Index 1 is added although that account has not failed: the menu leads to the settings from
    // any account row.
    EXPECT_EQ(edited, (std::vector<std::size_t>{0, 1}));
}

// The entry is hidden and not merely disabled when the window was given no command to run.
TEST_F(ResultDlg, WithoutACommandTheAccountRowsLeadNowhere) {
    TwoMailboxes();
    TwndDrelvan_Result window(Engine);
    window.FillTree();
    EXPECT_FALSE(Find<QAction>(window, "mmEditAccount")->isVisible());
}

// "Zrušit" on a deletion the server never answers: the deletion ends without QUIT, and no
// server is asked again; the rows stay as they were, the marked one still marked.
TEST(ResultDlgStop, ZrusitEndsTheDeletionAndNoServerIsAskedAgain) {
    using namespace std::chrono_literals;
    engine::Settings = engine::TSettings{};
    // This test needs a real socket and a server that stays silent, so it does without the fixture
    // and makes its own dialogs, engine and settings.
    DialogsDouble dialogs;
    const platform::ScopedDialogs useDialogs{dialogs};
    // Atomic, because the server's handler counts while the test's own thread is busy with the
    // window.
    std::atomic<int> sessions{0};
    testsupport::TFakePop3Server server([&sessions](testsupport::TFakeSession& s) {
        // The first session sees 0 and is served; any later one sees at least 1 and is closed at
        // once, and the total shows afterwards whether a reload was tried.
        if (sessions++ > 0) return; // a reload: closed at once, and counted
        s.Send("+OK ready\r\n");
        // Ends when no further line comes, that is when the client has gone.
        while (const auto line = s.ReadLine()) {
            // The command word without its arguments; for a line with no blank, find() gives npos
            // and substr() takes the whole line.
            const std::string cmd = line->substr(0, line->find(' '));
            // All steps up to here succeed, so the stop is pressed while the client waits for the
            // answer to DELE and the fate of the message is still open.
            if (cmd == "DELE") {
                s.Stall(); // silent until the client leaves
                return;
            }
            if (cmd == "USER" || cmd == "PASS") s.Send("+OK\r\n");
            else if (cmd == "STAT") s.Send("+OK 1 100\r\n");
            else if (cmd == "LAST") s.Send("+OK 0\r\n");
            else if (cmd == "UIDL") s.Send("+OK 1 u-1\r\n");
            else if (cmd == "LIST") s.Send("+OK 1 100\r\n");
            else if (cmd == "TOP") s.Send("+OK\r\nSubject: Hello\r\n\r\n.\r\n");
            else s.Send("-ERR\r\n");
        }
    });
    // Only the stop can end the wait: every time-out is far beyond the test's own limits.
    platform::TSocketTransportOptions options;
    options.ConnectTimeout = 1h;
    options.IdleTimeout = 1h;
    engine::TDrelvanEngine engine(
        std::make_unique<pop3::TVopPOP>(std::make_unique<platform::TSocketTransport>(options)));
    // The client's own limit for a reply is raised along with those of the transport; the shortest
    // of them would otherwise end the wait before the stop could.
    engine.POP().ReplyTimeout = 1h;
    TAccount account = Account("127.0.0.1", "joe");
    account.Port = server.Port();
    account.Checked = 1;
    account.MsgCount = 1;
    engine.FAccounts = {account};
    // Id, size and subject match what the server answers to UIDL, LIST and TOP, so the proof
    // succeeds and the client gets as far as DELE.
    engine.FMsgHeaders = {Header(0, 0, "jana@a.cz", "Hello", 100, "u-1")};

    TwndDrelvan_Result window(engine);
    window.FillTree();
    window.ResultTree()->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
    // Taken before the command, to compare with the tree after the stop.
    const std::vector<std::string> rowsBefore = Rows(*window.ResultTree());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // All three answers are queued in advance, since the click below returns only when everything
    // is over.
    dialogs.AnswerMessage(MsgResult::Yes); // delete
    dialogs.AnswerMessage(MsgResult::No);  // keep the window
    dialogs.AnswerMessage(MsgResult::Ok);  // what was not deleted
    bool stopOffered = false;
    // Waits for the progress window by its name, as other modal windows may come first. The
    // failure of an ASSERT inside the callback ends only the callback.
    testsupport::WhenModalShows(QStringLiteral("ServerProgress"), [&](QWidget* progress) {
        auto* stop = progress->findChild<QPushButton*>(QStringLiteral("bStop"));
        ASSERT_NE(stop, nullptr);
        stopOffered = stop->text() == QStringLiteral("Zrušit");
        QTest::mouseClick(stop, Qt::LeftButton);
    });

    QTest::mouseClick(Find<QPushButton>(window, "XiButton1"), Qt::LeftButton);

    EXPECT_TRUE(stopOffered);
    // The server's record is read only after the session has ended, so the last command in it is
    // final.
    ASSERT_TRUE(server.WaitForSessions(1));
    EXPECT_EQ(sessions, 1) << "no reload after the stop";
    const std::vector<std::string> commands = server.Commands();
    ASSERT_FALSE(commands.empty());
    // Without QUIT a POP3 server must not remove the message, even if it had received the DELE;
    // leaving this way is what makes the stop harmless to the mailbox.
    EXPECT_EQ(commands.back(), "DELE 1") << "the connection closed without QUIT";
    ASSERT_EQ(dialogs.calls.size(), 3u);
    // The stopped message is reported like any other that was not deleted, with the stop as its
    // reason.
    EXPECT_EQ(dialogs.calls[2].text, QStringLiteral("Tyto zprávy se nepodařilo smazat ze serveru:\n"
                                                    "joe@127.0.0.1: „Hello“ – Práce se serverem byla zastavena."));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isEnabled());
    // No reload and no refill took place, so the row and its mark are still there and the user can
    // try again without marking the message anew.
    EXPECT_EQ(Rows(*window.ResultTree()), rowsBefore);
    EXPECT_EQ(window.ResultTree()->topLevelItem(0)->child(0)->checkState(0), Qt::Checked);
    // The engine still knows the message as well, so the tree and its data agree.
    EXPECT_EQ(engine.FMsgHeaders.size(), 1u);
    EXPECT_TRUE(dialogs.unexpected.empty());
}
