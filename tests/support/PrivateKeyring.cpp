/*
 * Gives a test its own session bus with a gnome-keyring-daemon on it, all kept in a temporary
 * folder apart from the user's keyring. The constructor starts the bus, points this process at it
 * and then starts the daemon; a failure leaves its reason in FFailure. After that, entries are
 * written and read through the secret-tool program, while locking and counting go over a named bus
 * connection that StartDaemon opens. The destructor takes these parts down in reverse order.
 */
#include "tests/support/PrivateKeyring.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

namespace testsupport {

namespace {

const QString SecretsService = QStringLiteral("org.freedesktop.secrets");
const QString SecretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString ServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString LoginCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");
// Written to the daemon's standard input at every start. It has to stay the same, so that a
// replacement daemon can open the collection the first one made.
const QByteArray KeyringPassword = "test-keyring";
// Name of the Qt connection within this process, not of a service on the bus.
// QDBusConnection(BusName) finds the connection that StartDaemon made.
const QString BusName = QStringLiteral("private-keyring");
// Limits each single wait, so a method with several waits can take longer in total.
constexpr int DeadlineMs = 10000;

// Names and values alternate, as secret-tool takes them. Store and Lookup share this list, so that
// a lookup matches what was stored.
QStringList AttributeArguments(const QString& server, std::uint16_t port, const QString& user) {
    return {QStringLiteral("application"), QStringLiteral("drelvan"), QStringLiteral("server"), server,
            QStringLiteral("port"), QString::number(port), QStringLiteral("user"), user};
}

// Returns whatever the tool printed, even when it failed; only ok tells success, and it may be
// null.
QString RunSecretTool(const QStringList& arguments, const QByteArray& input, bool* ok) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    if (!tool.waitForStarted(DeadlineMs)) {
        if (ok) *ok = false;
        return {};
    }
    if (!input.isEmpty()) {
        tool.write(input);
        tool.waitForBytesWritten(DeadlineMs);
    }
    // Marks the end of the input. A tool that reads its secret up to the end would otherwise wait
    // until the deadline.
    tool.closeWriteChannel();
    const bool finished = tool.waitForFinished(DeadlineMs);
    if (ok) *ok = finished && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

} // namespace

TPrivateKeyring::TPrivateKeyring(bool withService) {
    if (!FDir.isValid()) {
        FFailure = QStringLiteral("no temporary folder");
        return;
    }
    QFile::setPermissions(FDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // No service directories: nothing but what the test starts appears on this bus.
    FAddress = StartPrivateBus(FBus, FDir.path(), QStringLiteral("session"),
                               QStringLiteral("<allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"),
                               FFailure);
    if (FAddress.isEmpty()) return;
    // Set for the whole process, so that secret-tool, started as a child, inherits it and reaches
    // this bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", FAddress.toUtf8());
    // A prompt would need a display (and would block one under Xvfb).
    qunsetenv("DISPLAY");
    // StartDaemon only returns false and sets no reason, so the text is supplied here.
    if (withService && !StartDaemon(false) && FFailure.isEmpty())
        FFailure = QStringLiteral("gnome-keyring-daemon did not start (packages gnome-keyring, libsecret-tools)");
}

TPrivateKeyring::~TPrivateKeyring() {
    // The daemon goes before the bus it is connected to. If it ignores the request to end, it is
    // killed, and the second wait collects it before the QProcess is destroyed.
    if (FDaemon) {
        FDaemon->terminate();
        if (!FDaemon->waitForFinished(DeadlineMs)) FDaemon->kill();
        FDaemon->waitForFinished(DeadlineMs);
    }
    FDaemon.reset();
    QDBusConnection::disconnectFromBus(BusName);
    FBus.Stop();
}

bool TPrivateKeyring::StartDaemon(bool replace) {
    // Both folders are the same at each start, so a daemon that replaces another finds the keyring
    // files already written.
    const QString home = FDir.filePath(QStringLiteral("home"));
    const QString runtime = FDir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), FAddress);
    environment.remove(QStringLiteral("DISPLAY"));
    auto daemon = std::make_unique<QProcess>();
    daemon->setProcessEnvironment(environment);
    daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                          QStringLiteral("--unlock")};
    if (replace) arguments << QStringLiteral("--replace");
    daemon->start(QStringLiteral("gnome-keyring-daemon"), arguments);
    if (!daemon->waitForStarted(DeadlineMs)) return false;
    daemon->write(KeyringPassword);
    daemon->waitForBytesWritten(DeadlineMs); // no event loop runs here to write it
    daemon->closeWriteChannel();
    if (replace) {
        // The old daemon hands its name over and ends.
        if (FDaemon) FDaemon->waitForFinished(DeadlineMs);
    }
    // Destroys the old QProcess, which is why a replaced daemon is waited for first.
    FDaemon = std::move(daemon);
    // When the name is already in use, as on a restart, Qt returns the existing connection.
    QDBusConnection bus = QDBusConnection::connectToBus(FAddress, BusName);
    // Shared by both loops below: time spent waiting for the service name is no longer there for
    // the collection.
    const QDeadlineTimer deadline(DeadlineMs);
    while (!bus.interface()->isServiceRegistered(SecretsService)) {
        if (deadline.hasExpired() || FDaemon->state() == QProcess::NotRunning) return false;
        QThread::msleep(10); // another process is starting; nothing to run here meanwhile
    }
    // The collection is made and unlocked once the daemon has read its password.
    while (CallService(QStringLiteral("ReadAlias"), {QStringLiteral("default")}).arguments().value(0).value<QDBusObjectPath>().path() !=
           LoginCollection) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(10);
    }
    return true;
}

// Blocks until an answer or the deadline. Failures come back as a message of another type than
// ReplyMessage, which callers have to check.
QDBusMessage TPrivateKeyring::CallService(const QString& method, const QVariantList& arguments) const {
    QDBusMessage call = QDBusMessage::createMethodCall(SecretsService, SecretsPath, ServiceInterface, method);
    call.setArguments(arguments);
    return QDBusConnection(BusName).call(call, QDBus::Block, DeadlineMs);
}

bool TPrivateKeyring::Lock() {
    const QDBusMessage reply =
        CallService(QStringLiteral("Lock"), {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(LoginCollection)})});
    // True means that the service answered without an error; the contents of the answer are not
    // read.
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool TPrivateKeyring::Unlock() {
    // Starts a new daemon in place of the old one, because a daemon started this way gets the
    // password on its input and needs no prompt.
    return StartDaemon(true);
}

QString TPrivateKeyring::Lookup(const QString& server, std::uint16_t port, const QString& user) const {
    // An empty result can mean no entry, an empty secret or a failed tool, since the success flag
    // is not asked for.
    return RunSecretTool(QStringList{QStringLiteral("lookup")} + AttributeArguments(server, port, user), {}, nullptr);
}

bool TPrivateKeyring::Store(const QString& server, std::uint16_t port, const QString& user,
                            const QString& password) const {
    return Store(server, port, user, password.toUtf8());
}

// Takes raw bytes, so a test can also store a secret that is not valid UTF-8.
bool TPrivateKeyring::Store(const QString& server, std::uint16_t port, const QString& user,
                            const QByteArray& secret) const {
    bool ok = false;
    RunSecretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=other")} +
                      AttributeArguments(server, port, user),
                  secret, &ok);
    return ok;
}

int TPrivateKeyring::EntryCount() const {
    // Must come before the call, since Qt can only send the map once its type is registered.
    // Repeating it does no harm.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QMap<QString, QString> attributes{{QStringLiteral("application"), QStringLiteral("drelvan")}};
    const QDBusMessage reply = CallService(QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
    // SearchItems answers with two lists, unlocked and locked items. Three unlocked and one locked
    // give 4, while -1 keeps a failed call apart from an empty keyring.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return -1;
    int count = 0;
    for (const QVariant& list : reply.arguments())
        count += int(qdbus_cast<QList<QDBusObjectPath>>(list).size());
    return count;
}

int TPrivateKeyring::SessionCount() const {
    QDBusMessage call = QDBusMessage::createMethodCall(SecretsService, SecretsPath + QStringLiteral("/session"),
                                                       QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                       QStringLiteral("Introspect"));
    const QDBusMessage reply = QDBusConnection(BusName).call(call, QDBus::Block, DeadlineMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return -1;
    // Counts the named nodes in the XML text that describes the session path, without parsing it.
    return int(reply.arguments().at(0).toString().count(QStringLiteral("<node name=")));
}

} // namespace testsupport
