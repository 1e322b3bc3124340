/*
 * Follows logind's PrepareForSleep signal and holds a delay lock between sleeps, so that receivers
 * of prepareForSleep get time to finish. The constructor subscribes and asks for the first lock.
 * An announced sleep goes on to the receivers, and ReleaseDelayLock then lets it proceed; a wake
 * asks for a new lock. FAsleep decides whether a lock that arrives late is kept.
 */
#include "platform/SleepWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace platform {

namespace {

const QString Login1Service = QStringLiteral("org.freedesktop.login1");
const QString Login1Path = QStringLiteral("/org/freedesktop/login1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
constexpr int kCallTimeoutMs = 5000;

} // namespace

TSleepWatch::TSleepWatch(const QString& connectionName, QObject* parent)
    : QObject(parent), FConnectionName(connectionName) {
    QDBusConnection bus = FConnectionName.isEmpty() ? QDBusConnection::systemBus()
                                                    : QDBusConnection(FConnectionName);
    if (!bus.isConnected()) return;
    FListening = bus.connect(Login1Service, Login1Path, ManagerInterface,
                             QStringLiteral("PrepareForSleep"), this,
                             SLOT(onPrepareForSleep(bool)));
    if (FListening) TakeDelayLock();
}

void TSleepWatch::onPrepareForSleep(bool sleeping) {
    // A repeated state is dropped: false, true, true gives a single signal with true, since
    // FAsleep starts as false.
    if (sleeping == FAsleep) return;
    FAsleep = sleeping;
    if (!sleeping) TakeDelayLock(); // for the next sleep
    emit prepareForSleep(sleeping);
}

void TSleepWatch::ReleaseDelayLock() {
    // Closing the descriptor is what tells logind.
    FLock = QDBusUnixFileDescriptor();
}

void TSleepWatch::TakeDelayLock() {
    // A lock still held after the wake serves for the next sleep too, so no second one is asked
    // for.
    if (FLock.isValid()) return;
    QDBusConnection bus = FConnectionName.isEmpty() ? QDBusConnection::systemBus()
                                                    : QDBusConnection(FConnectionName);
    QDBusMessage call = QDBusMessage::createMethodCall(Login1Service, Login1Path,
                                                       ManagerInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QString::fromLatin1(kWho) << QString::fromUtf8(kWhy)
         << QStringLiteral("delay");
    // Asynchronous: a slow or missing logind never holds up the program.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    // The watcher is a child of this object and the lambda is bound to it, so no reply can reach a
    // destroyed object.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        w->deleteLater();
        // A lock that comes after the sleep began would hold the next wake's work: drop it.
        if (reply.isValid() && !FAsleep) FLock = reply.value();
    });
}

} // namespace platform
