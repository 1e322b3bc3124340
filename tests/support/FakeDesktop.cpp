/*
 * Builds a closed desktop for GUI tests: an X server and a session bus as child processes, with
 * fake tray watcher and notification services on that bus. TPrivateDesktop starts the processes
 * and points the environment at them, which must happen before QApplication is created;
 * TPrivateDesktopEnvironment keeps that order. The fake services live on a thread of their own and
 * record what programs send them, behind mutexes, for the test thread to read. Calls to the
 * program under test use the same named connection and are awaited with the event loop running.
 */
#include "tests/support/FakeDesktop.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString ItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString ItemPath = QStringLiteral("/StatusNotifierItem");
const QString MenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString NotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int CallTimeoutMs = 10000;

// Reads one (ia{sv}av) layout node; children come wrapped in variants.
void ReadNode(const QDBusArgument& argument, TMenuNode& node) {
    // The argument is read as a stream, so the begin and end calls must follow the signature step
    // by step. A node without children has an empty array, which ends the recursion.
    argument.beginStructure();
    argument >> node.Id;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        node.Properties.insert(key, value.variant());
    }
    argument.endMap();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        TMenuNode childNode;
        // The child's structure arrives as a raw QDBusArgument inside the variant, so the same
        // function can read it.
        ReadNode(qvariant_cast<QDBusArgument>(child.variant()), childNode);
        node.Children.append(childNode);
    }
    argument.endArray();
    argument.endStructure();
}

} // namespace

// Asks `done` before looking at the clock, so a condition that already holds succeeds even with a
// deadline of 0, and one met during the last slice still counts. Between checks, events are
// handled for about 5 ms, which lets timers, queued calls and D-Bus replies arrive.
bool WaitUntil(const std::function<bool()>& done, int deadlineMs) {
    const QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QEventLoop slice;
        QTimer::singleShot(5, &slice, &QEventLoop::quit);
        slice.exec();
    }
    return true;
}

// ---- TChildProcess ----

bool TChildProcess::Start(const QString& program, const QStringList& arguments) {
    Stop();
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) return false;
    // All that allocates is done before fork. `argv` points into `strings`, which must not grow
    // afterwards.
    std::vector<std::string> strings{path.toStdString()};
    for (const QString& argument : arguments)
        strings.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    int output[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; the copy that dup2
    // makes as the child's descriptor 1 does not carry the flag.
    if (pipe2(output, O_CLOEXEC) != 0) return false;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(output[0]);
        close(output[1]);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls here: the test process has threads.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Covers a parent that died before prctl took effect, when no signal would come any more.
        if (getppid() != parent) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(output[1], 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // If the parent kept its writing end open, read would not report the end of output after the
    // child's death.
    close(output[1]);
    FPid = pid;
    FOutput = output[0];
    return true;
}

// Waits for the line in which a child reports its display or address. A line cut short by the
// deadline or the end of output is dropped, so the result is then empty, as with no output at all.
QString TChildProcess::FirstLine(int deadlineMs) {
    if (FOutput < 0) return {};
    const QDeadlineTimer deadline(deadlineMs);
    std::string line;
    while (!deadline.hasExpired()) {
        pollfd fd{FOutput, POLLIN, 0};
        // One deadline covers the whole line, so each wait gets only what is left of it.
        const int ready = poll(&fd, 1, int(std::max<qint64>(1, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char c;
        // Read byte by byte, so nothing after the line end is taken from the pipe.
        const ssize_t n = read(FOutput, &c, 1);
        if (n <= 0) break;
        if (c == '\n') return QString::fromStdString(line);
        line += c;
    }
    return {};
}

void TChildProcess::Stop() {
    // Closing the pipe first also frees a child that is stuck writing into a full one.
    if (FOutput >= 0) close(FOutput);
    FOutput = -1;
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    const QDeadlineTimer deadline(5000);
    // 0 means the child still runs. After 5 seconds it is killed, and the blocking wait then reaps
    // it.
    while (waitpid(FPid, nullptr, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
            break;
        }
        QThread::msleep(5); // waiting for an exit, not for a result
    }
    FPid = -1;
}

// ---- TPrivateDesktop ----

QString StartPrivateBus(TChildProcess& bus, const QString& folder, const QString& type, const QString& policy,
                        QString& failure) {
    // The file is named after the type, session.conf for a session bus, so buses of different
    // types can share a folder. An empty result means failure, with the reason in `failure`.
    QFile config(QDir(folder).filePath(type + QStringLiteral(".conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        failure = QStringLiteral("cannot write the bus configuration");
        return {};
    }
    // This form of arg fills all three places at once, so a '%' in the folder or the policy is not
    // taken for a place marker.
    config.write(QStringLiteral(
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                     "1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>%1</type><listen>unix:dir=%2</listen><auth>EXTERNAL</auth>\n"
                     "<policy context=\"default\">%3</policy>\n"
                     "</busconfig>\n")
                     .arg(type, folder, policy)
                     .toUtf8());
    config.close();
    // --nofork keeps the pid held by `bus` that of the daemon itself, and the address goes to
    // descriptor 1, the pipe that FirstLine reads.
    if (!bus.Start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                    QStringLiteral("--nofork"), QStringLiteral("--print-address=1")})) {
        failure = QStringLiteral("dbus-daemon cannot be started (package dbus-daemon)");
        return {};
    }
    const QString address = bus.FirstLine();
    if (address.isEmpty()) failure = QStringLiteral("dbus-daemon did not report its address");
    return address;
}

// A step that fails leaves its reason in FFailure and ends the setup; the environment is changed
// only after both processes have reported.
TPrivateDesktop::TPrivateDesktop() {
    if (!FDir.isValid()) {
        FFailure = QStringLiteral("no temporary folder");
        return;
    }
    // The folder becomes XDG_RUNTIME_DIR below, which must be open to its owner alone.
    QFile::setPermissions(FDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // With -displayfd Xvfb picks a free display number itself and writes it to descriptor 1, so
    // test runs side by side do not clash over a fixed one.
    if (!FXvfb.Start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")})) {
        FFailure = QStringLiteral("Xvfb cannot be started (package xvfb)");
        return;
    }
    const QString display = FXvfb.FirstLine();
    if (display.isEmpty()) {
        FFailure = QStringLiteral("Xvfb did not report its display");
        return;
    }
    // Nothing but what the test starts may appear on this bus.
    FBusAddress = StartPrivateBus(FBus, FDir.path(), QStringLiteral("session"),
                                  QStringLiteral("<allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"),
                                  FFailure);
    if (FBusAddress.isEmpty()) return;
    // A reported number such as 99 becomes the display :99.
    qputenv("DISPLAY", (u':' + display).toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", FBusAddress.toUtf8());
    qputenv("XDG_RUNTIME_DIR", FDir.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // A desktop's own platform theme could bring trays of its own; Qt's generic one brings none.
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("DESKTOP_SESSION");
    qunsetenv("QT_QPA_PLATFORMTHEME");
}

TPrivateDesktop::~TPrivateDesktop() {
    // The tray is a client of the X server, so it ends before the server does.
    FTrayer.Stop();
    FBus.Stop();
    FXvfb.Stop();
}

bool TPrivateDesktop::StartXEmbedTray() {
    if (!FTrayer.Start(QStringLiteral("trayer"),
                       {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                        QStringLiteral("right"), QStringLiteral("--height"), QStringLiteral("24")}))
        return false;
    // A started process is not yet a tray; the wait ends when Qt can see one on the display.
    return WaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
}

void TPrivateDesktop::StopXEmbedTray() {
    FTrayer.Stop();
}

// ---- TMenuNode ----

QString TMenuNode::Label() const {
    // dbusmenu marks the access key with an underscore, so _Quit becomes Quit. All underscores go,
    // so a label passed to Find must be written without them.
    QString label = Properties.value(QStringLiteral("label")).toString();
    return label.remove(u'_');
}

bool TMenuNode::Enabled() const {
    // dbusmenu may leave out a property that has its default value, and items are enabled by
    // default.
    return Properties.value(QStringLiteral("enabled"), true).toBool();
}

bool TMenuNode::Separator() const {
    return Properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
}

// Searches depth first: a child, then all below it, then the next child. The first match wins, and
// the node itself is not compared. The pointer leads into this tree, so keep the result of
// MenuLayout() in a variable while using it.
const TMenuNode* TMenuNode::Find(const QString& label) const {
    for (const TMenuNode& child : Children) {
        if (child.Label() == label) return &child;
        if (const TMenuNode* found = child.Find(label)) return found;
    }
    return nullptr;
}

// ---- the service objects ----

class TFakeWatcherObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
public:
    // A program that asks whether anything shows tray items is told yes, without a host having to
    // register.
    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }
    QStringList RegisteredStatusNotifierItems() const {
        // The services' thread appends to the list while the test thread reads it, so the copy is
        // made under the lock.
        const QMutexLocker lock(&FMutex);
        return FItems;
    }
    void Forget() {
        const QMutexLocker lock(&FMutex);
        FItems.clear();
    }

public slots:
    // Qt fills in the trailing QDBusMessage; it is not part of the D-Bus signature. A program at
    // :1.7 that passes /StatusNotifierItem is recorded as :1.7, while one that passes a bus name
    // is recorded under that name.
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // A path alone names an object on the caller's own connection.
        const QString name = service.startsWith(u'/') ? message.service() : service;
        {
            const QMutexLocker lock(&FMutex);
            // Names stay until Forget and may repeat, so the last entry is the latest
            // registration.
            FItems.append(name);
        }
        // Emitted after the lock is released: the mutex is not recursive, and a receiver may want
        // to read the items.
        emit StatusNotifierItemRegistered(name);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    mutable QMutex FMutex;
    QStringList FItems;
};

class TFakeNotificationsObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // The connection's name is kept because Notify sends its reply itself.
    explicit TFakeNotificationsObject(const QString& connectionName)
        : FConnectionName(connectionName) {}
    QList<TNotifyCall> Calls() const {
        const QMutexLocker lock(&FMutex);
        return FCalls;
    }

public slots:
    uint Notify(const QString& app, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout, const QDBusMessage& message) {
        TNotifyCall call{app, replacesId, appIcon, summary, body, actions, hints, {}, timeout, 0};
        // Taken out of the hints, so the recorded call keeps only the picture's size and not its
        // bytes.
        const QVariant image = call.Hints.take(QStringLiteral("image-data"));
        if (image.canConvert<QDBusArgument>()) {
            const QDBusArgument argument = qvariant_cast<QDBusArgument>(image);
            int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
            bool alpha = false;
            QByteArray data;
            argument.beginStructure();
            argument >> width >> height >> stride >> alpha >> bits >> channels >> data;
            argument.endStructure();
            // The size is recorded only if the data fits it: 22 x 22 pixels with a stride of 88
            // need 88 * 22 = 1936 bytes. Otherwise Image keeps its initial value.
            if (data.size() == qsizetype(stride) * height) call.Image = QSize(width, height);
        }
        const QMutexLocker lock(&FMutex);
        // A replacing notice keeps the id it replaces. A new one gets the next number, 101 for the
        // first, since FLastId starts at 100 and is raised before use.
        call.Id = replacesId != 0 ? replacesId : ++FLastId;
        // Answered before it is recorded: a test that sees the notice and then invokes its
        // action sends the signal after the reply, so the program knows the id by then.
        message.setDelayedReply(true);
        QDBusConnection(FConnectionName).send(message.createReply(call.Id));
        FCalls.append(call);
        // The reply was marked as delayed, so Qt does not send this value as a second answer.
        return call.Id;
    }
    // No markup is offered, so a program that heeds the list sends its body as plain text.
    QStringList GetCapabilities() {
        return {QStringLiteral("actions"), QStringLiteral("body")};
    }
    // Qt sends the return value first and then the reference parameters in order, which gives
    // name, vendor, version and spec version.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("Drelvan tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake notifications");
    }
    // Reason 3 is the standard's code for a notice closed by this very call. The recorded call is
    // kept.
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }

signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& actionKey);

private:
    const QString FConnectionName;
    mutable QMutex FMutex;
    QList<TNotifyCall> FCalls;
    uint FLastId = 100;
};

// ---- TFakeDesktopServices ----

TFakeDesktopServices::TFakeDesktopServices(const QString& address)
    : FConnectionName(QStringLiteral("drelvan-fake-desktop")),
      FWatcher(std::make_unique<TFakeWatcherObject>()),
      FNotifications(std::make_unique<TFakeNotificationsObject>(FConnectionName)) {
    // Opens a connection of its own, apart from the program's session bus connection. Other
    // methods get it back by its name.
    QDBusConnection::connectToBus(address, FConnectionName);
    // From here on the objects' slots run on FThread, so programs get answers even while the test
    // thread is busy.
    FWatcher->moveToThread(&FThread);
    FNotifications->moveToThread(&FThread);
    FThread.start();
}

TFakeDesktopServices::~TFakeDesktopServices() {
    // Withdrawing and deleting both run on FThread and wait for it, so its event loop must still
    // be turning; quit comes last.
    StopWatcher();
    StopNotifications();
    QDBusConnection::disconnectFromBus(FConnectionName);
    // Destroyed on their own thread, where the bus expects their signals.
    for (QObject* object : {static_cast<QObject*>(FWatcher.release()),
                            static_cast<QObject*>(FNotifications.release())})
        QMetaObject::invokeMethod(object, [object] { delete object; }, Qt::BlockingQueuedConnection);
    FThread.quit();
    FThread.wait();
}

bool TFakeDesktopServices::Offer(QObject* object, const QString& path, const QString& service) {
    // Exporting gives the object helper children, which must be made on the object's thread.
    bool ok = false;
    const QString name = FConnectionName;
    // Blocking keeps the captured `ok` alive until the lambda has set it. Calling this from
    // FThread itself would deadlock.
    QMetaObject::invokeMethod(
        object,
        [&ok, object, path, service, name] {
            QDBusConnection bus(name);
            // The object goes up before the name, so a program that sees the name appear finds the
            // object there. If the path is refused, the name is not asked for.
            ok = bus.registerObject(path, object,
                                    QDBusConnection::ExportAllSlots |
                                        QDBusConnection::ExportAllSignals |
                                        QDBusConnection::ExportAllProperties) &&
                 bus.registerService(service);
        },
        Qt::BlockingQueuedConnection);
    return ok;
}

void TFakeDesktopServices::Withdraw(QObject* object, const QString& path, const QString& service) {
    const QString name = FConnectionName;
    QMetaObject::invokeMethod(
        object,
        [path, service, name] {
            QDBusConnection bus(name);
            // The reverse of Offer: the name goes first, so that no program finds it without its
            // object.
            bus.unregisterService(service);
            bus.unregisterObject(path);
        },
        Qt::BlockingQueuedConnection);
}

bool TFakeDesktopServices::StartWatcher() {
    return Offer(FWatcher.get(), WatcherPath, WatcherService);
}

void TFakeDesktopServices::StopWatcher() {
    Withdraw(FWatcher.get(), WatcherPath, WatcherService);
    // Cleared after the withdrawal, when no more registrations can arrive, so a restarted watcher
    // lists only items that register anew.
    FWatcher->Forget();
}

bool TFakeDesktopServices::StartNotifications() {
    return Offer(FNotifications.get(), NotificationsPath, NotificationsService);
}

void TFakeDesktopServices::StopNotifications() {
    // Recorded notices stay readable after the service has gone.
    Withdraw(FNotifications.get(), NotificationsPath, NotificationsService);
}

QStringList TFakeDesktopServices::Items() const {
    return FWatcher->RegisteredStatusNotifierItems();
}

QString TFakeDesktopServices::WaitForItem(int deadlineMs) const {
    // The outcome of the wait shows in the result: an empty string means that no item came in
    // time.
    WaitUntil([this] { return !Items().isEmpty(); }, deadlineMs);
    return ItemService();
}

QString TFakeDesktopServices::ItemService() const {
    const QStringList items = Items();
    return items.isEmpty() ? QString() : items.last();
}

QDBusMessage TFakeDesktopServices::Call(const QString& service, const QString& path,
                                        const QString& interface, const QString& method,
                                        const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // The wait below lasts 1 second longer than this timeout, so an unanswered call ends with the
    // bus's own error reply.
    const QDBusPendingCall pending = QDBusConnection(FConnectionName).asyncCall(message, CallTimeoutMs);
    // The program under test answers from its event loop, which must keep running meanwhile.
    WaitUntil([&pending] { return pending.isFinished(); }, CallTimeoutMs + 1000);
    return pending.reply();
}

QDBusMessage TFakeDesktopServices::CallItem(const QString& method, const QVariantList& arguments) {
    return Call(ItemService(), ItemPath, ItemInterface, method, arguments);
}

QString TFakeDesktopServices::MenuPath() {
    const QDBusMessage reply =
        Call(ItemService(), ItemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"), {ItemInterface, QStringLiteral("Menu")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    // Properties.Get wraps its answer in a variant, which has to be opened before the object path
    // can be read.
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant();
    return qvariant_cast<QDBusObjectPath>(value).path();
}

TMenuNode TFakeDesktopServices::MenuLayout() {
    TMenuNode root;
    // Asks for item 0, the root, with depth -1 for the whole tree and an empty list for all
    // properties.
    const QDBusMessage reply = Call(ItemService(), MenuPath(), MenuInterface,
                                    QStringLiteral("GetLayout"),
                                    {0, -1, QStringList()});
    // A good reply holds a revision number and the root node. On failure the root stays without
    // children, so Find returns null.
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
        ReadNode(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), root);
    return root;
}

bool TFakeDesktopServices::MenuAboutToShow() {
    const QDBusMessage reply =
        Call(ItemService(), MenuPath(), MenuInterface, QStringLiteral("AboutToShow"), {0});
    // True says only that the menu answered; the flag in the reply, whether the layout needs an
    // update, is not looked at.
    return reply.type() == QDBusMessage::ReplyMessage;
}

QDBusMessage TFakeDesktopServices::ClickMenuItem(int id) {
    // The types must match the Event signature (int, string, variant, unsigned), hence the wrapped
    // 0 and the 0u. `id` is the Id of a node from MenuLayout().
    return Call(ItemService(), MenuPath(), MenuInterface, QStringLiteral("Event"),
                {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
}

QList<TNotifyCall> TFakeDesktopServices::Notices() const {
    return FNotifications->Calls();
}

bool TFakeDesktopServices::WaitForNotices(int count, int deadlineMs) const {
    // Notices are never dropped, so `count` includes earlier ones: after two old notices, wait for
    // 3 to see a new one.
    return WaitUntil([&] { return Notices().size() >= count; }, deadlineMs);
}

void TFakeDesktopServices::InvokeAction(uint id, const QString& key) {
    // Sent on the connection that carried the Notify reply, so it follows that reply. The service
    // and its interface share one name, which is why the service constant stands for the interface
    // here. `id` is not checked against the recorded notices.
    QDBusMessage signal = QDBusMessage::createSignal(NotificationsPath, NotificationsService,
                                                     QStringLiteral("ActionInvoked"));
    signal << id << key;
    QDBusConnection(FConnectionName).send(signal);
}

// ---- TPrivateDesktopEnvironment ----

namespace {
// Set from SetUp to TearDown; tests reach it through Desktop(), which must not be called outside
// that span.
std::unique_ptr<TPrivateDesktop> TheDesktop;
}

void TPrivateDesktopEnvironment::SetUp() {
    TheDesktop = std::make_unique<TPrivateDesktop>();
    // ASSERT_TRUE returns from SetUp on failure, so no QApplication is made without a display to
    // connect to.
    ASSERT_TRUE(TheDesktop->Running()) << TheDesktop->Failure().toStdString();
    FArgv[0] = FName.data();
    // QApplication keeps references to its arguments, so they must outlive it and cannot be
    // locals.
    FApp = std::make_unique<QApplication>(FArgc, FArgv);
}

void TPrivateDesktopEnvironment::TearDown() {
    // The application goes first, so that it lets go of the display while the X server still runs.
    FApp.reset();
    TheDesktop.reset();
}

TPrivateDesktop& TPrivateDesktopEnvironment::Desktop() {
    return *TheDesktop;
}

const ::testing::Environment* AddPrivateDesktop(const char* name) {
    // GoogleTest takes ownership of the environment and runs its SetUp before the first test, so
    // it must be added before RUN_ALL_TESTS.
    return ::testing::AddGlobalTestEnvironment(new TPrivateDesktopEnvironment(name));
}

} // namespace testsupport

#include "FakeDesktop.moc"
