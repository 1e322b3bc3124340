#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The longest hand-over message read; a command line is far shorter.
constexpr qint64 MaxMessageBytes = 64 * 1024;

QString NameOf(const QString& scope) {
    // Unix socket paths are short (108 bytes): a digest of the scope names the files.
    const QByteArray key = QStringLiteral("%1\n%2").arg(getuid()).arg(scope).toUtf8();
    return QStringLiteral("drelvan-") +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
}

// Whether `path` is a folder only this user can reach: a real folder (a link could point
// anywhere), owned by the user, with no rights for group or others. Created 0700 when missing
// and `create` allows it; a folder that fails is left as it is.
bool IsPrivateFolder(const QString& path, bool create) {
    const QByteArray name = QFile::encodeName(path);
    if (create && ::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    return ::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

QString FolderOr(const QString& folder) {
    if (!folder.isEmpty()) return folder;
    // The session's runtime folder is private to the user.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && IsPrivateFolder(runtime, false))
        return runtime;
    // Without one, names in the shared temporary folder could be taken first by another user
    // to lock this one out: the files go into a folder of the user's own. Where that name is
    // taken, a folder in the user's home serves, which nobody else can plant.
    const QString own = QStringLiteral("drelvan-%1").arg(::geteuid());
    for (const QString& parent : {QDir::tempPath(), QStandardPaths::writableLocation(
                                                        QStandardPaths::GenericCacheLocation)}) {
        if (parent.isEmpty() || !QDir().mkpath(parent)) continue;
        const QString candidate = QDir(parent).filePath(own);
        if (IsPrivateFolder(candidate, true)) return candidate;
    }
    return {};
}

} // namespace

TSingleInstance::TSingleInstance(const QString& scope, const QString& folder, QObject* parent)
    : QObject(parent) {
    const QString where = FolderOr(folder);
    if (where.isEmpty()) {
        qWarning("Drelvan: no private folder for the instance lock");
        return;
    }
    const QString base = QDir(where).filePath(NameOf(scope));
    FSocketPath = base + QStringLiteral(".sock");
    FLockPath = base + QStringLiteral(".lock");
}

TSingleInstance::~TSingleInstance() {
    if (FServer != nullptr) FServer->close();
    if (FLockFd >= 0) ::close(FLockFd); // releases the lock
}

bool TSingleInstance::Start(const QStringList& arguments) {
    // Without a safe place nobody can be refused; running twice beats not running at all.
    if (FLockPath.isEmpty()) return true;
    const QByteArray path = QFile::encodeName(FLockPath);
    FLockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (FLockFd < 0) {
        // Without a lock nobody can be refused; running twice beats not running at all.
        qWarning("Drelvan: cannot open the instance lock %s", path.constData());
        return true;
    }
    if (::flock(FLockFd, LOCK_EX | LOCK_NB) == 0) {
        Listen();
        return true;
    }
    const int error = errno;
    ::close(FLockFd);
    FLockFd = -1;
    if (error != EWOULDBLOCK) {
        qWarning("Drelvan: cannot take the instance lock %s", path.constData());
        return true;
    }
    HandOver(arguments);
    return false;
}

void TSingleInstance::Listen() {
    // Holding the lock, any socket file left is a crashed instance's.
    QLocalServer::removeServer(FSocketPath);
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(FServer, &QLocalServer::newConnection, this, &TSingleInstance::ReadConnection);
    if (!FServer->listen(FSocketPath))
        qWarning("Drelvan: cannot listen on %s: %s", qPrintable(FSocketPath),
                 qPrintable(FServer->errorString()));
}

void TSingleInstance::ReadConnection() {
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        socket->setParent(this);
        socket->setReadBufferSize(MaxMessageBytes);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QDataStream in(socket);
            in.startTransaction();
            QStringList arguments;
            in >> arguments;
            if (!in.commitTransaction()) {
                if (socket->bytesAvailable() >= MaxMessageBytes) socket->abort();
                return;
            }
            socket->write("1"); // acknowledged: the sender may end
            socket->disconnectFromServer();
            emit messageReceived(arguments);
        });
    }
}

void TSingleInstance::HandOver(const QStringList& arguments) const {
    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        out << arguments;
    }
    // The running instance may hold the lock a moment before it listens: retry briefly.
    const QDeadlineTimer deadline(kHandOverTimeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(FSocketPath);
        if (!socket.waitForConnected(qMax<qint64>(1, qMin<qint64>(250, deadline.remainingTime())))) {
            QThread::msleep(static_cast<unsigned long>(qMin<qint64>(50, deadline.remainingTime())));
            continue;
        }
        socket.write(message);
        socket.waitForBytesWritten(qMax<qint64>(1, deadline.remainingTime()));
        socket.waitForReadyRead(qMax<qint64>(1, deadline.remainingTime()));
        socket.disconnectFromServer();
        return;
    }
    qWarning("Drelvan: the running instance did not answer");
}

} // namespace platform
