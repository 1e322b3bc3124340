// The settings window fits the screen it opens on, its bottom bar (OK, Ukončit) in view. Run
// on the offscreen screen as it comes and on the small screens of tests/ui/screens (see
// CMakeLists.txt).
#include "app/Main.h"

#include "engine/Settings.h"
#include "platform/Autorun.h"
#include "platform/DialogsDouble.h"
#include "platform/PrefStoreDouble.h"
#include "platform/ProcessDouble.h"
#include "platform/ToneOutput.h"
#include "platform/TrayIconDouble.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

using namespace app;

namespace {

const auto* const QtEnvironment = testsupport::AddQtEnvironment<QApplication>("test_MainWindowFitGuiTest");

TEST(MainWindowFit, TheSettingsWindowKeepsOkAndExitInView) {
    QTemporaryDir dir;
    platform::SetAutorunFolder(platform::arLocalMachine, dir.filePath(QStringLiteral("etc")));
    platform::SetAutorunFolder(platform::arCurrentUser, dir.filePath(QStringLiteral("home")));
    platform::DialogsDouble dialogs;
    const platform::ScopedDialogs scope(dialogs);
    testsupport::TFakeTransport fake;
    engine::Settings = engine::TSettings{};
    TMainOptions options;
    options.Arguments = {QStringLiteral("drelvan"), QStringLiteral("-NUC")};
    options.AccountsFile = QDir(dir.path()).filePath(QStringLiteral("drelvan.dlv")).toStdString();
    options.ExecutablePath = QStringLiteral("/usr/bin/drelvan");
    options.TrayIcon = std::make_unique<platform::TrayIconDouble>();
    options.ToneOutput = std::make_unique<platform::TRecordingToneOutput>(std::make_shared<platform::TToneLog>());
    options.PrefStore = std::make_unique<platform::TPrefStoreDouble>();
    options.Launcher = std::make_unique<platform::TProcessLauncherDouble>();
    options.POP = std::make_unique<pop3::TVopPOP>(fake.MakeTransport());
    {
        TappDrelvan window(std::move(options));
        window.FormCreate();
        window.cmPrefs();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();
        const QRect area = window.screen()->availableGeometry();
        EXPECT_TRUE(area.contains(window.frameGeometry()))
            << window.width() << "x" << window.height() << " on " << area.width() << "x" << area.height();
        for (const char* name : {"bOK", "BitBtn1"}) {
            const auto* button = window.findChild<QPushButton*>(QString::fromLatin1(name));
            ASSERT_NE(button, nullptr) << name;
            EXPECT_TRUE(button->isVisible()) << name;
            EXPECT_TRUE(window.rect().contains(QRect(button->mapTo(&window, QPoint(0, 0)), button->size())))
                << name << " outside the window";
        }
        EXPECT_NE(window.findChild<QScrollArea*>(QStringLiteral("ContentScroll")), nullptr);
        window.bOKClick();
    }
    platform::SetAutorunFolder(platform::arLocalMachine, {});
    platform::SetAutorunFolder(platform::arCurrentUser, {});
    engine::Settings = engine::TSettings{};
    EXPECT_TRUE(dialogs.unexpected.empty());
}

} // namespace
