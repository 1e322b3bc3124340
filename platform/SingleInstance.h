#pragma once
// Only one instance of the program per user and profile: the first start holds a lock and
// listens on a local socket; a later start hands its command line to it and ends.
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace platform {

/// Guard of the one running instance within a scope (the current user and what `scope` names,
/// such as the profile's folders). The lock is a kernel file lock, so an instance that crashed
/// leaves nothing that blocks the next start; its socket file is replaced.
class TSingleInstance : public QObject {
    Q_OBJECT
public:
    /// How long a later start tries to reach the running instance.
    static constexpr int kHandOverTimeoutMs = 3000;

    /// Files live in `folder`. When it is empty: the user's runtime folder (XDG_RUNTIME_DIR)
    /// when that is a private folder, else "drelvan-<uid>" in the temporary folder, else the
    /// same in the user's cache folder; each is used only as a real folder owned by the user
    /// with mode 0700 (created so when missing). With none of them there is no guard and
    /// every start runs.
    explicit TSingleInstance(const QString& scope, const QString& folder = QString(),
                             QObject* parent = nullptr);
    ~TSingleInstance() override;
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    /// True when this process becomes the running instance (it then listens for later starts).
    /// False when another instance runs: `arguments` have then been handed to it, if it could
    /// be reached in time, and this process should end.
    bool Start(const QStringList& arguments);

    /// Path of the local socket of the scope (empty without a private folder).
    QString SocketPath() const { return FSocketPath; }
    /// Path of the lock file of the scope (empty without a private folder).
    QString LockPath() const { return FLockPath; }

signals:
    /// A later start handed over its command line (program name first).
    void messageReceived(const QStringList& arguments);

private:
    void Listen();
    void ReadConnection();
    void HandOver(const QStringList& arguments) const;

    QString FSocketPath;
    QString FLockPath;
    int FLockFd = -1;
    QLocalServer* FServer = nullptr;
};

} // namespace platform
