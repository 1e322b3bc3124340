// A StatusNotifierItem notification area for bench/idle_wakeups.sh: on the session bus it is
// the StatusNotifierWatcher with a host registered, so that Qt picks this kind of tray, and it
// behaves as a panel does: whenever an item says its picture, tooltip or status changed, it
// reads the item's properties again. It prints "ready" once it owns the watcher's name and
// runs until it is ended.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

#include <cstdio>

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

class TWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
public:
    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }
    QStringList RegisteredStatusNotifierItems() const { return FItems; }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // A path alone names an object on the caller's own connection.
        const QString name = service.startsWith(u'/') ? message.service() : service;
        FItems.append(name);
        QDBusConnection bus = QDBusConnection::sessionBus();
        for (const char* change : {"NewIcon", "NewToolTip", "NewStatus", "NewTitle", "NewAttentionIcon"})
            bus.connect(name, QStringLiteral("/StatusNotifierItem"), kItemInterface,
                        QString::fromLatin1(change), this, SLOT(ReadItem()));
        emit StatusNotifierItemRegistered(name);
        ReadItem();
    }
    void RegisterStatusNotifierHost(const QString&) {}

private slots:
    // What a panel does on every change: all the item's properties, the pictures among them.
    void ReadItem() {
        for (const QString& item : std::as_const(FItems)) {
            QDBusMessage get = QDBusMessage::createMethodCall(
                item, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("GetAll"));
            get << kItemInterface;
            QDBusConnection::sessionBus().asyncCall(get);
        }
    }

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    QStringList FItems;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    TWatcher watcher;
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllContents) ||
        !bus.registerService(kWatcher)) {
        std::fprintf(stderr, "sni_host: cannot own %s\n", qPrintable(kWatcher));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "sni_host.moc"
