// The tray icon on a StatusNotifierItem host (as KDE Plasma or GNOME with AppIndicator have):
// a private X display and session bus with a fake watcher/host and notification server.
#include "platform/TrayIcon.h"

#include "tests/support/FakeDesktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>

#include <memory>

using platform::BalloonKind;
using platform::TrayIcon;
using testsupport::TFakeDesktopServices;
using testsupport::TMenuNode;
using testsupport::TNotifyCall;
using testsupport::TPrivateDesktopEnvironment;
using testsupport::WaitUntil;

namespace {

const auto* const kDesktop = testsupport::AddPrivateDesktop("test_TrayIconSniGuiTest");

class TrayIconSni : public ::testing::Test {
protected:
    void SetUp() override {
        // The host is there before the icon, so that Qt picks the StatusNotifierItem tray.
        ASSERT_TRUE(Services.StartWatcher());
        ASSERT_TRUE(Services.StartNotifications());
        Tray = std::make_unique<TrayIcon>(QIcon(QStringLiteral(":/icons/drelvan.svg")));
        ASSERT_TRUE(Tray->isStatusNotifierItem());
        Status = Menu.addAction(QStringLiteral("Stav..."));
        Menu.addSeparator();
        Quit = Menu.addAction(QStringLiteral("Konec"));
        QObject::connect(Status, &QAction::triggered, [this] { ++StatusRuns; });
        Tray->attachMenu(&Menu);
        Tray->setDoubleClickHandler([this] { ++IconRuns; });
        Tray->setNoticeClickHandler([this] { ++NoticeRuns; });
        Tray->setVisible(true);
        ASSERT_FALSE(Services.WaitForItem().isEmpty()) << "the icon never registered";
    }
    void TearDown() override { Tray.reset(); }

    int EntryId(const QString& label) {
        const TMenuNode root = Services.MenuLayout();
        const TMenuNode* node = root.Find(label);
        return node != nullptr ? node->Id : -1;
    }

    TFakeDesktopServices Services{TPrivateDesktopEnvironment::Desktop().BusAddress()};
    QMenu Menu;
    QAction* Status = nullptr;
    QAction* Quit = nullptr;
    std::unique_ptr<TrayIcon> Tray;
    int IconRuns = 0;
    int StatusRuns = 0;
    int NoticeRuns = 0;
};

} // namespace

TEST_F(TrayIconSni, AClickOnTheIconRunsWhatADoubleClickRunsElsewhere) {
    // A StatusNotifierItem host never reports a double click: its Activate is the way in.
    EXPECT_EQ(Services.CallItem(QStringLiteral("Activate"), {10, 10}).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(WaitUntil([&] { return IconRuns == 1; }));
    // A middle click runs nothing; a round trip to the icon shows that nothing came late.
    Services.CallItem(QStringLiteral("SecondaryActivate"), {10, 10});
    Services.MenuPath();
    EXPECT_EQ(IconRuns, 1);

    Tray->clearDoubleClickHandler();
    Services.CallItem(QStringLiteral("Activate"), {10, 10});
    Services.MenuPath();
    EXPECT_EQ(IconRuns, 1);
}

TEST_F(TrayIconSni, TheHostShowsTheMenuAndRunsItsCommands) {
    const TMenuNode root = Services.MenuLayout();
    ASSERT_NE(root.Find(QStringLiteral("Stav...")), nullptr);
    ASSERT_NE(root.Find(QStringLiteral("Konec")), nullptr);
    EXPECT_TRUE(Services.MenuAboutToShow());
    EXPECT_EQ(Services.ClickMenuItem(EntryId(QStringLiteral("Stav..."))).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(WaitUntil([&] { return StatusRuns == 1; }));

    // A host that draws no menu of its own asks for ours.
    Services.CallItem(QStringLiteral("ContextMenu"), {10, 10});
    ASSERT_TRUE(WaitUntil([&] { return Menu.isVisible(); }));
    Menu.hide();
    EXPECT_EQ(IconRuns, 0);
}

TEST_F(TrayIconSni, ADetachedMenuStaysTheSameObjectWithItsCommandsOff) {
    const QString path = Services.MenuPath();
    ASSERT_FALSE(path.isEmpty());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Tray->detachMenu();
        EXPECT_TRUE(Services.MenuAboutToShow());
        const TMenuNode detached = Services.MenuLayout();
        ASSERT_NE(detached.Find(QStringLiteral("Stav...")), nullptr);
        EXPECT_FALSE(detached.Find(QStringLiteral("Stav..."))->Enabled());
        EXPECT_FALSE(detached.Find(QStringLiteral("Konec"))->Enabled());
        Services.ClickMenuItem(EntryId(QStringLiteral("Stav...")));
        EXPECT_EQ(Services.MenuPath(), path);

        Tray->attachMenu(&Menu);
        EXPECT_TRUE(Services.MenuLayout().Find(QStringLiteral("Stav..."))->Enabled());
        EXPECT_EQ(Services.MenuPath(), path);
    }
    EXPECT_EQ(StatusRuns, 0) << "a command ran while detached";
}

TEST_F(TrayIconSni, EachNoticeReachesTheServiceOnceWithIconUrgencyAndActions) {
    struct Case {
        const char* text;
        BalloonKind kind;
        uchar urgency;
    };
    // Trouble is critical when it starts; its repeats at every retry are normal again.
    const Case cases[] = {
        {"Drelvan zaznamenal 2 nové zprávy", BalloonKind::Information, 1},
        {"Drelvan má problémy", BalloonKind::Warning, 2},
        {"Drelvan má problémy", BalloonKind::Warning, 1},
        {"Drelvan zaznamenal 3 nové zprávy", BalloonKind::Information, 1},
        {"Drelvan má problémy", BalloonKind::Warning, 2},
    };
    int shown = 0;
    for (const Case& c : cases) {
        Tray->setBalloon(QString::fromUtf8(c.text), QStringLiteral("Drelvan"), c.kind);
        Tray->showBalloon();
        ASSERT_TRUE(Services.WaitForNotices(++shown));
    }
    Services.MenuPath(); // a round trip to the program: a second copy would have come by now
    const QList<TNotifyCall> notices = Services.Notices();
    ASSERT_EQ(notices.size(), std::size(cases));
    for (int i = 0; i < notices.size(); ++i) {
        SCOPED_TRACE(i);
        const TNotifyCall& notice = notices[i];
        EXPECT_EQ(notice.App, QStringLiteral("Drelvan"));
        EXPECT_EQ(notice.Summary, QStringLiteral("Drelvan"));
        EXPECT_EQ(notice.Body, QString::fromUtf8(cases[i].text));
        EXPECT_EQ(notice.AppIcon, QStringLiteral("drelvan"));
        EXPECT_EQ(notice.Image, QSize(48, 48));
        EXPECT_EQ(notice.Hints.value(QStringLiteral("urgency")).toInt(), cases[i].urgency);
        EXPECT_EQ(notice.Actions,
                  (QStringList{QStringLiteral("default"), QStringLiteral("Zobrazit stav"),
                               QStringLiteral("status"), QStringLiteral("Zobrazit stav")}));
        EXPECT_EQ(notice.ReplacesId, i == 0 ? 0u : notices[i - 1].Id);
    }
}

TEST_F(TrayIconSni, ClickingOurNoticeRunsTheNoticeCommand) {
    Tray->setBalloon(QStringLiteral("Drelvan zaznamenal 1 novou zprávu"), QStringLiteral("Drelvan"),
                     BalloonKind::Information);
    Tray->showBalloon();
    ASSERT_TRUE(Services.WaitForNotices(1));
    const uint ours = Services.Notices().constFirst().Id;
    struct Case {
        const char* name;
        uint id;
        const char* action;
        int runs;
    };
    const Case cases[] = {
        {"click on the notice", ours, "default", 1},
        {"its button", ours, "status", 1},
        {"a button we never offered", ours, "close", 0},
        {"another program's notice", ours + 1000, "default", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = NoticeRuns;
        Services.InvokeAction(c.id, QString::fromLatin1(c.action));
        if (c.runs > 0) {
            ASSERT_TRUE(WaitUntil([&] { return NoticeRuns == before + c.runs; }));
        } else {
            // A known click after it: when that one has arrived, the unknown one was ignored.
            Services.InvokeAction(ours, QStringLiteral("default"));
            ASSERT_TRUE(WaitUntil([&] { return NoticeRuns > before; }));
            EXPECT_EQ(NoticeRuns, before + 1);
        }
    }
}

TEST_F(TrayIconSni, AHostThatGoesAwayAndComesBackGetsTheIconAgain) {
    QList<bool> changes;
    Tray->setTrayAvailabilityHandler([&](bool available) { changes.append(available); });
    EXPECT_TRUE(Tray->trayAvailable());

    Services.StopWatcher(); // the panel restarts
    ASSERT_TRUE(WaitUntil([&] { return !Tray->trayAvailable(); }));
    ASSERT_TRUE(Services.StartWatcher());
    EXPECT_FALSE(Services.WaitForItem().isEmpty()) << "the icon did not come back";
    ASSERT_TRUE(WaitUntil([&] { return Tray->trayAvailable(); }));
    EXPECT_EQ(changes, (QList<bool>{false, true}));

    // The menu is the same as before and works.
    Services.ClickMenuItem(EntryId(QStringLiteral("Stav...")));
    EXPECT_TRUE(WaitUntil([&] { return StatusRuns == 1; }));
}

TEST_F(TrayIconSni, FramesChangeAtMostEveryTwoSeconds) {
    // The host reads the whole item back after every picture: fewer frames, fewer wake-ups.
    for (int asked : {0, TrayIcon::kMinFrameTimeMs, 1000}) {
        Tray->setFrameTime(asked);
        EXPECT_EQ(Tray->frameTime(), TrayIcon::kMinSniFrameTimeMs) << asked;
    }
    Tray->setFrameTime(3000);
    EXPECT_EQ(Tray->frameTime(), 3000);
}
