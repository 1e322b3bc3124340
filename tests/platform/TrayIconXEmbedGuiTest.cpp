// The tray icon on an XEmbed notification area (trayer on a private X display), and without
// one: clicks on the icon, Qt's own balloon, a notification area that comes and goes.
#include "platform/TrayIcon.h"

#include "tests/support/FakeDesktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <memory>

using platform::BalloonKind;
using platform::TrayIcon;
using testsupport::TPrivateDesktop;
using testsupport::TPrivateDesktopEnvironment;
using testsupport::WaitUntil;

namespace {

// Kept for the effect of its initialiser, which asks for the private desktop before any test runs.
const auto* const kDesktop = testsupport::AddPrivateDesktop("test_TrayIconXEmbedGuiTest");

// The visible top-level widget of Qt's class `name`, or null.
QWidget* Shown(const char* name) {
    // The classes looked for are private to Qt and have no public header, so they are recognised
    // by the class name in their meta-object.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && qstrcmp(widget->metaObject()->className(), name) == 0)
            return widget;
    return nullptr;
}

// Whether the icon sits in the notification area (trayer stands at the top right).
bool Embedded(TrayIcon& tray) {
    // An empty rectangle has x = 0, so a position to the right of that means the icon has been
    // placed.
    return tray.systemTrayIcon().geometry().x() > 0;
}

class TrayIconXEmbed : public ::testing::Test {
protected:
    // Not done in SetUp, because each test first decides whether a notification area exists when
    // the icon is created.
    void MakeIcon() {
        Tray = std::make_unique<TrayIcon>(QIcon(QStringLiteral(":/icons/drelvan.svg")));
        ASSERT_FALSE(Tray->isStatusNotifierItem());
        Menu.addAction(QStringLiteral("Stav..."));
        Tray->attachMenu(&Menu);
        Tray->setDoubleClickHandler([this] { ++IconRuns; });
        Tray->setNoticeClickHandler([this] { ++NoticeRuns; });
        // Set before the icon is shown, so that no change after that goes unrecorded.
        Tray->setTrayAvailabilityHandler([this](bool available) { Changes.append(available); });
        Tray->setVisible(true);
    }
    // The handlers write to members declared after Tray, which would be destroyed before it.
    // Dropping the icon here ends its callbacks while they still exist.
    void TearDown() override { Tray.reset(); }

    QMenu Menu;
    std::unique_ptr<TrayIcon> Tray;
    int IconRuns = 0;
    int NoticeRuns = 0;
    QList<bool> Changes;
};

} // namespace

TEST_F(TrayIconXEmbed, ANotificationAreaThatComesLaterGetsTheIconAndSoDoesItsRestart) {
    TPrivateDesktop& desktop = TPrivateDesktopEnvironment::Desktop();
    // The desktop is shared by the tests, so a tray may still be running from an earlier one.
    desktop.StopXEmbedTray();
    ASSERT_TRUE(WaitUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
    MakeIcon();
    EXPECT_FALSE(Tray->trayAvailable());

    // Started before the panel, as an autostart entry may be.
    ASSERT_TRUE(desktop.StartXEmbedTray());
    ASSERT_TRUE(WaitUntil([&] { return Tray->trayAvailable(); }));
    EXPECT_TRUE(WaitUntil([&] { return Embedded(*Tray); }));

    desktop.StopXEmbedTray(); // the panel restarts
    ASSERT_TRUE(WaitUntil([&] { return !Tray->trayAvailable(); }));
    ASSERT_TRUE(desktop.StartXEmbedTray());
    ASSERT_TRUE(WaitUntil([&] { return Tray->trayAvailable(); }));
    EXPECT_TRUE(WaitUntil([&] { return Embedded(*Tray); })) << "the icon did not come back";
    // The absence at the start is not reported, as nothing changed: the list holds the arrival,
    // the loss and the return.
    EXPECT_EQ(Changes, (QList<bool>{true, false, true}));
}

TEST_F(TrayIconXEmbed, ADoubleClickRunsTheIconCommandAndTheRightButtonOpensTheMenu) {
    ASSERT_TRUE(TPrivateDesktopEnvironment::Desktop().StartXEmbedTray());
    MakeIcon();
    ASSERT_TRUE(WaitUntil([&] { return Embedded(*Tray); }));
    QWidget* icon = Shown("QSystemTrayIconSys");
    ASSERT_NE(icon, nullptr);
    const QPoint middle = icon->rect().center();

    QTest::mouseClick(icon, Qt::LeftButton, {}, middle);
    EXPECT_EQ(IconRuns, 0) << "a single click is the first half of a double click";
    // A double click brings ordinary presses with it as well; the command must still run once, not
    // once per press.
    QTest::mouseDClick(icon, Qt::LeftButton, {}, middle);
    EXPECT_EQ(IconRuns, 1);

    QTest::mouseClick(icon, Qt::RightButton, {}, middle);
    ASSERT_TRUE(WaitUntil([&] { return Menu.isVisible(); }));
    // An open popup menu grabs the mouse and keyboard, so it is closed before the test goes on.
    Menu.hide();
    EXPECT_EQ(IconRuns, 1);
}

TEST_F(TrayIconXEmbed, BalloonsAreQtsOwnAndAClickOnOneRunsTheNoticeCommand) {
    ASSERT_TRUE(TPrivateDesktopEnvironment::Desktop().StartXEmbedTray());
    MakeIcon();
    ASSERT_TRUE(WaitUntil([&] { return Embedded(*Tray); }));
    Tray->setBalloon(QStringLiteral("Drelvan zaznamenal 2 nové zprávy"), QStringLiteral("Drelvan"),
                     BalloonKind::Information);
    Tray->showBalloon();
    QWidget* balloon = nullptr;
    // The balloon may appear some time after the call, so it is searched for again on each try,
    // and the assignment keeps the widget found for the click below.
    ASSERT_TRUE(WaitUntil([&] { return (balloon = Shown("QBalloonTip")) != nullptr; }));
    QTest::mouseClick(balloon, Qt::LeftButton, {}, balloon->rect().center());
    EXPECT_TRUE(WaitUntil([&] { return NoticeRuns == 1; }));
}
