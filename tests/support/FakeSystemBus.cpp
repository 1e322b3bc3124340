/*
 * Puts fake login and network services on a private system bus and lets a test drive them.
 * TFakeSystemServices moves both service objects to its own thread and registers them there, so
 * bus calls are answered even while the test's thread blocks. The test reads and changes the same
 * objects directly, so each guards its fields with a mutex. Changes are announced as signal
 * messages sent over the named connection. The environment starts the bus before the services and
 * removes them in reverse.
 */
#include "tests/support/FakeSystemBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace testsupport {

namespace {

const QString LogindService = QStringLiteral("org.freedesktop.login1");
const QString LogindPath = QStringLiteral("/org/freedesktop/login1");
const QString LogindInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString NetworkService = QStringLiteral("org.freedesktop.NetworkManager");
const QString NetworkPath = QStringLiteral("/org/freedesktop/NetworkManager");

} // namespace

// ---- TPrivateSystemBus ----

TPrivateSystemBus::TPrivateSystemBus() {
    if (!FDir.isValid()) {
        FFailure = QStringLiteral("no temporary folder");
        return;
    }
    // A system bus in kind, open to this user only.
    FAddress = StartPrivateBus(FBus, FDir.path(), QStringLiteral("system"),
                               QStringLiteral("<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                                              "<allow own=\"*\"/>"),
                               FFailure);
    if (FAddress.isEmpty()) return;
    // Qt reads this variable when the shared system bus connection is first opened, so a
    // connection made earlier would not come here.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", FAddress.toUtf8());
}

// ---- the service objects ----

class TFakeLogindObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~TFakeLogindObject() override {
        if (FLockEnd >= 0) close(FLockEnd);
    }
    int Taken() const {
        const QMutexLocker lock(&FMutex);
        return FTaken;
    }
    bool Held() const {
        const QMutexLocker lock(&FMutex);
        if (FLockEnd < 0) return false;
        // The taker holds the write end: when it closes it, the read end reports a hang-up.
        pollfd fd{FLockEnd, POLLIN, 0};
        // With a zero timeout poll only takes a snapshot. It returns 0 while a write end is open
        // and nothing was written, which means held. A hang-up is reported even though only POLLIN
        // is asked for, and makes the result 1, which means released.
        return poll(&fd, 1, 0) == 0;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString&, const QString&, const QString&, const QString&) {
        int ends[2];
        // On failure the caller gets an invalid descriptor, and neither the count nor the current
        // lock changes.
        if (pipe2(ends, O_CLOEXEC) != 0) return {};
        const QDBusUnixFileDescriptor handed(ends[1]); // a duplicate goes over the bus
        // The wrapper has duplicated this descriptor, so `handed` stays valid. Left open here,
        // this copy would prevent the hang-up and Held() would stay true after the taker let go.
        close(ends[1]);
        const QMutexLocker lock(&FMutex);
        // Only the newest lock is watched. After two calls Taken() is 2, but Held() speaks for the
        // second alone.
        if (FLockEnd >= 0) close(FLockEnd);
        FLockEnd = ends[0];
        ++FTaken;
        return handed;
    }

signals:
    void PrepareForSleep(bool start);

private:
    mutable QMutex FMutex;
    int FLockEnd = -1;
    int FTaken = 0;
};

class TFakeNetworkManagerObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ State)
    Q_PROPERTY(uint Connectivity READ Connectivity)
    Q_PROPERTY(QDBusObjectPath PrimaryConnection READ PrimaryConnection)
public:
    uint State() const {
        const QMutexLocker lock(&FMutex);
        return FState;
    }
    uint Connectivity() const {
        const QMutexLocker lock(&FMutex);
        return FConnectivity;
    }
    QDBusObjectPath PrimaryConnection() const {
        const QMutexLocker lock(&FMutex);
        // State 20 gives "/", the D-Bus way to say there is no object; 50, 60 and 70 all give the
        // active connection's path.
        return QDBusObjectPath(FState > 20 ? QStringLiteral("/org/freedesktop/NetworkManager/ActiveConnection/1")
                                           : QStringLiteral("/"));
    }
    void Set(uint state, uint connectivity) {
        const QMutexLocker lock(&FMutex);
        FState = state;
        FConnectivity = connectivity;
    }

private:
    mutable QMutex FMutex;
    // The same pair that SetConnected(true) sets, so a client that reads the properties at the
    // start finds a connected network.
    uint FState = 70;
    uint FConnectivity = 4;
};

// ---- TFakeSystemServices ----

TFakeSystemServices::TFakeSystemServices(const QString& address)
    : FConnectionName(QStringLiteral("drelvan-fake-system")),
      FLogind(std::make_unique<TFakeLogindObject>()),
      FNetwork(std::make_unique<TFakeNetworkManagerObject>()) {
    QDBusConnection::connectToBus(address, FConnectionName);
    // Must happen here, since a QObject can be moved only from the thread it currently lives in.
    FLogind->moveToThread(&FThread);
    FNetwork->moveToThread(&FThread);
    FThread.start();
    const QString name = FConnectionName;
    auto offer = [name](QObject* object, const QString& path, const QString& service) {
        bool ok = false;
        // Blocks until the registration has run in the object's thread, which is why `ok` may be
        // captured by reference. It would deadlock if the object still lived in the calling
        // thread.
        QMetaObject::invokeMethod(
            object,
            [&ok, object, path, service, name] {
                QDBusConnection bus(name);
                // The object is registered before the name is taken, so a client that sees the
                // name appear finds the object already there.
                ok = bus.registerObject(path, object,
                                        QDBusConnection::ExportAllSlots |
                                            QDBusConnection::ExportAllSignals |
                                            QDBusConnection::ExportAllProperties) &&
                     bus.registerService(service);
            },
            Qt::BlockingQueuedConnection);
        return ok;
    };
    // Stops at the first failure: without a connection nothing is offered, and without logind the
    // network service is not offered either.
    FRunning = QDBusConnection(name).isConnected() &&
               offer(FLogind.get(), LogindPath, LogindService) &&
               offer(FNetwork.get(), NetworkPath, NetworkService);
}

TFakeSystemServices::~TFakeSystemServices() {
    QDBusConnection::disconnectFromBus(FConnectionName);
    // The objects are deleted in their own thread, and each call waits for its deletion. This must
    // come before quit(), because a blocking call to a thread whose event loop has ended would
    // never return. release() leaves the deletion to these calls alone.
    for (QObject* object : {static_cast<QObject*>(FLogind.release()),
                            static_cast<QObject*>(FNetwork.release())})
        QMetaObject::invokeMethod(object, [object] { delete object; }, Qt::BlockingQueuedConnection);
    FThread.quit();
    FThread.wait();
}

void TFakeSystemServices::PrepareForSleep(bool sleeping) {
    // Sent as a message rather than emitted by the object, so the caller's thread does not touch
    // an object that lives in FThread.
    QDBusMessage signal =
        QDBusMessage::createSignal(LogindPath, LogindInterface, QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    QDBusConnection(FConnectionName).send(signal);
}

int TFakeSystemServices::LocksTaken() const {
    return FLogind->Taken();
}

bool TFakeSystemServices::LockHeld() const {
    return FLogind->Held();
}

void TFakeSystemServices::SetConnected(bool connected) {
    SetState(connected ? 70 : 20, connected ? 4 : 1);
}

void TFakeSystemServices::SetState(uint state, uint connectivity) {
    // Stored before the signal goes out, so a client that answers it by reading the properties
    // again gets the new values.
    FNetwork->Set(state, connectivity);
    QDBusMessage signal = QDBusMessage::createSignal(
        NetworkPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    // PropertiesChanged carries the interface name, the changed values and the names of
    // invalidated properties. NetworkService serves as the first because the bus name and the
    // interface name are the same string.
    signal << NetworkService
           << QVariantMap{{QStringLiteral("State"), FNetwork->State()},
                          {QStringLiteral("Connectivity"), FNetwork->Connectivity()},
                          {QStringLiteral("PrimaryConnection"),
                           QVariant::fromValue(FNetwork->PrimaryConnection())}}
           << QStringList();
    QDBusConnection(FConnectionName).send(signal);
}

// ---- TPrivateSystemEnvironment ----

namespace {
// Both are null outside SetUp and TearDown, so Services() may be called only between the two.
std::unique_ptr<TPrivateSystemBus> TheBus;
std::unique_ptr<TFakeSystemServices> TheServices;
} // namespace

void TPrivateSystemEnvironment::SetUp() {
    TheBus = std::make_unique<TPrivateSystemBus>();
    // A fatal failure leaves SetUp here, so no services are built on an empty address.
    ASSERT_TRUE(TheBus->Running()) << TheBus->Failure().toStdString();
    TheServices = std::make_unique<TFakeSystemServices>(TheBus->Address());
    ASSERT_TRUE(TheServices->Running()) << "the fake system services did not start";
}

void TPrivateSystemEnvironment::TearDown() {
    // The services go first, while the bus they are connected to still runs.
    TheServices.reset();
    TheBus.reset();
}

TFakeSystemServices& TPrivateSystemEnvironment::Services() {
    return *TheServices;
}

const ::testing::Environment* AddPrivateSystemBus() {
    // GoogleTest takes ownership of the environment and deletes it. Environments are set up in the
    // order of registration and torn down in reverse.
    return ::testing::AddGlobalTestEnvironment(new TPrivateSystemEnvironment());
}

} // namespace testsupport

#include "FakeSystemBus.moc"
