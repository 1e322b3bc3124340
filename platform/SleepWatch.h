#pragma once
// The machine's sleep and wake as logind announces them on the system bus. A delay lock makes
// the system wait (a few seconds at most, as logind allows) until the program has ended its
// work before the sleep.
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

namespace platform {

/// Listens to org.freedesktop.login1.Manager's PrepareForSleep and holds a sleep delay lock
/// while awake. Without a system bus or logind it reports nothing.
class TSleepWatch : public QObject {
    Q_OBJECT
public:
    /// Name of the program as logind lists the lock's holder.
    static constexpr const char* kWho = "Drelvan";
    /// Why the lock is held, as logind lists it.
    static constexpr const char* kWhy = "Ukončení spojení s poštovními servery před uspáním";

    /// Uses the bus connection of that name (see QDBusConnection::connectToBus), or the
    /// system bus when the name is empty.
    explicit TSleepWatch(const QString& connectionName = QString(), QObject* parent = nullptr);

    /// Whether the announcements can arrive (the bus is connected).
    bool Listening() const { return FListening; }
    /// Whether the delay lock is held now.
    bool HoldsDelayLock() const { return FLock.isValid(); }
    /// Lets the sleep go ahead: the work before it is done.
    void ReleaseDelayLock();

signals:
    /// The machine is about to sleep (true) or has woken (false).
    void prepareForSleep(bool sleeping);

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    void TakeDelayLock();

    QString FConnectionName;
    bool FListening = false;
    bool FAsleep = false;
    QDBusUnixFileDescriptor FLock;
};

} // namespace platform
