#pragma once
// A desktop keyring of our own: a private session bus (DBUS_SESSION_BUS_ADDRESS points at it)
// and, when asked, gnome-keyring's Secret Service on it with an unlocked "login" collection in
// a throw-away home. Made before the first keyring call of the process (GLib keeps its bus).
#include "tests/support/FakeDesktop.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace testsupport {

class TPrivateKeyring {
public:
    /// `withService` false: a bus on which no Secret Service runs or can be started.
    explicit TPrivateKeyring(bool withService = true);
    ~TPrivateKeyring();
    bool Running() const { return FFailure.isEmpty(); }
    QString Failure() const { return FFailure; }

    /// Locks the "login" collection over D-Bus, as the desktop does after a while.
    bool Lock();
    /// Unlocks it again with its password (the daemon restarts on the same files).
    bool Unlock();
    /// What `secret-tool lookup application drelvan server … port … user …` prints; empty
    /// when it finds nothing (or the collection is locked).
    QString Lookup(const QString& server, std::uint16_t port, const QString& user) const;
    /// Stores an entry with `secret-tool store`, as another program would.
    bool Store(const QString& server, std::uint16_t port, const QString& user, const QString& password) const;
    /// The same with the secret's bytes as they stand, text or not.
    bool Store(const QString& server, std::uint16_t port, const QString& user, const QByteArray& secret) const;
    /// How many entries of application "drelvan" the service holds, locked ones too (-1: no answer).
    int EntryCount() const;
    /// How many sessions the service keeps open, for any client (-1: no answer).
    int SessionCount() const;

private:
    bool StartDaemon(bool replace);
    QDBusMessage CallService(const QString& method, const QVariantList& arguments) const;

    QTemporaryDir FDir;
    TChildProcess FBus;
    std::unique_ptr<QProcess> FDaemon;
    QString FAddress;
    QString FFailure;
};

} // namespace testsupport
