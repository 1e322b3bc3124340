/*
 * Exercises the tray icon's pictures, frame animation, balloons, menu and double click without a
 * real desktop, then its D-Bus notifier against a message bus started for the test. The
 * TrayIconTest fixture gives the icon a notifier that writes to a list, so a balloon can be
 * checked as soon as it is shown. In the D-Bus tests, PrivateBus runs the daemon,
 * FakeNotifications answers as the service and DBusNotifier is the client. Service and client live
 * in the same thread, so replies arrive while WaitFor spins the event loop. The notifier gets just
 * a connection name, so that connection must be opened first.
 */
#include "platform/TrayIcon.h"

#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>

#include <functional>
#include <memory>

using platform::BalloonKind;
using platform::IconSet;
using platform::TrayIcon;

namespace {

// Tests never reach the desktop the developer runs them on: no session bus, no display.
const auto* const kEnvironment = testsupport::AddQtEnvironment<QApplication>(
    "TrayIconGuiTest", testsupport::TQtDesktop::Isolated);

// Runs the event loop in short slices until `done` holds or the deadline passes.
bool WaitFor(const std::function<bool()>& done, int deadlineMs = 5000) {
    const QDeadlineTimer deadline(deadlineMs);
    // The condition is tested before the deadline: one that already holds returns without running
    // any events, and one met in the last slice still counts as success.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // The timer ends the slice after about 5 ms. Without it exec() would block with nothing to
        // quit it, and neither the condition nor the deadline would be looked at again.
        QEventLoop slice;
        QTimer::singleShot(5, &slice, &QEventLoop::quit);
        slice.exec();
    }
    return true;
}

QIcon SolidIcon(QColor color) {
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

IconSet ThreeFrames() {
    return {QStringLiteral("test"),
            {SolidIcon(Qt::red), SolidIcon(Qt::green), SolidIcon(Qt::blue)}};
}

// Compares identity, not pixels. Copies of a QIcon share a cache key, while two icons built
// separately differ even in the same colour. Tests therefore keep the set they assign in a local
// and compare with its frames; a second call of ThreeFrames() would not match.
bool Shows(const TrayIcon& tray, const QIcon& icon) {
    return tray.shownIcon().cacheKey() == icon.cacheKey();
}

struct Notice {
    QString title;
    QString text;
    BalloonKind kind;
};

class RecordingNotifier : public platform::IDesktopNotifier {
public:
    // The tray owns the notifier, so a test could not easily reach a list inside it. The list
    // belongs to the caller instead and must outlive the notifier.
    explicit RecordingNotifier(QList<Notice>* out) : out_(out) {}
    bool notify(const QString& title, const QString& text, BalloonKind kind) override {
        out_->append({title, text, kind});
        return true;
    }

private:
    QList<Notice>* out_;
};

// GoogleTest builds a new fixture for each test, so no frame, handler or notice carries over. The
// order of the members matters: the tray is initialised from the icon and the list, so both come
// before it, and it is destroyed before them.
class TrayIconTest : public ::testing::Test {
protected:
    QIcon own = SolidIcon(Qt::black);
    QList<Notice> notices;
    TrayIcon tray{own, std::make_unique<RecordingNotifier>(&notices)};
};

} // namespace

// --- pictures ---

TEST(IconSetTest, EachSetHasItsFramesDrawnAtTraySizes) {
    struct Case {
        const char* name;
        int frames;
    };
    // The counts are the contract with the picture resources: a set that gains or loses a frame
    // needs its row changed here.
    const Case cases[] = {
        {"ilChecking", 7}, {"ilFound", 2}, {"ilError", 2},
        {"ilMenu", 5},     {"ilTree", 1},  {"ilHeader", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IconSet set = platform::LoadIconSet(QString::fromLatin1(c.name));
        EXPECT_EQ(set.name, QLatin1String(c.name));
        ASSERT_EQ(set.frames.size(), c.frames);
        QList<QImage> seen;
        for (const QIcon& frame : set.frames) {
            // QIcon::pixmap may return less than was asked for when it has no larger picture, so
            // the exact size shows that the frame can really be drawn that large.
            for (int size : {16, 22, 24, 32}) {
                const QImage image = frame.pixmap(size, size).toImage();
                ASSERT_EQ(image.size(), QSize(size, size)) << "size " << size;
            }
            // A disabled menu command shows its picture greyed, as Qt draws any disabled icon.
            EXPECT_NE(frame.pixmap(16, QIcon::Disabled).toImage(), frame.pixmap(16).toImage());
            // Every frame of an animation must differ from the others, or the animation stalls.
            const QImage image = frame.pixmap(32, 32).toImage();
            // Each frame is compared with all earlier ones, not just its neighbour; the 7 frames
            // of ilChecking make 0+1+...+6 = 21 comparisons.
            for (const QImage& other : seen)
                EXPECT_NE(image, other);
            seen.append(image);
        }
    }
}

TEST(IconSetTest, EveryPictureRendersSomethingAndAnUnknownNameGivesNone) {
    const QFileInfoList files =
        QDir(QStringLiteral(":/icons")).entryInfoList({QStringLiteral("*.svg")});
    // An empty resource directory would let the loop below pass without checking a single picture.
    ASSERT_FALSE(files.isEmpty());
    for (const QFileInfo& file : files) {
        SCOPED_TRACE(file.fileName().toStdString());
        const QImage image = platform::RenderSvg(file.filePath(), 16).toImage();
        ASSERT_FALSE(image.isNull());
        // Counts the pixels that are more than half opaque. A file that parses but draws nothing
        // gives a valid, fully transparent image, which the null check above would accept.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 128;
        // At least 9 of the 256 pixels must be visible, a low bar that thin line drawings can pass
        // too.
        EXPECT_GT(opaque, 8);
    }
    // Unknown names give an empty set or a null pixmap, which callers can test for; no substitute
    // picture is handed out.
    EXPECT_TRUE(platform::LoadIconSet(QStringLiteral("ilNothing")).frames.isEmpty());
    EXPECT_TRUE(platform::RenderSvg(QStringLiteral(":/icons/missing.svg"), 16).isNull());
    EXPECT_FALSE(platform::LoadAppIcon().isNull());
}

// --- frames and animation ---

TEST_F(TrayIconTest, ShowsItsOwnIconUntilASetIsAssigned) {
    EXPECT_TRUE(Shows(tray, own));
    EXPECT_EQ(tray.currentFrame(), -1);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Drelvan"));
    tray.setFrame(0); // idle before any set: the own icon stays
    EXPECT_TRUE(Shows(tray, own));

    const IconSet set = ThreeFrames();
    tray.setIconSet(set);
    EXPECT_EQ(tray.currentFrame(), 0);
    EXPECT_TRUE(Shows(tray, set.frames[0]));
    // A set with a name but no frames counts as no set, so the icon falls back to its own picture
    // instead of keeping the last frame of the old set.
    tray.setIconSet({QStringLiteral("empty"), {}});
    EXPECT_TRUE(Shows(tray, own));
}

TEST_F(TrayIconTest, SelectsFramesAndIgnoresOnesTheSetLacks) {
    const IconSet set = ThreeFrames();
    tray.setIconSet(set);
    tray.setFrame(2);
    EXPECT_TRUE(Shows(tray, set.frames[2]));
    // Covers a negative index, 3 as the first one past the end of a three-frame set, and one far
    // outside. Each leaves frame 2 in place; none is clamped or wrapped.
    for (int bad : {-1, 3, 100}) {
        tray.setFrame(bad);
        EXPECT_EQ(tray.currentFrame(), 2) << bad;
    }
    // Frame 2 is the last of three, so the next one is 0. Stepping wraps, unlike setFrame with an
    // index that is too high.
    tray.nextFrame();
    EXPECT_TRUE(Shows(tray, set.frames[0])) << "wraps round";
}

TEST_F(TrayIconTest, RunsATimerOnlyWhileAnimatingSeveralFrames) {
    EXPECT_FALSE(tray.isTimerRunning());
    // The request is remembered although there are no frames. That is why setIconSet below starts
    // the timer with no second call of setAnimate.
    tray.setAnimate(true);
    EXPECT_FALSE(tray.isTimerRunning()) << "nothing to animate yet";

    tray.setIconSet(ThreeFrames());
    EXPECT_TRUE(tray.isTimerRunning());
    // Steps by hand from 0 to 1. No event loop runs in this test, so the timer cannot fire in
    // between and the frame number is exact.
    tray.nextFrame();
    tray.setAnimate(false);
    EXPECT_FALSE(tray.isTimerRunning());
    EXPECT_EQ(tray.currentFrame(), 1) << "stopping keeps the frame shown";

    tray.setAnimate(true);
    // One frame leaves nothing to step to, so the timer stops. The wish to animate stays set, as
    // isAnimating() shows, so the two states must be kept apart.
    tray.setIconSet({QStringLiteral("one"), {SolidIcon(Qt::white)}});
    EXPECT_FALSE(tray.isTimerRunning());
    EXPECT_TRUE(tray.isAnimating());
}

TEST_F(TrayIconTest, FrameTimeAppliesAndHasAFloor) {
    tray.setFrameTime(300);
    EXPECT_EQ(tray.frameTime(), 300);
    tray.setIconSet(ThreeFrames());
    tray.setAnimate(true);
    // Changed while the animation runs: the new time must apply without stopping the timer.
    tray.setFrameTime(500);
    EXPECT_EQ(tray.frameTime(), 500);
    EXPECT_TRUE(tray.isTimerRunning());
    // No more than four frames a second.
    for (int bad : {0, -5, 1, 150, 249}) {
        // The time before the first round was 500, so reading back the minimum shows that a value
        // too low is raised to the floor, not ignored. 249 is the case just below four frames a
        // second.
        tray.setFrameTime(bad);
        EXPECT_EQ(tray.frameTime(), TrayIcon::kMinFrameTimeMs) << bad;
    }
}

TEST_F(TrayIconTest, TimerStepsThroughTheFrames) {
    tray.setIconSet(ThreeFrames());
    // The shortest step allowed keeps the test quick: 0, 1, 2 and back to 0 takes three steps,
    // well inside the five seconds of WaitFor.
    tray.setFrameTime(TrayIcon::kMinFrameTimeMs);
    tray.setAnimate(true);
    // Starts with the frame shown now, so the list holds 0 before the first tick.
    QList<int> shown{tray.currentFrame()};
    ASSERT_TRUE(WaitFor([&] {
        // Polling is far more frequent than the frame changes, so a frame is noted just when it
        // differs from the last one noted.
        if (shown.last() != tray.currentFrame()) shown.append(tray.currentFrame());
        // The first 0 was there from the start; a second one proves that the timer wrapped after
        // frame 2.
        return shown.contains(1) && shown.contains(2) && shown.count(0) >= 2;
    })) << "frames seen: "
        << shown.size();
    tray.setAnimate(false);
    EXPECT_FALSE(tray.isTimerRunning());
}

// --- tooltip, balloons ---

TEST_F(TrayIconTest, BalloonsWithoutANotificationAreaGoToTheDesktop) {
    // The test depends on this: with a notification area present the balloons could be shown there
    // and the list would stay empty.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()); // offscreen has none

    tray.setToolTip(QStringLiteral("Drelvan zaznamenal 3 nové zprávy"));
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Drelvan zaznamenal 3 nové zprávy"));

    tray.setBalloon(QStringLiteral("Drelvan zaznamenal 3 nové zprávy"), QStringLiteral("Drelvan"),
                    BalloonKind::Information);
    EXPECT_TRUE(notices.isEmpty()) << "setting a balloon does not show it";
    tray.showBalloon();
    tray.showBalloon(); // each call shows it again
    // Replaces the balloon for later calls. The two notices already recorded keep the earlier
    // text, as the checks on notices[0] and notices[1] show.
    tray.setBalloon(QStringLiteral("Drelvan má problémy"), QStringLiteral("Drelvan"),
                    BalloonKind::Warning);
    tray.showBalloon();

    ASSERT_EQ(notices.size(), 3);
    EXPECT_EQ(notices[0].title, QStringLiteral("Drelvan"));
    EXPECT_EQ(notices[0].text, QStringLiteral("Drelvan zaznamenal 3 nové zprávy"));
    EXPECT_EQ(notices[0].kind, BalloonKind::Information);
    EXPECT_EQ(notices[1].text, notices[0].text);
    EXPECT_EQ(notices[2].text, QStringLiteral("Drelvan má problémy"));
    EXPECT_EQ(notices[2].kind, BalloonKind::Warning);
}

// --- menu and double click ---

TEST_F(TrayIconTest, DetachingKeepsTheMenuButSwitchesItsCommandsOff) {
    // A StatusNotifierItem host must see one menu object for good: the system icon is given the
    // menu once, and a detach only disables its commands (those already off stay off).
    QMenu menu;
    QAction* quit = menu.addAction(QStringLiteral("Konec"));
    menu.addSeparator();
    QAction* off = menu.addAction(QStringLiteral("Odeslat zprávu..."));
    // Switched off before the menu is attached, so that an attach which simply enabled every
    // command would be caught below.
    off->setEnabled(false);
    tray.attachMenu(&menu);
    EXPECT_EQ(tray.attachedMenu(), &menu);

    // Repeated because each detach has to note anew which commands were on; a state left over from
    // the round before would show up in the second or third.
    for (int round = 0; round < 3; ++round) {
        tray.detachMenu();
        // If this second call noted the states again, it would find "Konec" already off and the
        // attach below would leave it off. One attach must undo both detaches.
        tray.detachMenu(); // nested suspensions change nothing more
        EXPECT_EQ(tray.attachedMenu(), nullptr);
        EXPECT_EQ(tray.systemTrayIcon().contextMenu(), &menu);
        EXPECT_FALSE(quit->isEnabled());

        tray.attachMenu(&menu);
        EXPECT_EQ(tray.attachedMenu(), &menu);
        EXPECT_EQ(tray.systemTrayIcon().contextMenu(), &menu);
        EXPECT_TRUE(quit->isEnabled());
        EXPECT_FALSE(off->isEnabled());
    }
}

TEST_F(TrayIconTest, DoubleClickRunsTheHandlerOnlyWhileAttached) {
    int runs = 0;
    tray.setDoubleClickHandler([&] { ++runs; });
    // The signal is emitted by hand, as there is no tray here to click on. These three reasons
    // must not count as a double click.
    for (auto reason :
         {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick})
        emit tray.systemTrayIcon().activated(reason);
    EXPECT_EQ(runs, 0);
    emit tray.systemTrayIcon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(runs, 1);
    tray.clearDoubleClickHandler();
    emit tray.systemTrayIcon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(runs, 1);
}

TEST_F(TrayIconTest, HandlerMayDetachItselfWhileRunning) {
    // A window opened by a double click detaches the handler that opened it, then restores it.
    std::string trace;
    const std::string label(40, 'r'); // long enough to live on the heap, where ASan watches it
    // The label is captured by copy, so its characters belong to the handler itself. Clearing the
    // handler from inside could destroy them in the middle of the call unless the tray keeps the
    // running function alive.
    tray.setDoubleClickHandler([this, &trace, label] {
        tray.clearDoubleClickHandler();
        trace += label.substr(0, 3); // still reads its own captures
        // Replaces the handler from within its own call. The new one must wait for the next double
        // click and not run in the present one.
        tray.setDoubleClickHandler([&trace] { trace += "+again"; });
    });
    // The first signal adds "rrr", three of the label's 40 letters, and installs the second
    // handler; the next signal adds "+again".
    emit tray.systemTrayIcon().activated(QSystemTrayIcon::DoubleClick);
    emit tray.systemTrayIcon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(trace, "rrr+again");
}

// --- desktop notifications over D-Bus ---

namespace {

// Stands in for the desktop's notification service and records what it is sent.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Holds the arguments of one Notify call except the actions, which the slot ignores.
    struct Call {
        QString app;
        uint replacesId;
        QString icon;
        QString summary;
        QString body;
        QVariantMap hints;
        int timeout;
    };
    QList<Call> calls;
    // Raised before it is returned, so the first notice gets 42 and the second 43. An id other
    // than 0 lets the test tell a real replacement from 0, which means that nothing is replaced.
    uint nextId = 41;

public slots:
    // Qt derives the D-Bus signature from these parameter types, so their types and order must
    // stay those of the notification interface, or the client's call would find no matching
    // method.
    uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& /*actions*/, const QVariantMap& hints,
                int timeout) {
        calls.append({app, replacesId, icon, summary, body, hints, timeout});
        return ++nextId;
    }
};

// A private message bus of our own, so that no test reaches the user's desktop.
class PrivateBus {
public:
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        // Each early return leaves the address empty. That is how running() reports failure, and
        // the tests then skip instead of failing on a machine without the daemon.
        if (daemon.isEmpty() || !dir_.isValid()) return;
        QFile config(dir_.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly)) return;
        config.write(
            QStringLiteral(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                "1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>\n"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n"
                "</busconfig>\n")
                .arg(dir_.path())
                .toUtf8());
        // Closing writes out the buffered text; the daemon started next must find the whole file.
        config.close();
        // The daemon stays in the foreground so that QProcess can stop it later, and prints its
        // address on standard output, where the constructor reads it.
        process_.start(daemon, {QStringLiteral("--config-file=") + config.fileName(),
                                QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!process_.waitForStarted(5000)) return;
        // Waits for a line or for the daemon to exit, so a daemon that rejects its configuration
        // does not cost the full deadline. The result is not needed: with nothing printed, the
        // line read next is empty.
        WaitFor([&] { return process_.canReadLine() || process_.state() != QProcess::Running; });
        address_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~PrivateBus() {
        // Qt keeps named connections in a table for the whole process, so they are dropped here,
        // before the daemon they talk to is stopped.
        for (const QString& name : names_)
            QDBusConnection::disconnectFromBus(name);
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            // Asks politely first and kills after five seconds. The second wait lets a killed
            // process end before QProcess and the temporary directory are destroyed.
            if (!process_.waitForFinished(5000)) process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool running() const { return !address_.isEmpty(); }
    // Opens a connection to this bus under `name`.
    QDBusConnection connect(const QString& name) {
        names_.append(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
    QString address_;
    QStringList names_;
};

} // namespace

TEST(DBusNotifierTest, WithoutABusNothingIsSentAndNothingWaits) {
    // No session bus in the test environment.
    platform::DBusNotifier session;
    EXPECT_FALSE(session.notify(QStringLiteral("Drelvan"), QStringLiteral("Drelvan má problémy"),
                                BalloonKind::Warning));

    const QString name = QStringLiteral("drelvan-test-dead-bus");
    // No socket exists at this path, so the name refers to a connection that cannot work. The
    // notifier must say so at once by returning false.
    const QDBusConnection dead =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name);
    EXPECT_FALSE(dead.isConnected());
    platform::DBusNotifier notifier(name);
    EXPECT_FALSE(
        notifier.notify(QStringLiteral("Drelvan"), QStringLiteral("x"), BalloonKind::Information));
    QDBusConnection::disconnectFromBus(name);

    // The real tray icon with its default fallback: a balloon goes nowhere, quietly.
    TrayIcon tray{QIcon()};
    tray.setBalloon(QStringLiteral("Drelvan má problémy"), QStringLiteral("Drelvan"),
                    BalloonKind::Warning);
    // There is nothing to check afterwards; the test is that the call returns with no place to
    // send the balloon.
    tray.showBalloon();
}

TEST(DBusNotifierTest, WithoutAServiceTheCallFailsQuietly) {
    // Declared first and so destroyed last: the client connection and the notifier are gone before
    // the bus shuts down.
    PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon not available";
    const QDBusConnection client = bus.connect(QStringLiteral("drelvan-test-client-a"));
    ASSERT_TRUE(client.isConnected());

    platform::DBusNotifier notifier(QStringLiteral("drelvan-test-client-a"));
    QList<bool> results;
    QObject::connect(&notifier, &platform::DBusNotifier::finished,
                     [&](bool ok) { results.append(ok); });
    // True means just that the call was sent. Whether it was accepted comes later through
    // finished().
    EXPECT_TRUE(
        notifier.notify(QStringLiteral("Drelvan"), QStringLiteral("x"), BalloonKind::Information));
    ASSERT_TRUE(WaitFor([&] { return !results.isEmpty(); }));
    // The bus is up but nobody owns the notification name, so the call is answered with an error:
    // one result, and it is false.
    EXPECT_EQ(results, QList<bool>{false});
}

TEST(DBusNotifierTest, SendsTheNoticeAndReplacesThePreviousOne) {
    PrivateBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon not available";
    QDBusConnection service = bus.connect(QStringLiteral("drelvan-test-service"));
    FakeNotifications fake;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                       QDBusConnection::ExportAllSlots));
    // The object is registered before the name, so that whoever finds the service by its name also
    // finds the object.
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    // The returned handle is dropped at once; Qt keeps the connection under its name, and the
    // notifier finds it there.
    ASSERT_TRUE(bus.connect(QStringLiteral("drelvan-test-client-b")).isConnected());

    platform::DBusNotifier notifier(QStringLiteral("drelvan-test-client-b"));
    QList<bool> results;
    QObject::connect(&notifier, &platform::DBusNotifier::finished,
                     [&](bool ok) { results.append(ok); });

    ASSERT_TRUE(notifier.notify(QStringLiteral("Drelvan"),
                                QStringLiteral("Drelvan zaznamenal 2 nové zprávy"),
                                BalloonKind::Information));
    // The id to replace comes with the first reply, so the second notice must wait for it.
    ASSERT_TRUE(WaitFor([&] { return results.size() == 1; }));
    ASSERT_TRUE(notifier.notify(QStringLiteral("Drelvan"), QStringLiteral("Drelvan má problémy"),
                                BalloonKind::Warning));
    ASSERT_TRUE(WaitFor([&] { return results.size() == 2; }));
    EXPECT_EQ(results, (QList<bool>{true, true}));

    ASSERT_EQ(fake.calls.size(), 2);
    const FakeNotifications::Call& first = fake.calls[0];
    EXPECT_EQ(first.app, QStringLiteral("Drelvan"));
    // No notice has been sent yet, so there is none to replace.
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.summary, QStringLiteral("Drelvan"));
    EXPECT_EQ(first.body, QStringLiteral("Drelvan zaznamenal 2 nové zprávy"));
    EXPECT_EQ(first.icon, QStringLiteral("drelvan"));
    // In the notification protocol urgency 1 is normal and 2 is critical, so information stays
    // normal.
    EXPECT_EQ(first.hints.value(QStringLiteral("urgency")).toInt(), 1);
    // A timeout of -1 leaves it to the desktop how long the notice stays.
    EXPECT_EQ(first.timeout, -1);

    const FakeNotifications::Call& second = fake.calls[1];
    EXPECT_EQ(second.replacesId, 42u) << "replaces the notice on screen";
    EXPECT_EQ(second.body, QStringLiteral("Drelvan má problémy"));
    EXPECT_EQ(second.icon, QStringLiteral("drelvan"));
    EXPECT_EQ(second.hints.value(QStringLiteral("urgency")).toInt(), 2) << "trouble is critical";
}

#include "TrayIconGuiTest.moc"
