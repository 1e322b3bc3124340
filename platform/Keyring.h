#pragma once
// The desktop keyring (the Secret Service) as the program uses it: one password per mailbox,
// found by the attributes application, server, port and user.
#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

/// The attributes a mailbox's password is found by.
struct TKeyringEntry {
    QString Server; ///< the server's key: lower case, ACE, no trailing dot
    std::uint16_t Port = 0;
    QString User;
    /// "Drelvan: user@server", what the keyring's own window lists.
    QString Label() const { return QStringLiteral("Drelvan: %1@%2").arg(User, Server); }
    bool operator==(const TKeyringEntry&) const = default;
};

/// How a keyring operation ended.
enum class TKeyringStatus {
    Ok,
    NotFound,  ///< the keyring answered and holds no such entry
    Locked,    ///< the collection is locked: nothing could be read, written or removed
    NoService, ///< no Secret Service answers on the session bus
    Failed     ///< the service answered with an error (Detail)
};

/// The outcome of a keyring operation.
struct TKeyringResult {
    TKeyringStatus Status = TKeyringStatus::Failed;
    QString Password; ///< Read: the stored password
    QString Detail;   ///< the service's own words when it failed
};

/// The desktop keyring; every call answers before it returns.
class IKeyring {
public:
    virtual ~IKeyring() = default;
    /// Ok when a service answers and its default collection is open for writing; else why not.
    virtual TKeyringResult State() = 0;
    /// The entry's password; NotFound only when the keyring is open and has no such entry.
    virtual TKeyringResult Read(const TKeyringEntry& entry) = 0;
    /// Stores the password in the default collection, replacing an entry of the same attributes.
    virtual TKeyringResult Write(const TKeyringEntry& entry, const QString& password) = 0;
    /// Removes every entry of these attributes; NotFound when there was none. While any of them
    /// is locked nothing is removed.
    virtual TKeyringResult Remove(const TKeyringEntry& entry) = 0;
};

/// The Secret Service of the session bus, through libsecret's blocking calls (they run their
/// own GLib loop, so they answer under any Qt event dispatcher).
std::unique_ptr<IKeyring> CreateSecretServiceKeyring();

} // namespace platform
