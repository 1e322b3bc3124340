/*
 * Drives the account settings dialog through its widgets, drawn off screen, and checks what it
 * shows, what it writes into an engine::TAccount and which message boxes it raises. A typical test
 * loads a record, changes controls found by object name, clicks a button and then has StoreAccount
 * fill a copy that is compared field by field or byte by byte. Boxes are answered by a
 * DialogsDouble, so the answer has to be queued before the click that asks. The tests of
 * EditAccount arm a callback before the call, because that call returns only when the dialog is
 * closed. A second fixture adds an in-memory trust record for the choice of encryption and for
 * refused certificates.
 */
#include "ui/ConfigDlg.h"

#include "engine/Accounts.h"
#include "engine/Passwords.h"
#include "engine/ServerTrust.h"
#include "platform/DialogsDouble.h"
#include "platform/KeyringDouble.h"
#include "platform/PrefStoreDouble.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/QtTestEnvironment.h"
#include "tests/support/WhenModalShows.h"
#include "tests/ui/TestCertificate.h"
#include "ui/TrustQuestion.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <cstring>
#include <memory>
#include <string>

using platform::DialogsDouble;
using platform::MsgButtons;
using platform::MsgKind;
using platform::MsgResult;
using ui::TwndDrelvan_Config;

using testsupport::WhenModalShows;

namespace {

// The variable exists for its initialiser: it registers the environment before main() runs the
// tests. GoogleTest owns the object, so nothing here deletes it. No widget can be made at
// namespace scope, as the QApplication comes only with the environment's SetUp.
const auto* const kEnvironment = testsupport::AddQtEnvironment<QApplication>(
    "ConfigDlgGuiTest", testsupport::TQtDesktop::Offscreen);

// Searches the whole tree below `dialog` by type and object name, so a control of the right name
// but another type counts as absent. The failure is recorded without leaving the test, and null is
// returned: a caller that uses the result directly crashes right after the message, while one that
// wants to stop cleanly checks with ASSERT_NE first.
template <class T>
T* Find(const QWidget& dialog, const char* name) {
    T* child = dialog.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) ADD_FAILURE() << "no control " << name;
    return child;
}

// Windows-1250 bytes of the Czech words used below.
const std::string kNovak = "jan.nov\xE1k";  // jan.novák
// A hex escape takes in every hex digit that follows it, so these literals work unsplit only
// because the next letters (k, h, l) are not hex digits.
const std::string kVyhra = "V\xFDhra";      // Výhra
const std::string kZluty = "\x9Elut\xFD";   // žlutý

// A record with recognisable values in its fields, so that a test can tell a field the dialog
// cleared from one it left alone. The tests below count on its contents: two sender words, two
// subject words, port 995 and an interval of 15.
engine::TAccount FilledAccount() {
    engine::TAccount a;
    // Zeroes the unused word entries and the bytes behind each text too. The empty entries end the
    // word lists, and SameBytes compares those bytes as well.
    std::memset(&a, 0, sizeof a);
    a.Reserved = 0x55;
    engine::SetFieldText(a.Server, "pop.example.cz");
    engine::SetFieldText(a.UserName, kNovak);
    engine::SetFieldText(a.Password, "tajn\xE9 heslo"); // tajné heslo
    engine::SetFieldText(a.ErrorText, "-ERR chyba");
    a.Interval = 15;
    a.MsgCount = 7;
    a.BlockedCount = 2;
    a.Active = 1;
    a.Error = 1;
    a.Checked = 1;
    engine::SetWordText(a.BlockedSenders[0], "spam");
    a.BlockedSenders[0].Enabled = 1;
    engine::SetWordText(a.BlockedSenders[1], "reklama");
    // Entry 2 is left empty by the memset, which ends the sender list after two words although
    // entry 3 holds text again.
    a.BlockedSenders[1].Enabled = 0;
    // Left over behind the end of the list: never shown, dropped when stored.
    engine::SetWordText(a.BlockedSenders[3], "zbytek");
    // A word with a letter outside ASCII, so that reading and writing have to go through the code
    // page.
    engine::SetWordText(a.BlockedSubjects[0], kVyhra);
    a.BlockedSubjects[0].Enabled = 7; // any non-zero byte is true
    // The longest word there is: 100 bytes fill the text of an entry, with no room for a
    // terminating zero. The flag follows directly, which makes 101 bytes an entry.
    engine::SetWordText(a.BlockedSubjects[1], std::string(100, 'x'));
    a.BlockedSubjects[1].Enabled = 1;
    // The half is exact in binary, so the store test may compare this double with ==.
    a.LastCheck = 45000.5;
    a.Port = 995;
    a.Status = engine::asError;
    return a;
}

// The texts in row order, which is also the order in which the words are stored.
QStringList Words(const QListWidget* list) {
    QStringList words;
    for (int i = 0; i < list->count(); ++i)
        words << list->item(i)->text();
    return words;
}

// The check marks by row, to be read side by side with Words(): row i here belongs to word i
// there.
QList<bool> Checks(const QListWidget* list) {
    QList<bool> checks;
    for (int i = 0; i < list->count(); ++i)
        checks << (list->item(i)->checkState() == Qt::Checked);
    return checks;
}

// Compares the records as raw memory, so bytes left behind the end of a text or of a list count as
// a difference. Both sides therefore have to start from the same zeroed record.
bool SameBytes(const engine::TAccount& a, const engine::TAccount& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Tells a field that was cleared to its end from one that merely starts with a zero byte.
bool AllZero(const char* begin, std::size_t size) {
    return std::all_of(begin, begin + size, [](char c) { return c == '\0'; });
}

// Every test answers its boxes through the double and fails on a box it did not script.
class ConfigDlgTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ended the test body early. The text of the first unscripted box
    // goes into the message, since that is usually enough to see which question came up.
    void TearDown() override {
        EXPECT_TRUE(dialogs.unexpected.empty())
            << "unscripted box: " << (dialogs.unexpected.empty() ? "" : dialogs.unexpected[0]);
        // An answer still waiting means that an expected box never came. Queueing an answer is
        // thus also a check that the question is asked.
        EXPECT_EQ(dialogs.PendingAnswers(), 0u);
    }

    // The dialog loaded with `account`, controls looked up by name.
    void Open(const engine::TAccount& account) {
        // A second Open in the same test replaces the dialog and deletes the former one with its
        // controls. Pointers to them taken before, other than the members set again below, are
        // then dangling.
        dlg = std::make_unique<TwndDrelvan_Config>();
        dlg->LoadAccount(account);
        eServer = Find<QLineEdit>(*dlg, "eServer");
        eAccount = Find<QLineEdit>(*dlg, "eAccount");
        ePwd = Find<QLineEdit>(*dlg, "ePwd");
        eBlock = Find<QLineEdit>(*dlg, "eBlock");
        sePort = Find<QSpinBox>(*dlg, "sePort");
        seInt = Find<QSpinBox>(*dlg, "seInt");
        cbxActive = Find<QCheckBox>(*dlg, "cbxActive");
        pc = Find<QTabWidget>(*dlg, "pc");
        clbSenders = Find<QListWidget>(*dlg, "clbSenders");
        clbSubjects = Find<QListWidget>(*dlg, "clbSubjects");
        add = Find<QPushButton>(*dlg, "LbButton1");
        remove = Find<QPushButton>(*dlg, "LbButton2");
        removeAll = Find<QPushButton>(*dlg, "LbButton3");
        ok = Find<QPushButton>(*dlg, "OK");
        cancel = Find<QPushButton>(*dlg, "Button1");
    }

    // Takes the user's way, through the field and the button, so trimming, the search for
    // duplicates and the limits apply. The word goes to the list of the tab page that is active at
    // the time.
    void AddWord(const QString& word) {
        eBlock->setText(word);
        add->click();
    }

    // The order of these three members matters: they are destroyed from last to first, so the
    // dialog goes while the double is still installed, and the double outlives the scope that
    // refers to it.
    DialogsDouble dialogs;
    platform::ScopedDialogs scope{dialogs};
    std::unique_ptr<TwndDrelvan_Config> dlg;
    // Plain pointers to children of `dlg`, which owns them. They are null until Open has run.
    QLineEdit *eServer = nullptr, *eAccount = nullptr, *ePwd = nullptr, *eBlock = nullptr;
    QSpinBox *sePort = nullptr, *seInt = nullptr;
    QCheckBox* cbxActive = nullptr;
    QTabWidget* pc = nullptr;
    QListWidget *clbSenders = nullptr, *clbSubjects = nullptr;
    QPushButton *add = nullptr, *remove = nullptr, *removeAll = nullptr, *ok = nullptr,
                *cancel = nullptr;
};

} // namespace

// --- layout ---

TEST_F(ConfigDlgTest, CaptionsAndLayoutAreTheDialogsOwn) {
    Open(FilledAccount());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Drelvan"));
    // A fixed size, the one its content asks for (on a screen with room for it).
    EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize());
    EXPECT_EQ(dlg->size(), dlg->sizeHint());

    // Captions as shown; '&' marks the accelerator, which leads to the field.
    const auto shown = [](QString text) { return text.remove(u'&'); };
    QStringList labels;
    // Labels are compared by what they say, not by name, and without the '&' marks, so moving an
    // accelerator to another letter does not break the check.
    for (const QLabel* label : dlg->findChildren<QLabel*>())
        labels << shown(label->text());
    for (const char* caption : {"Nastavení schránky", "E-mailová adresa:", "Server:", "Port:",
                                "Účet:", "Heslo:", "Interval:", "min."})
        EXPECT_TRUE(labels.contains(QString::fromUtf8(caption))) << caption;
    for (const QLabel* label : dlg->findChildren<QLabel*>()) {
        // A QLabel makes a shortcut of '&' only when it has a buddy, the control that then gets
        // the focus. Without one the accelerator would lead nowhere.
        if (label->text().contains(u'&')) {
            EXPECT_NE(label->buddy(), nullptr) << label->text().toStdString();
        }
    }

    EXPECT_EQ(shown(cbxActive->text()), QStringLiteral("Kontrolovat"));
    EXPECT_EQ(pc->count(), 2);
    // The blank at each end belongs to the caption and is compared too.
    EXPECT_EQ(pc->tabText(0), QStringLiteral(" Blokovaní odesílatelé "));
    EXPECT_EQ(pc->tabText(1), QStringLiteral(" Blokované předměty "));
    EXPECT_EQ(pc->currentIndex(), 0);
    EXPECT_EQ(shown(add->text()), QStringLiteral("Přidat"));
    EXPECT_TRUE(add->font().bold());
    EXPECT_TRUE(ok->isDefault()) << "Enter means OK";
    // Enter in the word field does press this button, but that is handled for the field alone; as
    // the default button it would take Enter from OK everywhere else.
    EXPECT_FALSE(add->isDefault());
    EXPECT_EQ(shown(remove->text()), QStringLiteral("Odstranit"));
    EXPECT_EQ(shown(removeAll->text()), QStringLiteral("Odstranit vše"));
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_EQ(cancel->text(), QStringLiteral("Zrušit"));
    EXPECT_EQ(ePwd->echoMode(), QLineEdit::Password);

    // Navy, word-wrapped explanations above each list.
    const struct {
        QListWidget* list;
        const char* text;
    } pages[] = {
        {clbSenders, "Pokud se zadané slovo vyskytuje kdekoliv v položce Odesílatel je tato "
                     "zpráva označena jako blokovaná."},
        {clbSubjects, "Pokud se zadané slovo vyskytuje kdekoliv v položce Předmět je tato zpráva "
                      "označena jako blokovaná."},
    };
    for (const auto& page : pages) {
        // A search without a name returns the first label found below the page, so the explanation
        // has to be the label that is found first there.
        const QLabel* explanation = page.list->parentWidget()->findChild<QLabel*>();
        ASSERT_NE(explanation, nullptr);
        EXPECT_EQ(explanation->text(), QString::fromUtf8(page.text));
        EXPECT_TRUE(explanation->wordWrap());
        EXPECT_EQ(explanation->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    }

    // Header band with the picture and the white bold title.
    const QWidget* header = Find<QWidget>(*dlg, "pnlHeader");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->palette().color(QPalette::Window), QColor(29, 54, 82));
    const QLabel* title = Find<QLabel>(*dlg, "lTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(Qt::white));
    const QLabel* picture = Find<QLabel>(*dlg, "imgHeader");
    ASSERT_NE(picture, nullptr);
    const QImage image = picture->pixmap().toImage();
    ASSERT_EQ(image.size(), QSize(48, 48));
    // Counts the pixels that are not fully transparent. More than 576 of the 2304 have to be
    // drawn; a pixmap of the right size that stayed transparent would give 0.
    int drawn = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            drawn += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    EXPECT_GT(drawn, 48 * 48 / 4) << "the gears picture did not load";
}

// --- load ---

TEST_F(ConfigDlgTest, AServerWithoutUniqueIdsIsNamedUnderTheFields) {
    for (const bool noUidl : {false, true}) {
        SCOPED_TRACE(noUidl);
        Open(engine::TAccount{});
        dlg->ShowNoUidl(noUidl);
        // isVisible() is false for every child of a window that is not shown, so without this the
        // case with the note would fail whatever ShowNoUidl did.
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        const QLabel* note = Find<QLabel>(*dlg, "lNoUidl");
        EXPECT_EQ(note->isVisible(), noUidl);
        EXPECT_TRUE(note->text().contains(QStringLiteral("každá změna počtu zpráv")));
    }
}

// Checks one direction only, from the record to the controls: windows-1250 bytes become Unicode
// text (0xE1 is shown as á), and the sender list stops at the empty entry 2, so "zbytek" from
// entry 3 does not appear.
TEST_F(ConfigDlgTest, LoadShowsEveryFieldAndTheWordListsUpToTheFirstEmptyEntry) {
    Open(FilledAccount());
    EXPECT_EQ(eServer->text(), QStringLiteral("pop.example.cz"));
    EXPECT_EQ(eAccount->text(), QStringLiteral("jan.novák"));
    EXPECT_EQ(ePwd->text(), QStringLiteral("tajné heslo"));
    EXPECT_EQ(seInt->value(), 15);
    EXPECT_TRUE(cbxActive->isChecked());
    EXPECT_EQ(sePort->value(), 995);
    EXPECT_EQ(Words(clbSenders), (QStringList{"spam", "reklama"}));
    EXPECT_EQ(Checks(clbSenders), (QList<bool>{true, false}));
    // The second word has no terminating zero. Reading on to the next zero byte would take in the
    // flag behind it and show 101 characters.
    EXPECT_EQ(Words(clbSubjects), (QStringList{"Výhra", QString(100, u'x')}));
    // The first subject has the flag 7 in the record and shows as checked like a 1.
    EXPECT_EQ(Checks(clbSubjects), (QList<bool>{true, true}));
    EXPECT_TRUE(eBlock->text().isEmpty());
}

// The provider is found from the server's name, whatever its case and the blanks around it: "
// POP3.Seznam.cz " is still Seznam.cz. The address is filled in where the login is itself an
// address; a bare login such as "ann" or "jan" leaves it empty here.
TEST_F(ConfigDlgTest, AnEditedAccountShowsTheAddressAndProviderAPresetTells) {
    const struct {
        const char* server;
        const char* login;
        const char* address;
        const char* provider;
    } cases[] = {
        {"pop3.seznam.cz", "jana@email.cz", "jana@email.cz", "Seznam.cz"},
        {" POP3.Seznam.cz ", "jana@seznam.cz", "jana@seznam.cz", "Seznam.cz"},
        {"pop.gmail.com", "ann", "", "Gmail"}, // two domains: the address is not known
        {"pop.example.cz", "jan@example.cz", "jan@example.cz", "Jiný poskytovatel"},
        {"pop.example.cz", "jan", "", "Jiný poskytovatel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " " + c.login);
        engine::TAccount a = FilledAccount();
        engine::SetFieldText(a.Server, c.server);
        engine::SetFieldText(a.UserName, c.login);
        Open(a);
        EXPECT_EQ(Find<QLineEdit>(*dlg, "eEmail")->text(), QString::fromUtf8(c.address));
        EXPECT_EQ(Find<QComboBox>(*dlg, "cbProvider")->currentText(), QString::fromUtf8(c.provider));
        // The loose comparison that finds the provider must not leak into the field: the server
        // keeps its blanks and capitals.
        EXPECT_EQ(eServer->text(), QString::fromUtf8(c.server)) << "nothing is changed by showing";
        EXPECT_EQ(eAccount->text(), QString::fromUtf8(c.login));
    }
}

TEST_F(ConfigDlgTest, ByHandOnlyIsNoNumberOfMinutes) {
    Open(FilledAccount());
    dlg->show();
    const QLabel* minutes = Find<QLabel>(*dlg, "lMinutes");
    EXPECT_TRUE(minutes->isVisible());
    seInt->setFocus();
    // Zero is the lowest value of the box and is shown as words in place of a number, so the unit
    // label behind it has to go.
    seInt->setValue(0);
    EXPECT_EQ(seInt->text(), QStringLiteral("jen ručně"));
    EXPECT_FALSE(minutes->isVisible()) << "not \"jen ručně min.\"";
    // A step up from the words has to lead back to plain numbers: 0 becomes 1 and the unit
    // returns.
    QTest::keyClick(seInt, Qt::Key_Up);
    EXPECT_EQ(seInt->value(), 1);
    EXPECT_TRUE(minutes->isVisible());
}

// The server's own text is quoted in the result and followed by advice. "mailbox locked" arrives
// without a full stop, so the dialog has to add one before "Zkuste", or the two would read as one
// sentence.
TEST_F(ConfigDlgTest, TheServersWordsEndBeforeTheAdviceBegins) {
    testsupport::TFakeTransport server;
    // The script is in the order of the conversation: greeting, login, the STAT that is turned
    // down, then the farewell. The login must match the name and password typed below.
    server.Greeting().Login("jan", "pw").ExpectClient("STAT\r\n").Server("-ERR mailbox locked\r\n").Quit();
    // A static hook, shared by every dialog in the process, and the lambda refers to the local
    // `server`. It has to be taken off again before this test ends.
    TwndDrelvan_Config::TrialTransport = [&server] { return server.MakeTransport(); };
    Open(FilledAccount());
    dlg->show();
    eAccount->setText(QStringLiteral("jan"));
    ePwd->setText(QStringLiteral("pw"));
    // The script talks in plain text, so the port moves from the record's 995, where TLS from the
    // first byte is customary, to 110.
    sePort->setValue(110);
    // Nothing is waited for after the click: the result is expected in the label when the click
    // returns, which is why the hook can be removed on the next line.
    QTest::mouseClick(Find<QPushButton>(*dlg, "bTry"), Qt::LeftButton);
    TwndDrelvan_Config::TrialTransport = nullptr;
    const QString text = Find<QLabel>(*dlg, "lTry")->text();
    EXPECT_TRUE(text.contains(QStringLiteral("mailbox locked. Zkuste"))) << text.toStdString();
}

TEST_F(ConfigDlgTest, ANewAccountStartsInTheAddressField) {
    engine::TAccount fresh;
    std::memset(&fresh, 0, sizeof fresh);
    Open(fresh);
    dlg->show();
    // QApplication::focusWidget() is null while no window of the program is active, so the focus
    // can be judged only after the activation has gone through.
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    EXPECT_EQ(QApplication::focusWidget(), Find<QLineEdit>(*dlg, "eEmail"));
}

// Each record is zero except for the port, so the loop also shows that an empty record loads as
// empty fields and an empty list.
TEST_F(ConfigDlgTest, ThePortShownIsTheRecordsAndZeroShowsAsTheDefault) {
    const struct {
        const char* name;
        std::uint16_t stored;
        int shown;
    } cases[] = {
        {"fresh record from the main window", 110, 110},
        {"zero, as the accounts file turns it into 110", 0, 110},
        {"lowest", 1, 1},
        {"highest", 65535, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::TAccount account;
        std::memset(&account, 0, sizeof account);
        account.Port = c.stored;
        Open(account);
        // The box starts at 1 and cannot show a stored 0. Left to the box alone it would become 1;
        // the expected value is 110, the default.
        EXPECT_EQ(sePort->value(), c.shown);
        EXPECT_EQ(seInt->value(), 0);
        EXPECT_TRUE(eServer->text().isEmpty());
        EXPECT_EQ(clbSenders->count(), 0);
    }
}

// Both numbers end at 65535, the largest 16-bit value. The interval may be 0, which means checking
// by hand only; the port may not, as a stored 0 is read as 110.
TEST_F(ConfigDlgTest, NumberFieldsKeepToSixteenBitsAndAPortOfAtLeastOne) {
    Open(FilledAccount());
    EXPECT_EQ(seInt->minimum(), 0);
    EXPECT_EQ(seInt->maximum(), 65535);
    EXPECT_EQ(sePort->minimum(), 1);
    EXPECT_EQ(sePort->maximum(), 65535);
}

// --- store ---

TEST_F(ConfigDlgTest, OkStoresEveryFieldPacksTheWordsAndClearsTheRunTimeState) {
    // Kept unchanged as the starting point: StoreAccount works on a copy, so what the dialog must
    // not touch can be told from what it rewrites.
    const engine::TAccount before = FilledAccount();
    Open(before);
    eServer->setText(QStringLiteral("  pošta.example.cz "));
    eAccount->setText(QStringLiteral("žlutý"));
    ePwd->setText(QString());
    seInt->setValue(65535);
    sePort->setValue(1);
    cbxActive->setChecked(false);
    clbSenders->item(0)->setCheckState(Qt::Unchecked);
    // The senders page is still active here, so the word becomes the third sender. The page is
    // changed only afterwards, for the removal of a subject.
    AddWord(QStringLiteral("výprodej"));
    pc->setCurrentIndex(1);
    clbSubjects->setCurrentRow(0);
    // Has to come before the click, as the question is asked and answered inside it.
    dialogs.AnswerMessage(MsgResult::Yes);
    remove->click(); // "Výhra"

    // OK checks the texts and ends the dialog; the caller's record changes only when StoreAccount
    // is called with it.
    ok->click();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    engine::TAccount account = before;
    ASSERT_TRUE(dlg->StoreAccount(account));

    EXPECT_EQ(account.Reserved, 0);
    EXPECT_EQ(account.MsgCount, 0);
    EXPECT_EQ(account.Error, 0);
    EXPECT_EQ(account.Checked, 0);
    // Texts unchanged (not trimmed), as windows-1250, zero-filled.
    EXPECT_EQ(engine::FieldText(account.Server), "  po\x9Ata.example.cz ");
    // The text takes 19 bytes (š is one byte in windows-1250) and byte 19 ends it. The remaining
    // 236 bytes have to be zero, so that nothing of an older, longer text stays in the record.
    EXPECT_TRUE(AllZero(account.Server + 20, 256 - 20));
    EXPECT_EQ(engine::FieldText(account.UserName), kZluty);
    // An emptied password is cleared over all 256 bytes, not just cut off at its first one.
    EXPECT_TRUE(AllZero(account.Password, 256));
    EXPECT_EQ(account.Interval, 65535);
    EXPECT_EQ(account.Active, 0);
    EXPECT_EQ(account.Port, 1);

    // The two loaded words and the added one, in the order of the list, with each flag taken from
    // its check mark.
    ASSERT_EQ(engine::WordCount(account.BlockedSenders), 3u);
    EXPECT_EQ(engine::FieldText(account.BlockedSenders[0].Text), "spam");
    EXPECT_EQ(account.BlockedSenders[0].Enabled, 0);
    EXPECT_EQ(engine::FieldText(account.BlockedSenders[1].Text), "reklama");
    EXPECT_EQ(account.BlockedSenders[1].Enabled, 0);
    EXPECT_EQ(engine::FieldText(account.BlockedSenders[2].Text), "v\xFDprodej");
    EXPECT_EQ(account.BlockedSenders[2].Enabled, 1);
    // Entries 3 to 99 are 97 entries of 101 bytes each.
    EXPECT_TRUE(AllZero(reinterpret_cast<const char*>(&account.BlockedSenders[3]), 97 * 101))
        << "the left-over word behind the list must be cleared";
    ASSERT_EQ(engine::WordCount(account.BlockedSubjects), 1u);
    // "Výhra" was removed from entry 0, so the word of 100 characters moves up from entry 1. A gap
    // would end the list before it.
    EXPECT_EQ(engine::FieldText(account.BlockedSubjects[0].Text), std::string(100, 'x'));
    EXPECT_EQ(account.BlockedSubjects[0].Enabled, 1);
    // One word is left, so the other 99 entries, 9999 bytes, are empty.
    EXPECT_TRUE(AllZero(reinterpret_cast<const char*>(&account.BlockedSubjects[1]), 99 * 101));

    // What the dialog does not own stays as it was.
    EXPECT_EQ(engine::FieldText(account.ErrorText), "-ERR chyba");
    EXPECT_EQ(account.BlockedCount, 2);
    EXPECT_EQ(account.LastCheck, 45000.5);
    EXPECT_EQ(account.Status, engine::asError);
}

// A text the user did not edit is stored with its original bytes, not encoded anew from what is
// shown. For the user name, encoding the shown "žlutý" would turn the seven UTF-8 bytes into five
// of windows-1250, and the server would get another login.
TEST_F(ConfigDlgTest, OkWithoutChangesKeepsTheStoredBytesOfEveryText) {
    engine::TAccount before = FilledAccount();
    // Bytes that do not read back as windows-1250 text: UTF-8, and a byte that code page lacks.
    engine::SetFieldText(before.UserName, "\xC5\xBElut\xC3\xBD"); // žlutý in UTF-8
    engine::SetFieldText(before.Password, "p\x81ss");
    // The literal is split because 'e' is a hex digit: in one piece the escape would read on as
    // \x8De.
    engine::SetWordText(before.BlockedSenders[0], "\xC4\x8D" "ek"); // ček in UTF-8
    Open(before);
    // Bytes that are valid UTF-8 are shown as such, not as the windows-1250 letters they would
    // also make.
    EXPECT_EQ(eAccount->text(), QStringLiteral("žlutý"));
    EXPECT_EQ(clbSenders->item(0)->text(), QStringLiteral("ček"));

    ok->click();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    engine::TAccount account = before;
    ASSERT_TRUE(dlg->StoreAccount(account));
    // The differences allowed after an unchanged OK are applied here by hand: run-time fields
    // cleared, left-overs dropped, flags brought to 0 or 1. Any other changed byte fails the
    // comparison.
    engine::TAccount expected = before;
    expected.Reserved = 0;
    expected.MsgCount = 0;
    expected.Error = 0;
    expected.Checked = 0;
    // Entries 2 to 99, 98 of them. Entry 2 was empty already; entry 3 held the left-over.
    std::memset(&expected.BlockedSenders[2], 0, 98 * 101); // the left-over word
    expected.BlockedSubjects[0].Enabled = 1;                 // flags are stored as 0 or 1
    EXPECT_TRUE(SameBytes(account, expected));
}

// --- limits ---

TEST_F(ConfigDlgTest, TextsKeepToTheFieldLimits) {
    const struct {
        const char* name;
        const char* control;
        int limit;
    } cases[] = {
        {"server", "eServer", 255},
        {"account", "eAccount", 255},
        {"password", "ePwd", 190},
        {"word", "eBlock", 100},
    };
    Open(FilledAccount());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QLineEdit* edit = Find<QLineEdit>(*dlg, c.control);
        ASSERT_NE(edit, nullptr);
        // ž is one byte in windows-1250 but two in UTF-8, so a limit counted in UTF-8 bytes would
        // show up here at half the length.
        edit->setText(QString(c.limit, u'ž'));
        EXPECT_EQ(edit->text().size(), c.limit);
        // A QLineEdit with a maximum length cuts a longer text given to setText(), so 256
        // characters for the server come back as 255.
        edit->setText(QString(c.limit + 1, u'ž'));
        EXPECT_EQ(edit->text().size(), c.limit) << "one character too many is refused";
    }

    // A word of exactly 100 characters is stored whole, without a terminator.
    eBlock->setText(QString(100, u'ž'));
    add->click();
    ASSERT_EQ(clbSenders->count(), 3);
    eServer->setText(QString(255, u's'));
    ePwd->setText(QString(190, u'p'));
    ok->click();
    ASSERT_EQ(dlg->result(), QDialog::Accepted);
    engine::TAccount account = FilledAccount();
    ASSERT_TRUE(dlg->StoreAccount(account));
    // Takes exactly 100 bytes by count, as no zero ends the word.
    EXPECT_EQ(std::string(account.BlockedSenders[2].Text, 100), std::string(100, '\x9E'));
    EXPECT_EQ(engine::FieldText(account.Server), std::string(255, 's'));
    EXPECT_EQ(engine::FieldText(account.Password), std::string(190, 'p'));
    // Encoding makes the password longer: 190 bytes turn into 255. This is why its limit is lower
    // than the 255 of the server and the account name.
    EXPECT_EQ(engine::EncodePassword(engine::FieldText(account.Password)).size(), 255u);
}

// The record comes with one character more than the field accepts. As an unedited text is stored
// from its original bytes, the check on OK has to judge the stored 191 characters and not what the
// field would let the user type.
TEST_F(ConfigDlgTest, AStoredPasswordLongerThanTheFileTakesIsRefusedOnOk) {
    engine::TAccount before = FilledAccount();
    engine::SetFieldText(before.Password, std::string(191, 'p'));
    Open(before);
    dialogs.AnswerMessage(MsgResult::Ok);
    ok->click();
    EXPECT_NE(dlg->result(), QDialog::Accepted);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, MsgKind::Warning);
    EXPECT_EQ(dialogs.calls[0].text, QStringLiteral("Pole „Heslo“ je delší než 190 znaků."));

    engine::TAccount account = before;
    // StoreAccount makes the check again on its own and is all or nothing: on refusal it returns
    // false with the record unchanged.
    EXPECT_FALSE(dlg->StoreAccount(account));
    EXPECT_TRUE(SameBytes(account, before));
    // Changed by the user, it goes through.
    ePwd->setText(QString(189, u'p'));
    ok->click();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
}

// The message names the field and quotes the character. An emoji is two UTF-16 units and must be
// quoted as one whole character. For the password nothing is quoted, so no part of it appears on
// the screen.
TEST_F(ConfigDlgTest, ACharacterWindows1250CannotHoldIsRefusedWithAMessage) {
    const struct {
        const char* name;
        const char* control;
        QString text;
        QString message;
    } cases[] = {
        {"server", "eServer", QStringLiteral("pošta☃.cz"),
         QStringLiteral("Pole „Server“ obsahuje znak „☃“, který nelze uložit (znaková sada "
                        "windows-1250).")},
        {"account, outside the 16-bit range", "eAccount", QStringLiteral("jan😀"),
         QStringLiteral("Pole „Účet“ obsahuje znak „😀“, který nelze uložit (znaková sada "
                        "windows-1250).")},
        {"password: the character is not repeated", "ePwd", QStringLiteral("heslo日本"),
         QStringLiteral("Pole „Heslo“ obsahuje znak, který nelze uložit (znaková sada "
                        "windows-1250).")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const engine::TAccount before = FilledAccount();
        Open(before);
        QLineEdit* edit = Find<QLineEdit>(*dlg, c.control);
        ASSERT_NE(edit, nullptr);
        edit->setText(c.text);
        // The double lives through the whole loop, so the calls of the former case are dropped;
        // otherwise the count of one box below would hold only for the first case.
        dialogs.calls.clear();
        dialogs.AnswerMessage(MsgResult::Ok);
        ok->click();
        EXPECT_NE(dlg->result(), QDialog::Accepted) << "the dialog stays open";
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0].kind, MsgKind::Warning);
        EXPECT_EQ(dialogs.calls[0].buttons, MsgButtons::Ok);
        EXPECT_EQ(dialogs.calls[0].title, QStringLiteral("Drelvan"));
        EXPECT_EQ(dialogs.calls[0].text, c.message);
        EXPECT_EQ(dialogs.calls[0].parent, dlg.get());
        EXPECT_EQ(edit->text(), c.text) << "nothing typed is lost";
        engine::TAccount account = before;
        EXPECT_FALSE(dlg->StoreAccount(account));
        EXPECT_TRUE(SameBytes(account, before));
    }
}

// The word is refused when it is added, not later on OK. Only the first unsuitable character is
// quoted, and the field keeps its text with the blanks, as trimming must not alter what the user
// still has to correct.
TEST_F(ConfigDlgTest, AWordWindows1250CannotHoldIsRefusedAndStaysInTheField) {
    Open(FilledAccount());
    dialogs.AnswerMessage(MsgResult::Ok);
    AddWord(QStringLiteral(" 日本 "));
    EXPECT_EQ(Words(clbSenders), (QStringList{"spam", "reklama"}));
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, MsgKind::Warning);
    EXPECT_EQ(dialogs.calls[0].text,
              QStringLiteral("Slovo obsahuje znak „日“, který nelze uložit (znaková sada "
                             "windows-1250)."));
    EXPECT_EQ(eBlock->text(), QStringLiteral(" 日本 "));
}

// --- word lists ---

TEST_F(ConfigDlgTest, AddingAWordTrimsAppendsChecksAndSelectsIt) {
    Open(FilledAccount());
    clbSenders->item(1)->setCheckState(Qt::Unchecked);
    AddWord(QStringLiteral(" \tnabídka  "));
    EXPECT_EQ(Words(clbSenders), (QStringList{"spam", "reklama", "nabídka"}));
    EXPECT_EQ(Checks(clbSenders), (QList<bool>{true, false, true}));
    EXPECT_EQ(clbSenders->currentRow(), 2);
    EXPECT_TRUE(clbSenders->item(2)->isSelected());
    EXPECT_TRUE(eBlock->text().isEmpty());
    // Adding a word is silent: no confirmation and no notice.
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(ConfigDlgTest, AWordAlreadyListedInOtherCaseIsSelectedNotAdded) {
    Open(FilledAccount());
    AddWord(QStringLiteral("REKLAMA"));
    EXPECT_EQ(Words(clbSenders), (QStringList{"spam", "reklama"}));
    EXPECT_EQ(Checks(clbSenders), (QList<bool>{true, false})) << "its flag stays";
    EXPECT_EQ(clbSenders->currentRow(), 1);
    EXPECT_TRUE(eBlock->text().isEmpty());

    // The search covers the list of the active page: "výHRA" finds "Výhra" in row 0 of the
    // subjects.
    pc->setCurrentIndex(1);
    AddWord(QStringLiteral("výHRA"));
    EXPECT_EQ(clbSubjects->count(), 2);
    EXPECT_EQ(clbSubjects->currentRow(), 0);
}

TEST_F(ConfigDlgTest, AWordOfSpacesOnlyClearsTheFieldAndAddsNothing) {
    Open(FilledAccount());
    AddWord(QStringLiteral("   "));
    EXPECT_EQ(clbSenders->count(), 2);
    EXPECT_TRUE(eBlock->text().isEmpty());
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(ConfigDlgTest, AFullListTakesNoHundredAndFirstWordAndSaysNothing) {
    engine::TAccount account;
    std::memset(&account, 0, sizeof account);
    Open(account);
    // The number makes each word different; a repeated word would only be selected, and the list
    // would not fill up.
    for (int i = 0; i < 100; ++i)
        AddWord(QStringLiteral("slovo%1").arg(i));
    ASSERT_EQ(clbSenders->count(), 100);
    AddWord(QStringLiteral("navíc"));
    EXPECT_EQ(clbSenders->count(), 100);
    EXPECT_TRUE(eBlock->text().isEmpty());
    EXPECT_TRUE(dialogs.calls.empty());

    // With 100 words no empty entry marks the end, so counting has to stop at the end of the array
    // and the last word must land in entry 99.
    ok->click();
    ASSERT_TRUE(dlg->StoreAccount(account));
    EXPECT_EQ(engine::WordCount(account.BlockedSenders), 100u);
    EXPECT_EQ(engine::FieldText(account.BlockedSenders[99].Text), "slovo99");
}

// Both pages share one word field and one set of buttons. After each action the other list is
// checked too, since acting on the wrong one would otherwise go unseen.
TEST_F(ConfigDlgTest, TheButtonsActOnTheListOfTheActivePage) {
    Open(FilledAccount());
    pc->setCurrentIndex(1);
    AddWord(QStringLiteral("faktura"));
    EXPECT_EQ(Words(clbSubjects), (QStringList{"Výhra", QString(100, u'x'), "faktura"}));
    EXPECT_EQ(clbSenders->count(), 2);
    dialogs.AnswerMessage(MsgResult::Yes);
    removeAll->click();
    EXPECT_EQ(clbSubjects->count(), 0);
    EXPECT_EQ(clbSenders->count(), 2);
}

TEST_F(ConfigDlgTest, RemovingTheSelectedWordAsksFirst) {
    Open(FilledAccount());
    // No answer is queued at this point, so a question would be reported as unscripted.
    remove->click(); // nothing selected: no question
    EXPECT_TRUE(dialogs.calls.empty());

    clbSenders->setCurrentRow(0);
    // Answered "no" first: the word stays and so does the selection, which lets the second click
    // ask about the same word without selecting it again.
    dialogs.AnswerMessage(MsgResult::No);
    remove->click();
    EXPECT_EQ(Words(clbSenders), (QStringList{"spam", "reklama"}));

    dialogs.AnswerMessage(MsgResult::Yes);
    remove->click();
    EXPECT_EQ(Words(clbSenders), (QStringList{"reklama"}));

    ASSERT_EQ(dialogs.calls.size(), 2u);
    for (const DialogsDouble::Call& call : dialogs.calls) {
        EXPECT_EQ(call.kind, MsgKind::Question);
        // "No" is the preselected button, so a hasty Enter does not delete anything.
        EXPECT_EQ(call.buttons, MsgButtons::YesNoDefaultNo);
        EXPECT_EQ(call.title, QStringLiteral("Drelvan"));
        EXPECT_EQ(call.text, QStringLiteral("Odstranit toto slovo?"));
        EXPECT_EQ(call.parent, dlg.get());
    }
}

TEST_F(ConfigDlgTest, RemovingAllWordsAsksEvenWhenTheListIsEmpty) {
    Open(FilledAccount());
    dialogs.AnswerMessage(MsgResult::No);
    removeAll->click();
    EXPECT_EQ(clbSenders->count(), 2);
    dialogs.AnswerMessage(MsgResult::Yes);
    removeAll->click();
    EXPECT_EQ(clbSenders->count(), 0);
    // The third round meets an empty list and still has to ask, unlike the removal of one word,
    // which says nothing when no row is selected.
    dialogs.AnswerMessage(MsgResult::Yes);
    removeAll->click();

    ASSERT_EQ(dialogs.calls.size(), 3u);
    for (const DialogsDouble::Call& call : dialogs.calls) {
        EXPECT_EQ(call.kind, MsgKind::Question);
        EXPECT_EQ(call.buttons, MsgButtons::YesNoDefaultNo);
        EXPECT_EQ(call.text, QStringLiteral("Odstranit všechna slova?"));
    }
}

TEST_F(ConfigDlgTest, EnterInTheWordFieldAddsTheWordAndNeverClosesTheDialog) {
    Open(FilledAccount());
    dlg->show();
    // Enter after another button had the focus goes to the default button again.
    remove->setFocus();
    eBlock->setFocus();
    QTest::keyClicks(eBlock, QStringLiteral("loterie"));
    QTest::keyClick(eBlock, Qt::Key_Return);
    EXPECT_EQ(Words(clbSenders), (QStringList{"spam", "reklama", "loterie"}));
    EXPECT_TRUE(eBlock->text().isEmpty());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_NE(dlg->result(), QDialog::Accepted);

    // A word of blanks, or none, adds nothing and still does not close.
    QTest::keyClicks(eBlock, QStringLiteral("   "));
    // The Enter of the number pad has a key code of its own. It meets the blanks and clears them;
    // the Return after it meets an empty field. Neither may reach the default button, OK.
    QTest::keyClick(eBlock, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(eBlock, Qt::Key_Return);
    EXPECT_EQ(clbSenders->count(), 3);
    EXPECT_TRUE(eBlock->text().isEmpty());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_NE(dlg->result(), QDialog::Accepted);

    // Anywhere else Enter is OK.
    QTest::keyClick(eServer, Qt::Key_Return);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(ConfigDlgTest, EnterOnTheRealRemoveQuestionKeepsTheWord) {
    Open(FilledAccount());
    dlg->show();
    // A list widget takes its mouse events on the viewport, and the row's rectangle is in viewport
    // coordinates, so the click is sent there.
    QTest::mouseClick(clbSenders->viewport(), Qt::LeftButton, {},
                      clbSenders->visualItemRect(clbSenders->item(0)).center());
    ASSERT_TRUE(clbSenders->item(0)->isSelected());
    platform::SetDialogs(nullptr); // the system's own box, as the user gets it
    for (QPushButton* button : {remove, removeAll}) {
        int asked = 0;
        // Armed before the click, because the click does not return until the box is closed. A
        // timer finds the box from within the event loop that the box itself runs.
        testsupport::WhenModalShows([&](QWidget* box) {
            ++asked;
            QTest::keyClick(box, Qt::Key_Return);
        });
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(asked, 1);
    }
    // Puts the double back, so that the rest of the test and TearDown work with the same set-up as
    // in the other tests.
    platform::SetDialogs(&dialogs);
    EXPECT_EQ(Words(clbSenders), (QStringList{"spam", "reklama"}));
}

// --- the modal path ---

TEST_F(ConfigDlgTest, EditAccountWithOkUpdatesTheRecordInPlace) {
    engine::TAccount account = FilledAccount();
    QString title;
    bool modal = false;
    // The callback runs inside EditAccount, on the dialog that call created. What the test wants
    // to know about the window is copied out here, as the window is no longer there afterwards.
    WhenModalShows([&](QWidget* window) {
        auto* dialog = qobject_cast<TwndDrelvan_Config*>(window);
        // In a lambda this leaves only the callback, not the test. WhenModalShows then closes the
        // window itself, so EditAccount still returns and the test does not hang.
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        modal = dialog->isModal();
        Find<QLineEdit>(*dialog, "eServer")->setText(QStringLiteral("mail.example.org"));
        Find<QSpinBox>(*dialog, "sePort")->setValue(110);
        Find<QLineEdit>(*dialog, "eBlock")->setText(QStringLiteral("kupón"));
        Find<QPushButton>(*dialog, "LbButton1")->click();
        Find<QPushButton>(*dialog, "OK")->click();
    });
    EXPECT_TRUE(ui::EditAccount(nullptr, account));
    EXPECT_EQ(title, QStringLiteral("Drelvan"));
    EXPECT_TRUE(modal);
    EXPECT_EQ(engine::FieldText(account.Server), "mail.example.org");
    EXPECT_EQ(account.Port, 110);
    // Entry 2 is the first free one after the two loaded words, and ó is stored as the single byte
    // 0xF3.
    EXPECT_EQ(engine::FieldText(account.BlockedSenders[2].Text), "kup\xF3n");
    EXPECT_EQ(account.Error, 0);
    EXPECT_EQ(account.MsgCount, 0);
}

TEST_F(ConfigDlgTest, EditAccountWithZrusitLeavesTheRecordUntouched) {
    const engine::TAccount before = FilledAccount();
    engine::TAccount account = before;
    QPoint centre, screenCentre;
    WhenModalShows([&](QWidget* window) {
        auto* dialog = qobject_cast<TwndDrelvan_Config*>(window);
        ASSERT_NE(dialog, nullptr);
        // Read while the window is up, since its frame and screen mean nothing once it is closed.
        centre = dialog->frameGeometry().center();
        screenCentre = dialog->screen()->availableGeometry().center();
        Find<QLineEdit>(*dialog, "eServer")->setText(QStringLiteral("jinam.cz"));
        Find<QCheckBox>(*dialog, "cbxActive")->setChecked(false);
        Find<QLineEdit>(*dialog, "eBlock")->setText(QStringLiteral("nové"));
        Find<QPushButton>(*dialog, "LbButton1")->click();
        Find<QPushButton>(*dialog, "Button1")->click();
    });
    EXPECT_FALSE(ui::EditAccount(nullptr, account));
    // Compares the whole record: the new server, the cleared check mark and the added word all
    // have to be dropped with the dialog.
    EXPECT_TRUE(SameBytes(account, before));
    // The window frame is only known once shown, so allow for its margins.
    EXPECT_LE((centre - screenCentre).manhattanLength(), 10) << "opens centred on the screen";
}

// A new account ("Přidat...") has no keyring entry of its own, whatever the keyring says: it is
// accepted on every keyring, with no word of a problem, and its password is kept where the
// dialog said (an empty password is no entry at all).
TEST_F(ConfigDlgTest, ANewAccountIsAcceptedOnAnyKeyringAndKeepsItsPasswordWhereTheDialogSays) {
    using platform::TKeyringStatus;
    const QString inKeyring = QStringLiteral("Heslo je uloženo v klíčence");
    const QString inFile = QStringLiteral("Heslo je uloženo v souboru Drelvanu");
    // `place` is what the label promises when the dialog opens, `toKeyring` where the password
    // really ends up. They differ in the fourth case: the keyring works, but an empty password
    // makes no entry.
    const struct {
        TKeyringStatus status;
        const char* password;
        QString place;
        bool toKeyring;
    } cases[] = {
        {TKeyringStatus::Ok, "tajne1", inKeyring, true},
        {TKeyringStatus::Locked, "tajne1", inFile, false},
        {TKeyringStatus::NoService, "tajne1", inFile, false},
        {TKeyringStatus::Ok, "", inKeyring, false},
        {TKeyringStatus::Locked, "", inFile, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "keyring " << int(c.status) << ", password '" << c.password << "'");
        // A fresh keyring for each case, so that an entry written by the first does not show up in
        // the next.
        platform::TKeyringDouble keyring;
        keyring.Status = c.status;
        // As "Přidat..." starts one: the focused account's server, nothing else.
        engine::TAccount account;
        std::memset(&account, 0, sizeof account);
        engine::SetFieldText(account.Server, "pop.example.cz");
        account.Port = engine::DefaultPop3Port;
        account.Interval = 10;
        account.Active = 1;
        QString place;
        WhenModalShows([&](QWidget* dialog) {
            // Read before a key is pressed: the user is told where the password will go before
            // typing it.
            place = Find<QLabel>(*dialog, "lPasswordPlace")->text();
            QTest::keyClicks(Find<QLineEdit>(*dialog, "eAccount"), QStringLiteral("jana"));
            QTest::keyClicks(Find<QLineEdit>(*dialog, "ePwd"), QString::fromLatin1(c.password));
            QTest::mouseClick(Find<QPushButton>(*dialog, "OK"), Qt::LeftButton);
        });
        EXPECT_TRUE(ui::EditAccount(nullptr, account, nullptr, &keyring, false, true));
        EXPECT_EQ(place, c.place);
        EXPECT_EQ(engine::FieldText(account.UserName), "jana");
        // The names of the calls are joined into one string, so a single search finds any call
        // with "Read" in it, and the message lists them all if one did.
        EXPECT_FALSE(keyring.Calls.join(u' ').contains(QStringLiteral("Read"))) << keyring.Calls.join(u' ').toStdString();
        if (c.toKeyring) {
            ASSERT_EQ(keyring.Entries.size(), 1u);
            // The name of the entry is worked out from the record as it is after the dialog, with
            // the user name typed there.
            EXPECT_EQ(keyring.Entries[0].first, engine::KeyringEntry(account));
            EXPECT_EQ(keyring.Entries[0].second, QString::fromLatin1(c.password));
            // The password is kept in one place only: once the keyring has it, the record's field
            // is empty, and in the other cases it is the other way round.
            EXPECT_EQ(engine::FieldText(account.Password), "");
        } else {
            EXPECT_TRUE(keyring.Entries.empty());
            EXPECT_EQ(engine::FieldText(account.Password), c.password);
        }
    }
}

// --- security choice and refused certificate ---

namespace {

// A complete record on port 110 without errors or words. It passes the checks on OK as it stands,
// and its port makes the change to 995 visible.
engine::TAccount SecureAccount() {
    engine::TAccount a;
    std::memset(&a, 0, sizeof a);
    engine::SetFieldText(a.Server, "pop.example.cz");
    engine::SetFieldText(a.UserName, kNovak);
    engine::SetFieldText(a.Password, "heslo");
    a.Port = 110;
    a.Interval = 10;
    a.Active = 1;
    return a;
}

// The dialog over a TServerTrust kept in memory, shown, so that clicks land as a user's do.
class ConfigDlgSecurityTest : public ConfigDlgTest {
protected:
    // Builds the dialog with a trust record, which is what makes the security part appear. Only
    // the controls used by these tests are looked up; the other members stay null. An ASSERT that
    // fails in here ends this method, not the test that called it.
    void OpenSecure(const engine::TAccount& account) {
        dlg = std::make_unique<TwndDrelvan_Config>(nullptr, &trust);
        dlg->LoadAccount(account);
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        sePort = Find<QSpinBox>(*dlg, "sePort");
        eServer = Find<QLineEdit>(*dlg, "eServer");
        ok = Find<QPushButton>(*dlg, "OK");
        cancel = Find<QPushButton>(*dlg, "Button1");
        security = Find<QComboBox>(*dlg, "cbSecurity");
        plainText = Find<QLabel>(*dlg, "lPlainText");
    }
    // Picks a choice with the keyboard, as a user does on a closed combo box.
    void Choose(const QString& caption) {
        const int index = security->findText(caption);
        ASSERT_GE(index, 0) << caption.toStdString();
        security->setFocus();
        // Home gives a fixed start, then one Down for each row: "STARTTLS (vyžadovat)" is row 2,
        // so two presses. Every step is a choice in itself, so the way there passes "SSL/TLS" and
        // its port 995.
        QTest::keyClick(security, Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(security, Qt::Key_Down);
        ASSERT_EQ(security->currentText(), caption);
    }

    platform::TPrefStoreDouble prefs;
    // Owned by `trust`, which takes it over in its initialiser; this pointer only looks on. It has
    // to stand before `trust`, as members are initialised in the order of their declaration.
    platform::TPrefStoreDouble* certificates = new platform::TPrefStoreDouble;
    engine::TServerTrust trust{prefs, std::unique_ptr<platform::IPrefStore>(certificates)};
    QComboBox* security = nullptr;
    QLabel* plainText = nullptr;
};

} // namespace

// The port follows the choice: "SSL/TLS" turns 110 into 995. The two choices below it are reached
// by way of "SSL/TLS", so their 110 also shows that the port goes back when that choice is left.
TEST_F(ConfigDlgSecurityTest, TheFourChoicesInOrderAutomatickyFirstAndWhatEachShows) {
    const struct {
        engine::TSecurity choice;
        bool warnsOfClearText;
        int portAfter; // chosen on port 110
    } cases[] = {
        {engine::TSecurity::ImplicitTls, false, 995}, // implicit TLS is expected on 995
        {engine::TSecurity::StartTls, false, 110},
        {engine::TSecurity::None, true, 110},
        {engine::TSecurity::Auto, false, 110},
    };
    for (const auto& c : cases) {
        const QString caption = engine::SecurityCaption(c.choice);
        SCOPED_TRACE(caption.toStdString());
        OpenSecure(SecureAccount());
        QStringList captions;
        for (int i = 0; i < security->count(); ++i)
            captions << security->itemText(i);
        EXPECT_EQ(captions, (QStringList{"Automaticky", "SSL/TLS", "STARTTLS (vyžadovat)",
                                         "Bez šifrování"}));
        // Nothing is recorded for this server, and that reads as "Automaticky".
        EXPECT_EQ(security->currentText(), QStringLiteral("Automaticky"));
        EXPECT_TRUE(plainText->isHidden());
        Choose(caption);
        EXPECT_EQ(plainText->isHidden(), !c.warnsOfClearText);
        EXPECT_EQ(sePort->value(), c.portAfter);
    }
    EXPECT_TRUE(prefs.Writes.empty()) << "nothing is stored before OK";
}

TEST_F(ConfigDlgSecurityTest, TheChoiceIsStoredOnOkUnderTheNewServerAndNeverOnZrusit) {
    const engine::TAccount before = SecureAccount();
    engine::TAccount renamed = before;
    engine::SetFieldText(renamed.Server, "mail.example.org");
    const struct {
        const char* name;
        const char* server; // typed over the loaded one, or nullptr
        bool confirm;
        // The setting expected afterwards for the server loaded and for "mail.example.org". Auto
        // stands for nothing stored.
        engine::TSecurity before, after; // of the loaded and the renamed account
    } cases[] = {
        {"OK", nullptr, true, engine::TSecurity::StartTls, engine::TSecurity::Auto},
        {"Zrušit", nullptr, false, engine::TSecurity::Auto, engine::TSecurity::Auto},
        {"OK after a new server", "mail.example.org", true, engine::TSecurity::Auto,
         engine::TSecurity::StartTls},
        {"Zrušit after a new server", "mail.example.org", false, engine::TSecurity::Auto,
         engine::TSecurity::Auto},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `trust` and the store behind it live through the loop, so a choice stored by the first
        // case would still be there in the next.
        prefs.Sections.clear();
        OpenSecure(before);
        // The server changes first and the choice is made after it. On OK the choice belongs to
        // the server then in the field, and the loaded one gets none.
        if (c.server != nullptr) eServer->setText(QString::fromLatin1(c.server));
        Choose(QStringLiteral("STARTTLS (vyžadovat)"));
        QTest::mouseClick(c.confirm ? ok : cancel, Qt::LeftButton);
        EXPECT_EQ(dlg->result(), c.confirm ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(trust.Security(before), c.before);
        EXPECT_EQ(trust.Security(renamed), c.after);
    }
}

TEST_F(ConfigDlgSecurityTest, TheRefusedCertificateIsShownAndTrustedOnlyAfterConfirming) {
    const engine::TAccount account = SecureAccount();
    OpenSecure(account);
    EXPECT_TRUE(Find<QGroupBox>(*dlg, "gbCertificate")->isHidden()) << "none refused yet";

    const QString reason = QStringLiteral("Certifikát je podepsaný sám sebou.");
    // Recorded as a connection would do it, from the certificate's DER bytes and the reason. The
    // dialog is then opened anew, and this one shows the refusal.
    trust.RecordRefused(account, engine::TCertificateView::FromDer(testsupport::SelfSignedDer(), reason));
    OpenSecure(account);
    const auto* group = Find<QGroupBox>(*dlg, "gbCertificate");
    ASSERT_FALSE(group->isHidden());
    const struct {
        const char* label;
        QString shown;
    } rows[] = {
        {"lCertSubject", QStringLiteral("pop.example.cz")},
        {"lCertIssuer", QStringLiteral("pop.example.cz")},
        {"lCertReason", reason},
    };
    for (const auto& row : rows) {
        const QLabel* label = Find<QLabel>(*dlg, row.label);
        EXPECT_TRUE(label->text().contains(row.shown)) << row.label << ": " << label->text().toStdString();
        // With the default format a subject containing tags could be drawn as rich text; as plain
        // text it appears letter by letter.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << "the server chose this text";
    }
    EXPECT_TRUE(Find<QLabel>(*dlg, "lCertValidity")->text().contains(QStringLiteral("2036")));
    const QString fingerprint = QString::fromLatin1(testsupport::kSelfSignedFingerprint);
    // The fingerprint is broken into lines for display, so the breaks are taken out before
    // comparing.
    EXPECT_EQ(Find<QLabel>(*dlg, "lCertFingerprint")->text().remove(u'\n'), fingerprint);

    auto* trustButton = Find<QPushButton>(*dlg, "bTrust");
    EXPECT_EQ(trustButton->text(), QStringLiteral("Důvěřovat tomuto certifikátu"));
    // Asks the trust record again at each call, so the same lambda serves before and after the
    // decision. Certificates are kept by server and port.
    const auto pins = [&] { return trust.Pinned(QStringLiteral("pop.example.cz"), 110); };

    // The question: the fingerprint first, alone in its field of fixed-pitch digits; Enter
    // answers "Ne".
    bool asked = false;
    WhenModalShows([&](QWidget* question) {
        asked = true;
        const auto* print = Find<QLabel>(*question, "eFingerprint");
        EXPECT_EQ(print->text().remove(u'\n'), fingerprint);
        EXPECT_EQ(print->font().styleHint(), QFont::Monospace);
        EXPECT_TRUE(print->font().fixedPitch());
        EXPECT_TRUE(Find<QLabel>(*question, "lQuestion")->text().contains(QStringLiteral("pop.example.cz (port 110)")));
        EXPECT_TRUE(Find<QLabel>(*question, "lSubject")->text().contains(QStringLiteral("pop.example.cz")));
        // Uses findChild directly, because Find would report the absent label as a failure. This
        // name looks nothing like a fingerprint, so there must be no warning.
        EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("lSubjectWarning")), nullptr);
        EXPECT_TRUE(Find<QPushButton>(*question, "bNo")->isDefault());
        QTest::keyClick(question, Qt::Key_Return);
    });
    QTest::mouseClick(trustButton, Qt::LeftButton);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(pins().empty()) << "Enter trusts nothing";
    // Declining keeps the refusal on record, so the certificate is still on offer for the second
    // click.
    EXPECT_TRUE(trust.LastRefused(account).has_value());

    WhenModalShows([](QWidget* question) {
        QTest::mouseClick(Find<QPushButton>(*question, "bYes"), Qt::LeftButton);
    });
    QTest::mouseClick(trustButton, Qt::LeftButton);
    ASSERT_EQ(pins().size(), 1u);
    // The whole certificate is kept, not just its fingerprint.
    EXPECT_EQ(pins()[0], testsupport::SelfSignedDer());
    // Once trusted, the certificate no longer counts as refused. The open dialog shows it at once:
    // the button is disabled and the note appears.
    EXPECT_FALSE(trust.LastRefused(account).has_value());
    EXPECT_FALSE(trustButton->isEnabled());
    EXPECT_FALSE(Find<QLabel>(*dlg, "lCertTrusted")->isHidden());

    // The trust was its own decision: Zrušit on the account leaves it standing.
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(pins().size(), 1u);
}

TEST_F(ConfigDlgSecurityTest, ANameThatLooksLikeAFingerprintIsMarkedInTheDialogAndTheQuestion) {
    // The limit lies between seven pairs of hex digits, which pass as an ordinary name, and eight,
    // which are marked. Colons, blanks or no separator at all make no difference, nor does the
    // case of the letters. Short runs such as the "1234" of a serial number stay unmarked.
    const struct {
        const char* text;
        bool looksLike;
    } texts[] = {
        {"CN=pop.example.cz, O=Example Mail", false},
        {"CN=3E:20:52:36:F0:31:0D:12:CB:71:59:D5:4C:08:CD:B1", true},
        {"O=3E 20 52 36 F0 31 0D 12", true},             // blanks between the pairs
        {"CN=3e205236f0310d12cb7159d5", true},           // no separators, small letters
        {"CN=mail-01.example.cz, serialNumber=1234", false},
        {"CN=AB:CD:EF:01:23:45:67", false},              // seven pairs are too few to pass
    };
    for (const auto& t : texts)
        EXPECT_EQ(ui::LooksLikeFingerprint(QString::fromLatin1(t.text)), t.looksLike) << t.text;

    const engine::TAccount account = SecureAccount();
    // Self-signed: its issuer is the same lookalike name.
    trust.RecordRefused(account, engine::TCertificateView::FromDer(
                                     testsupport::LookalikeDer(), QStringLiteral("Certifikát je podepsaný sám sebou.")));
    OpenSecure(account);
    // A name made to look like a fingerprint could be taken for the one the user is to compare, so
    // subject and issuer each carry their own warning, here and again in the question.
    EXPECT_FALSE(Find<QLabel>(*dlg, "lCertSubjectWarning")->isHidden());
    EXPECT_FALSE(Find<QLabel>(*dlg, "lCertIssuerWarning")->isHidden());

    bool asked = false;
    WhenModalShows([&](QWidget* question) {
        asked = true;
        EXPECT_NE(question->findChild<QLabel*>(QStringLiteral("lSubjectWarning")), nullptr);
        EXPECT_NE(question->findChild<QLabel*>(QStringLiteral("lIssuerWarning")), nullptr);
        // Escape has to count as "no", just as Enter does.
        QTest::keyClick(question, Qt::Key_Escape);
    });
    QTest::mouseClick(Find<QPushButton>(*dlg, "bTrust"), Qt::LeftButton);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(trust.Pinned(account).empty());
}

// Open builds the dialog without a trust record. The choice of encryption is then hidden and OK
// works as usual, with nothing written to the preferences.
TEST_F(ConfigDlgSecurityTest, WithoutTheServerRecordThereIsNoSecurityPart) {
    Open(SecureAccount());
    dlg->show();
    EXPECT_TRUE(Find<QComboBox>(*dlg, "cbSecurity")->isHidden());
    EXPECT_TRUE(Find<QLabel>(*dlg, "lSecurity")->isHidden());
    // The certificate group is not merely hidden but never made, so it is looked up with
    // findChild, which may return null without a failure.
    EXPECT_EQ(dlg->findChild<QGroupBox*>(QStringLiteral("gbCertificate")), nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_TRUE(prefs.Writes.empty());
}
