// The main window and the tray menu as a person sees them, and the first start without an
// account. With DRELVAN_SCREENSHOT, DRELVAN_SCREENSHOT_MENU and DRELVAN_SCREENSHOT_FIRST set
// to file names the pictures are written there (run under Xvfb: xvfb-run -a
// test_MainScreenshotGuiTest, or offscreen on the small screens of tests/ui/screens).
#include "app/Main.h"

#include "engine/Accounts.h"
#include "tests/app/QuietMain.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTest>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstring>

using namespace app;
using namespace engine;

namespace {

// Declared ahead of QtEnvironment on purpose to keep: objects at namespace scope in one file are
// initialised from top to bottom, so the home is set up before the Qt environment is registered.
const testsupport::TIsolatedHome IsolatedHome{};

const auto* const QtEnvironment = testsupport::AddQtEnvironment<QApplication>("test_MainScreenshotGuiTest");

TAccount Account(const char* server, const char* user, bool active) {
    TAccount account;
    // Clears the whole record first, so fields not set below are zero; it has to stay ahead of the
    // SetFieldText calls or it would wipe them.
    std::memset(&account, 0, sizeof account);
    SetFieldText(account.Server, server);
    SetFieldText(account.UserName, user);
    account.Interval = 10;
    account.Port = 110;
    account.Active = active ? 1 : 0;
    return account;
}

void Save(const QPixmap& picture, const char* variable) {
    // An unset variable and an empty one both give an empty path, so nothing is written and the
    // rest of the test still runs. A picture that can't be saved fails the test without stopping
    // it.
    if (const QByteArray path = qgetenv(variable); !path.isEmpty()) {
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(path), "PNG"));
    }
}

TEST(MainScreenshot, WindowWithAccountsAndTrayMenu) {
    testsupport::TQuietMain program;
    SaveAccounts(program.AccountsFile(), {Account("pop.seznam.cz", "jana.novakova", true),
                                          Account("POP.SEZNAM.CZ", "rodina.novakovi", false),
                                          Account("mail.orvane.cz", "jana", true)});
    auto store = std::make_unique<platform::TPrefStoreDouble>();
    store->Put(QStringLiteral("Main"), QStringLiteral("MailClient"), QStringLiteral("/usr/bin/thunderbird"));
    store->Put(QStringLiteral("Main"), QStringLiteral("ShowDlg"), true);
    store->Put(QStringLiteral("Main"), QStringLiteral("UseSound"), true);
    store->Put(QStringLiteral("Main"), QStringLiteral("AutoCheckUpdate"), true);
    // The store is moved into the options here, so every preference has to be put before this
    // line.
    TMainOptions options = program.Options(std::move(store));
    {
        TappDrelvan window(std::move(options));
        window.FormCreate();
        window.cmPrefs();
        // Needs a top-level item in the tree already, so the accounts are saved and the window is
        // set up before this.
        window.Tree().setCurrentItem(window.Tree().topLevelItem(0)->child(0));
        // Lets the pending layout and paint events run, so the grab shows the finished window with
        // the row selected.
        QApplication::processEvents();
        const QPixmap picture = window.grab();
        ASSERT_FALSE(picture.isNull());
        EXPECT_GE(picture.width(), 521);
        Save(picture, "DRELVAN_SCREENSHOT");

        QMenu& menu = window.TrayMenu();
        // popup() returns at once, whereas exec() would wait in its own event loop until somebody
        // closed the menu.
        menu.popup(QPoint(40, 40));
        QApplication::processEvents();
        const QPixmap menuPicture = menu.grab();
        ASSERT_FALSE(menuPicture.isNull());
        Save(menuPicture, "DRELVAN_SCREENSHOT_MENU");
        menu.hide();
        window.bOKClick();
    }
}

TEST(MainScreenshot, FirstStartWithoutAnAccount) {
    testsupport::TQuietMain program;
    TMainOptions options = program.Options();
    {
        TappDrelvan window(std::move(options));
        window.FormCreate();
        window.ShowAtStartUp();
        // isVisible() below is true only when the window and all parents of the hint are shown, so
        // the test waits for the window first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();
        const auto* hint = window.findChild<QLabel*>(QStringLiteral("lNoAccounts"));
        ASSERT_NE(hint, nullptr);
        EXPECT_TRUE(hint->isVisible());
        // On a small screen the settings scroll to the hint and the button it names.
        const auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("ContentScroll"));
        ASSERT_NE(scroll, nullptr);
        // The element type is spelled out because the two pointers differ in type (const QLabel*
        // and QWidget*), and a plain braced list could not deduce one.
        for (const QWidget* shown : std::initializer_list<const QWidget*>{hint, window.findChild<QWidget*>(QStringLiteral("bAdd"))}) {
            // Maps the widget's corner into viewport coordinates, so the current scroll position
            // is already counted in.
            const QRect at(shown->mapTo(scroll->viewport(), QPoint(0, 0)), shown->size());
            EXPECT_TRUE(scroll->viewport()->rect().intersects(at)) << shown->objectName().toStdString();
            // The top may be scrolled out of view, but the bottom edge is limited. QRect::bottom()
            // is top + height - 1: a widget 30 high at y 370 ends at 399 in a viewport 400 high.
            EXPECT_LE(at.bottom(), scroll->viewport()->height()) << shown->objectName().toStdString();
        }
        Save(window.grab(), "DRELVAN_SCREENSHOT_FIRST");
        window.bOKClick();
    }
}

} // namespace
