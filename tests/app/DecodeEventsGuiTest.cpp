// Events while a large message is decoded: the program lets them run during the parse, and
// the windows that fetch refuse their commands meanwhile.
#include "app/Main.h"

#include "engine/Settings.h"
#include "platform/DialogsDouble.h"
#include "platform/PrefStoreDouble.h"
#include "platform/ProcessDouble.h"
#include "platform/ToneOutput.h"
#include "platform/TrayIconDouble.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/QtTestEnvironment.h"
#include "ui/MsgDlg.h"
#include "ui/ResultDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using namespace app;
using namespace engine;

namespace {

// Built during static initialisation, before the Qt environment below, because namespace-scope
// variables of one file are initialised in the order of their definitions.
const testsupport::TIsolatedHome IsolatedHome{true};

const auto* const QtEnvironment = testsupport::AddQtEnvironment<QApplication>(
    "test_DecodeEventsGuiTest", testsupport::TQtDesktop::Isolated);

// The test uses this count twice: fewer attachments than this during the parse show that it was
// unfinished, and exactly this many must be listed afterwards.
constexpr int kParts = 400;

// Many small named files: a parse long enough in steps to give events their chance.
std::string ManyPartsMessage() {
    std::string m = "From: Jan <jan@example.cz>\r\nSubject: Parts\r\n"
                    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    // The names run from f0.dat to f399.dat. Each part opens with the delimiter "--b", and only
    // the final "--b--" closes the multipart body.
    for (int i = 0; i < kParts; ++i)
        m += "--b\r\nContent-Type: application/octet-stream; name=\"f" + std::to_string(i) +
             ".dat\"\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n";
    return m + "--b--\r\n";
}

// Records a failure and returns null when the control is missing. ADD_FAILURE is used because the
// ASSERT_ macros return without a value and would not compile in a function that returns a
// pointer.
template <class T> T* Child(const QWidget& window, const char* name) {
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) ADD_FAILURE() << "no control " << name;
    return child;
}

// Searches the application's top-level widgets, which include hidden ones, so the window can be
// found before it is shown.
ui::TwndDrelvan_Msg* MessageWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<ui::TwndDrelvan_Msg*>(w)) return window;
    return nullptr;
}

// Replaces the global Settings for one test and puts them back. Saved is a member with an
// initialiser, so it copies the old values before the constructor body overwrites them. The
// destructor ends the program first, while Settings, the dialogs double and the fake transport are
// all still in place.
class DecodeEvents : public ::testing::Test {
protected:
    DecodeEvents() {
        Settings = TSettings{};
        Settings.ShowDetails = true;
    }
    ~DecodeEvents() override {
        Program.reset();
        Settings = Saved;
        // The message after << is evaluated only when the check fails, so front() is never called
        // on an empty list.
        EXPECT_TRUE(Dialogs.unexpected.empty()) << Dialogs.unexpected.front();
    }

    // The program's main window on doubles for the outside world.
    TappDrelvan& Start() {
        TMainOptions options;
        options.AccountsFile = QDir(Dir.path()).filePath(QStringLiteral("drelvan.dlv")).toStdString();
        options.ExecutablePath = QStringLiteral("/opt/drelvan/drelvan");
        options.TrayIcon = std::make_unique<platform::TrayIconDouble>();
        options.ToneOutput = std::make_unique<platform::TRecordingToneOutput>(
            std::make_shared<platform::TToneLog>());
        options.PrefStore = std::make_unique<platform::TPrefStoreDouble>();
        options.Launcher = std::make_unique<platform::TProcessLauncherDouble>();
        options.POP = std::make_unique<pop3::TVopPOP>(Fake.MakeTransport());
        options.CheckForUpdate = [] {};
        Program = std::make_unique<TappDrelvan>(std::move(options));
        return *Program;
    }

    // One account with one waiting message of `size` bytes, as a header load leaves it (its
    // header block "Subject: Parts").
    static void OneWaitingMessage(TDrelvanEngine& engine, std::int32_t size) {
        TAccount account;
        // Clears the whole record first, so every field that is not set below is zero or empty
        // text.
        std::memset(&account, 0, sizeof account);
        SetFieldText(account.Server, "pop.example.cz");
        SetFieldText(account.UserName, "anna");
        SetFieldText(account.Password, "secret");
        account.Port = 110;
        account.Active = 1;
        account.Checked = 1;
        account.MsgCount = 1;
        engine.FAccounts = {account};
        TMsgHeader header;
        // Both indexes count from 0, while the scripted POP3 session addresses the same message as
        // number 1.
        header.AccountIndex = 0;
        header.MsgIndex = 0;
        header.From = "jan@example.cz";
        header.Subject = "Parts";
        header.UID = "u-1";
        header.Size = size;
        // The digest covers the header block with bare LF line ends; the script in the test serves
        // the same block with CRLF.
        header.HeaderDigest = QCryptographicHash::hash("Subject: Parts\n\n", QCryptographicHash::Sha256).toHex().toStdString();
        engine.FMsgHeaders = {header};
    }

    TSettings Saved = Settings;
    QTemporaryDir Dir;
    platform::DialogsDouble Dialogs;
    // Declared after Dialogs, so the scope ends before the double it refers to is destroyed.
    platform::ScopedDialogs DialogsScope{Dialogs};
    testsupport::TFakeTransport Fake; // before the program: it checks its script at the end
    std::unique_ptr<TappDrelvan> Program;
};

// The single click on bDetails near the end drives everything. While that call runs, the queued
// lambda acts during the parse and the polling timer later closes the message window, so the
// results can be checked as soon as the click returns.
TEST_F(DecodeEvents, ClicksDuringTheParseOfAManyPartMessageStartNothing) {
    TappDrelvan& program = Start();
    const std::string message = ManyPartsMessage();
    OneWaitingMessage(program.Engine(), std::int32_t(message.size()));
    Fake.Greeting().Login("anna", "secret").Stat(1).Last(0);
    Fake.Proof(1, "u-1", (long long)message.size(), "Subject: Parts\r\n\r\n")
        .List(1, (long long)message.size())
        .Retr(1, message)
        .Quit();

    ui::TwndDrelvan_Result status(program.Engine());
    status.FillTree();
    status.show();
    // Makes the account's first child, its only message, the current item before bDetails is
    // clicked.
    status.ResultTree()->setCurrentItem(status.ResultTree()->topLevelItem(0)->child(0));

    // The fake transport processes no Qt events: a queued call runs only where the parse
    // lets events through. There the user clicks delete and close, and presses Escape.
    int attachmentsThen = -1;
    bool messageWindowHiddenThen = false, statusEnabledThen = true;
    QTimer::singleShot(0, [&] {
        ui::TwndDrelvan_Msg* window = MessageWindow();
        // Inside a lambda, ASSERT_NE leaves only the lambda; the test goes on and fails at the
        // count that was never set.
        ASSERT_NE(window, nullptr);
        attachmentsThen = window->VopMsg.Attachments.Count();
        messageWindowHiddenThen = !window->isVisible();
        statusEnabledThen = status.isEnabled();
        QTest::mouseClick(Child<QPushButton>(*window, "LbButton1"), Qt::LeftButton);
        QTest::mouseClick(Child<QPushButton>(*window, "LbButton3"), Qt::LeftButton);
        QTest::keyClick(window, Qt::Key_Escape);
        QTest::mouseClick(Child<QPushButton>(status, "bDetails"), Qt::LeftButton);
        QTest::keyClick(&status, Qt::Key_Escape);
    });
    // Once the message window shows, the user reads the list of files and closes it.
    int listed = -1;
    // Polls every 5 ms until the message window is visible. It stops itself before clicking, so
    // the list is read and the window closed only once.
    QTimer whenShown;
    QObject::connect(&whenShown, &QTimer::timeout, [&] {
        ui::TwndDrelvan_Msg* window = MessageWindow();
        if (window == nullptr || !window->isVisible()) return;
        whenShown.stop();
        listed = Child<QListWidget>(*window, "List")->count();
        QTest::mouseClick(Child<QPushButton>(*window, "LbButton3"), Qt::LeftButton);
    });
    whenShown.start(5);

    QTest::mouseClick(Child<QPushButton>(status, "bDetails"), Qt::LeftButton);

    EXPECT_GE(attachmentsThen, 0) << "events ran during the parse";
    // A sample of 0 to 399 passes. A sample of 400 would mean the events ran only after the last
    // part had been added.
    EXPECT_LT(attachmentsThen, kParts) << "the parse was still running";
    EXPECT_TRUE(messageWindowHiddenThen);
    EXPECT_FALSE(statusEnabledThen);
    EXPECT_EQ(listed, kParts) << "the window opened once the parse ended, with every file";
    EXPECT_TRUE(Dialogs.calls.empty()) << "no question to delete, no warning";
    EXPECT_TRUE(status.isVisible());
    EXPECT_EQ(status.result(), 0);
    EXPECT_TRUE(status.isEnabled());
    // Confirms that the scripted session was played to its end.
    EXPECT_TRUE(Fake.Done());
}

} // namespace
