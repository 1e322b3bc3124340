#pragma once
// A desktop of our own for tests of the tray and the notifications: an X server (Xvfb), a
// private session bus, optionally an XEmbed notification area (trayer), and fake desktop
// services on that bus: a StatusNotifierWatcher that is also the host, and a notification
// server. Nothing of the developer's desktop is reached.
//
// The fake services answer on a thread of their own: Qt asks the watcher with blocking calls
// from the user-interface thread, which a service on that same thread could never answer.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace testsupport {

/// Runs the event loop in short slices until `done` holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& done, int deadlineMs = 10000);

/// A program the tests start and stop (Xvfb, dbus-daemon, trayer); it is also ended when the
/// test process dies, so a crash leaves nothing running.
class TChildProcess {
public:
    TChildProcess() = default;
    ~TChildProcess() { Stop(); }
    /// Starts `program`; false when it cannot be found or started.
    bool Start(const QString& program, const QStringList& arguments);
    /// Waits for the first line the program prints; empty on failure or after the deadline.
    QString FirstLine(int deadlineMs = 10000);
    /// Ends the program and waits for it.
    void Stop();
private:
    int FPid = -1;
    int FOutput = -1; // read end of the program's standard output
};

/// Starts a dbus-daemon of `type` ("session" or "system") that listens in `folder`, allows
/// what `policy` (the default policy's rules) says and activates no service. Returns its
/// address, or an empty one with the reason in `failure`.
QString StartPrivateBus(TChildProcess& bus, const QString& folder, const QString& type, const QString& policy,
                        QString& failure);

/// Xvfb on a free display and a private session bus, with DISPLAY, DBUS_SESSION_BUS_ADDRESS,
/// XDG_RUNTIME_DIR and QT_QPA_PLATFORM=xcb pointing at them. Made before the application.
class TPrivateDesktop {
public:
    TPrivateDesktop();
    ~TPrivateDesktop();
    /// Whether both the display and the bus run; the reason is in Failure() when not.
    bool Running() const { return FFailure.isEmpty(); }
    QString Failure() const { return FFailure; }
    QString BusAddress() const { return FBusAddress; }
    /// Starts an XEmbed notification area on the display; true once it is there.
    bool StartXEmbedTray();
    /// Ends the XEmbed notification area (as a panel restart would).
    void StopXEmbedTray();

private:
    QTemporaryDir FDir;
    TChildProcess FXvfb;
    TChildProcess FBus;
    TChildProcess FTrayer;
    QString FBusAddress;
    QString FFailure;
};

/// One entry of a com.canonical.dbusmenu layout.
struct TMenuNode {
    int Id = 0;
    QVariantMap Properties;
    QList<TMenuNode> Children;
    QString Label() const;      ///< without mnemonic underscores
    bool Enabled() const;       ///< "enabled", true when absent
    bool Separator() const;     ///< "type" is "separator"
    const TMenuNode* Find(const QString& label) const;
};

/// One call of org.freedesktop.Notifications.Notify as the fake server received it.
struct TNotifyCall {
    QString App;
    uint ReplacesId = 0;
    QString AppIcon;
    QString Summary;
    QString Body;
    QStringList Actions;
    QVariantMap Hints;  ///< without "image-data", which is in Image
    QSize Image;        ///< size of the "image-data" picture; empty when none came
    int Timeout = 0;
    uint Id = 0; ///< the id the server answered
};

class TFakeWatcherObject;
class TFakeNotificationsObject;

/// The fake desktop services on a private bus: a StatusNotifierWatcher with a registered host,
/// and a notification server; each can be started and stopped (a panel restart).
class TFakeDesktopServices {
public:
    /// Connects to the bus at `address`; nothing is offered yet.
    explicit TFakeDesktopServices(const QString& address);
    ~TFakeDesktopServices();

    /// Takes the name org.kde.StatusNotifierWatcher with a host registered; false on failure.
    bool StartWatcher();
    /// Gives the watcher's name up and forgets the items registered with it.
    void StopWatcher();
    /// Takes the name org.freedesktop.Notifications; false on failure.
    bool StartNotifications();
    void StopNotifications();

    /// Bus names of the items registered with the watcher, oldest first.
    QStringList Items() const;
    /// Waits until an item is registered; its bus name, or empty after the deadline.
    QString WaitForItem(int deadlineMs = 10000) const;

    /// Calls a method of the item's org.kde.StatusNotifierItem without blocking the program
    /// under test (its reply is waited for with the event loop running); the reply.
    QDBusMessage CallItem(const QString& method, const QVariantList& arguments = {});
    /// The item's "Menu" property: the object path of its dbusmenu; empty when it has none.
    QString MenuPath();
    /// The item's menu as com.canonical.dbusmenu GetLayout gives it (root node).
    TMenuNode MenuLayout();
    /// Calls AboutToShow on the menu's root, as a host does before showing it.
    bool MenuAboutToShow();
    /// Sends the "clicked" event for the menu entry `id`.
    QDBusMessage ClickMenuItem(int id);

    /// Every Notify call received so far, oldest first.
    QList<TNotifyCall> Notices() const;
    /// Waits until at least `count` notices have arrived.
    bool WaitForNotices(int count, int deadlineMs = 10000) const;
    /// Emits ActionInvoked(id, key) as if the user clicked the notice or one of its buttons.
    void InvokeAction(uint id, const QString& key);

private:
    QDBusMessage Call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& arguments);
    QString ItemService() const;
    bool Offer(QObject* object, const QString& path, const QString& service);
    void Withdraw(QObject* object, const QString& path, const QString& service);

    QString FConnectionName;
    QThread FThread;
    std::unique_ptr<TFakeWatcherObject> FWatcher;
    std::unique_ptr<TFakeNotificationsObject> FNotifications;
};

/// Makes a TPrivateDesktop and a QApplication on it before the first test and removes both
/// after the last.
class TPrivateDesktopEnvironment : public ::testing::Environment {
public:
    explicit TPrivateDesktopEnvironment(const char* name) : FName(name) {}
    void SetUp() override;
    void TearDown() override;
    /// The desktop while the tests run.
    static TPrivateDesktop& Desktop();

private:
    std::string FName;
    int FArgc = 1;
    char* FArgv[2] = {nullptr, nullptr};
    std::unique_ptr<QObject> FApp;
};

/// Registers a TPrivateDesktopEnvironment; call once at namespace scope.
const ::testing::Environment* AddPrivateDesktop(const char* name);

} // namespace testsupport
