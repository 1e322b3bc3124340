// The settings window fits the screen it opens on, its bottom bar (OK, Ukončit) in view. Run
// on the offscreen screen as it comes and on the small screens of tests/ui/screens (see
// CMakeLists.txt).
#include "app/Main.h"

#include "tests/app/QuietMain.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

using namespace app;

namespace {

const auto* const QtEnvironment = testsupport::AddQtEnvironment<QApplication>("test_MainWindowFitGuiTest");

TEST(MainWindowFit, TheSettingsWindowKeepsOkAndExitInView) {
    testsupport::TQuietMain program;
    {
        TappDrelvan window(program.Options());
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
}

} // namespace
