#include "platform/TrayIcon.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCursor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QVariantMap>

#include <algorithm>
#include <utility>

#include <xcb/xcb.h>

// The picture of a notice, as the "image-data" hint carries it: (iiibiiay), RGBA rows.
struct TNoticeImage {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray data;
};
Q_DECLARE_METATYPE(TNoticeImage)

QDBusArgument& operator<<(QDBusArgument& argument, const TNoticeImage& image) {
    argument.beginStructure();
    argument << image.width << image.height << image.rowStride << image.hasAlpha
             << image.bitsPerSample << image.channels << image.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TNoticeImage& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >>
        image.bitsPerSample >> image.channels >> image.data;
    argument.endStructure();
    return argument;
}

namespace platform {

namespace {

const QString NotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString HostRegisteredProperty = QStringLiteral("IsStatusNotifierHostRegistered");

QDBusMessage HostRegisteredCall() {
    QDBusMessage get = QDBusMessage::createMethodCall(WatcherService, WatcherPath,
                                                      PropertiesInterface, QStringLiteral("Get"));
    get << WatcherService << HostRegisteredProperty;
    return get;
}

bool HostRegisteredReply(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant().toBool();
}

// The question Qt asks when it picks its tray: a StatusNotifierWatcher on the session bus that
// says a host is registered. Qt 6.4 asks it once per process, at the first tray icon, and keeps
// the answer even when a watcher comes later; asked right after Qt, the answer is Qt's.
bool StatusNotifierHostNow() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QDBusConnectionInterface* daemon = bus.interface();
    if (daemon == nullptr || !daemon->isServiceRegistered(WatcherService)) return false;
    return HostRegisteredReply(bus.call(HostRegisteredCall(), QDBus::Block,
                                        DBusNotifier::kCallTimeoutMs));
}

struct IconSetFiles {
    const char* name;
    QList<const char*> files; // under :/icons/, without ".svg"
};

const QList<IconSetFiles>& KnownSets() {
    static const QList<IconSetFiles> sets = {
        {"ilChecking",
         {"checking-0", "checking-1", "checking-2", "checking-3", "checking-4", "checking-5",
          "checking-6"}},
        {"ilFound", {"found-0", "found-1"}},
        {"ilError", {"error-0", "error-1"}},
        {"ilMenu", {"menu-client", "menu-send", "menu-status", "menu-check", "menu-prefs"}},
        {"ilTree", {"tree-server"}},
        {"ilHeader", {"header-hide"}},
    };
    return sets;
}

QString IconPath(const char* file) {
    return QStringLiteral(":/icons/%1.svg").arg(QLatin1String(file));
}

// Sizes a notification area, menu or window may ask for, plus the style's small-icon size at
// the screen's pixel ratio, so that no size needs scaling from another.
QList<int> IconSizes() {
    QList<int> sizes = {16, 22, 24, 32, 48, 64};
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        const int small = app->style()->pixelMetric(QStyle::PM_SmallIconSize);
        const int scaled = qRound(small * app->devicePixelRatio());
        for (int s : {small, scaled})
            if (s > 0 && !sizes.contains(s)) sizes.append(s);
    }
    return sizes;
}

// An icon drawn from its SVG picture at the size asked for, when first asked: a program
// that sits in the tray all day keeps only the few pictures it shows, not every size of all.
class SvgIconEngine : public QIconEngine {
public:
    SvgIconEngine(QString path, QList<int> sizes)
        : FPath(std::move(path)), FSizes(std::move(sizes)) {}

    QIconEngine* clone() const override { return new SvgIconEngine(*this); }
    QString key() const override { return QStringLiteral("DrelvanSvg"); }
    bool isNull() override { return false; }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int size : FSizes)
            sizes.append(QSize(size, size));
        return sizes;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        const int side = std::min(rect.width(), rect.height());
        QRect target(0, 0, side, side);
        target.moveCenter(rect.center());
        painter->drawPixmap(target, pixmap(QSize(side, side) * ratio, mode, state));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const int side = std::min(size.width(), size.height());
        if (side <= 0) return {};
        const quint64 key = (quint64(side) << 8) | (quint64(mode) << 1) | quint64(state);
        if (const auto found = FDrawn.constFind(key); found != FDrawn.cend()) return *found;
        QPixmap picture = RenderSvg(FPath, side);
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (!picture.isNull() && app != nullptr && mode != QIcon::Normal && mode != QIcon::Active) {
            // The disabled and selected looks come from the style, as for any other icon.
            QStyleOption option;
            option.palette = QGuiApplication::palette();
            const QPixmap generated = app->style()->generatedIconPixmap(mode, picture, &option);
            if (!generated.isNull()) picture = generated;
        }
        FDrawn.insert(key, picture);
        return picture;
    }

private:
    QString FPath;
    QList<int> FSizes;              // offered to those who pick a size from the list
    QHash<quint64, QPixmap> FDrawn; // by size, mode and state
};

QIcon IconFromSvg(const QString& path, const QList<int>& sizes) {
    if (!QSvgRenderer(path).isValid()) return {};
    return QIcon(new SvgIconEngine(path, sizes));
}

} // namespace

// Tells when the X display's notification area may have come or gone, without polling: a new
// one announces itself with a MANAGER message on the root window, and the one that leaves
// destroys its manager window (Qt watches both for its own icon). Either comes rarely, so any
// client message or destroyed window is reason enough to look again.
class XEmbedTrayWatch : public QAbstractNativeEventFilter {
public:
    explicit XEmbedTrayWatch(std::function<void()> changed) : FChanged(std::move(changed)) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~XEmbedTrayWatch() override {
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    XEmbedTrayWatch(const XEmbedTrayWatch&) = delete;
    XEmbedTrayWatch& operator=(const XEmbedTrayWatch&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto kind = static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f;
        if (kind == XCB_CLIENT_MESSAGE || kind == XCB_DESTROY_NOTIFY) FChanged();
        return false; // Qt handles the event as ever
    }

private:
    std::function<void()> FChanged;
};

QPixmap RenderSvg(const QString& path, int size) {
    QSvgRenderer renderer(path);
    if (!renderer.isValid() || size <= 0) return {};
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    // An image keeps the paint engine it was painted with (rasteriser buffers, some KiB
    // each); the copy goes without it, so the icons held all day cost only their pixels.
    return QPixmap::fromImage(image.copy());
}

IconSet LoadIconSet(const QString& name) {
    IconSet set{name, {}};
    const QList<int> sizes = IconSizes();
    for (const IconSetFiles& known : KnownSets()) {
        if (name != QLatin1String(known.name)) continue;
        for (const char* file : known.files)
            set.frames.append(IconFromSvg(IconPath(file), sizes));
    }
    return set;
}

QIcon LoadAppIcon() {
    return IconFromSvg(IconPath("drelvan"), IconSizes());
}

namespace {

// The program's icon as an "image-data" hint; empty when the picture is not compiled in.
QVariantMap ImageHint(int size) {
    QSvgRenderer renderer(IconPath("drelvan"));
    if (!renderer.isValid()) return {};
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    image = image.convertToFormat(QImage::Format_RGBA8888); // straight alpha, as the hint wants
    TNoticeImage hint;
    hint.width = image.width();
    hint.height = image.height();
    hint.rowStride = int(image.bytesPerLine());
    hint.data = QByteArray(reinterpret_cast<const char*>(image.constBits()),
                           qsizetype(image.sizeInBytes()));
    qDBusRegisterMetaType<TNoticeImage>();
    return {{QStringLiteral("image-data"), QVariant::fromValue(hint)}};
}

} // namespace

// --- DBusNotifier ---

DBusNotifier::DBusNotifier(const QString& connectionName, QObject* parent)
    : QObject(parent), FConnectionName(connectionName) {}

bool DBusNotifier::notify(const QString& title, const QString& text, BalloonKind kind) {
    // Without a session bus (no desktop session, or none reachable) the notice is dropped.
    QDBusConnection bus = FConnectionName.isEmpty() ? QDBusConnection::sessionBus()
                                                    : QDBusConnection(FConnectionName);
    if (!bus.isConnected()) return false;
    if (!FListening)
        FListening = bus.connect(NotificationsService, NotificationsPath, NotificationsService,
                                 QStringLiteral("ActionInvoked"), this,
                                 SLOT(onActionInvoked(uint, QString)));
    // One call at a time, so that each notice knows the id of the one it replaces; of notices
    // that come meanwhile only the last is worth showing.
    if (FWaiting) {
        FQueued = TQueuedNotice{title, text, kind};
        return true;
    }
    send(bus, title, text, kind);
    return true;
}

void DBusNotifier::send(const QDBusConnection& bus, const QString& title, const QString& text,
                        BalloonKind kind) {
    const bool warning = kind == BalloonKind::Warning;
    QDBusMessage call = QDBusMessage::createMethodCall(NotificationsService, NotificationsPath,
                                                       NotificationsService,
                                                       QStringLiteral("Notify"));
    // A critical notice stays until dismissed: right for the first sign of trouble, wrong for
    // the retry every few minutes of a failure the user has already been told about.
    const uchar urgency = warning && !FTroubleShown ? 2 : 1;
    FTroubleShown = warning;
    if (FImageHint.isEmpty()) FImageHint = ImageHint(kImageSize);
    QVariantMap hints = FImageHint;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(urgency));
    // Ties the notice to the installed menu entry (its name and icon in the notification centre).
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("drelvan"));
    if (kind == BalloonKind::NewMail) hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
    const QString label = QString::fromUtf8(kStatusActionLabel);
    const QStringList actions = {QStringLiteral("default"), label,
                                 QString::fromLatin1(kStatusAction), label};
    // The body may be read as markup: a server's "-ERR <a href=...>" must stay text.
    call << QStringLiteral("Drelvan") << FLastId << QString::fromLatin1(kAppIconName) << title
         << text.toHtmlEscaped() << actions << hints << int(-1);

    FWaiting = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, bus](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                FWaiting = false;
                const uint early = std::exchange(FEarlyClick, 0u);
                // No service, a refusal or a timeout: the notice is lost, nothing else depends
                // on it.
                if (!reply.isError()) FLastId = reply.value();
                emit finished(!reply.isError());
                if (!reply.isError() && early != 0 && early == FLastId) runClick();
                if (FQueued && !FWaiting) {
                    const TQueuedNotice next = *std::exchange(FQueued, std::nullopt);
                    send(bus, next.title, next.text, next.kind);
                }
            });
}

void DBusNotifier::setClickHandler(std::function<void()> handler) {
    FClick = std::move(handler);
}

void DBusNotifier::onActionInvoked(uint id, const QString& action) {
    if (id == 0) return;
    if (action != QLatin1String("default") && action != QLatin1String(kStatusAction)) return;
    // The service's signal may overtake its answer to Notify inside Qt: a click on a notice
    // whose id is still on its way counts once the id is known.
    if (id != FLastId && FWaiting) {
        FEarlyClick = id;
        return;
    }
    // The service tells every client about every notice; only ours counts.
    if (id == FLastId) runClick();
}

void DBusNotifier::runClick() {
    if (!FClick) return;
    const std::function<void()> handler = FClick; // may replace itself
    handler();
}

// --- TrayIcon ---

TrayIcon::TrayIcon(const QIcon& ownIcon, std::unique_ptr<IDesktopNotifier> fallback,
                   QObject* parent)
    : QObject(parent), FOwnIcon(ownIcon), FFallback(std::move(fallback)) {
    if (!FFallback) FFallback = std::make_unique<DBusNotifier>();
    FFallback->setClickHandler([this] {
        if (!FNoticeClick) return;
        const std::function<void()> handler = FNoticeClick; // may clear itself
        handler();
    });
    FTray.setIcon(FOwnIcon);
    FTray.setToolTip(QStringLiteral("Drelvan"));
    connect(&FTimer, &QTimer::timeout, this, &TrayIcon::nextFrame);
    connect(&FTray, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
    connect(&FTray, &QSystemTrayIcon::messageClicked, this, &TrayIcon::onMessageClicked);

    // Qt has picked its kind of tray with FTray; ask the same question now.
    FSni = StatusNotifierHostNow();
    setFrameTime(1000);
    if (FSni) {
        FAvailable = true;
        watchStatusNotifierHost();
    } else {
        FAvailable = QSystemTrayIcon::isSystemTrayAvailable();
        // Looked at again once Qt has handled the event that may have changed it.
        FTrayLookup.setSingleShot(true);
        FTrayLookup.setInterval(0);
        connect(&FTrayLookup, &QTimer::timeout, this, &TrayIcon::lookUpXEmbedTray);
        if (QCoreApplication::instance() != nullptr)
            FTrayWatch = std::make_unique<XEmbedTrayWatch>([this] { FTrayLookup.start(); });
    }
}

TrayIcon::~TrayIcon() {
    FTray.setContextMenu(nullptr);
    FTray.hide();
}

void TrayIcon::setVisible(bool visible) {
    FWantVisible = visible;
    FTray.setVisible(visible);
}

void TrayIcon::watchStatusNotifierHost() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    FWatcher = new QDBusServiceWatcher(WatcherService, bus,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(FWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                if (newOwner.isEmpty())
                    setAvailable(false);
                else
                    readHostRegistered();
            });
    // A watcher may come before its host (a panel starting up), and a host may leave alone.
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus.connect(WatcherService, WatcherPath, WatcherService, QString::fromLatin1(signal), this,
                    SLOT(readHostRegistered()));
}

void TrayIcon::readHostRegistered() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(HostRegisteredCall(), DBusNotifier::kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        setAvailable(HostRegisteredReply(w->reply()));
    });
}

void TrayIcon::lookUpXEmbedTray() {
    setAvailable(QSystemTrayIcon::isSystemTrayAvailable());
}

void TrayIcon::setAvailable(bool available) {
    if (available == FAvailable) return;
    FAvailable = available;
    // A new XEmbed notification area knows nothing of the icon: embed it anew. A
    // StatusNotifierItem is registered again by Qt itself when the watcher comes back.
    if (available && !FSni && FWantVisible) {
        FTray.hide();
        FTray.show();
    }
    if (FAvailabilityChanged) {
        const std::function<void(bool)> handler = FAvailabilityChanged;
        handler(available);
    }
}

void TrayIcon::setTrayAvailabilityHandler(std::function<void(bool)> handler) {
    FAvailabilityChanged = std::move(handler);
}

void TrayIcon::setToolTip(const QString& text) {
    FTray.setToolTip(text);
}

QString TrayIcon::toolTip() const {
    return FTray.toolTip();
}

void TrayIcon::setIconSet(const IconSet& set) {
    FSet = set;
    FFrame = FSet.frames.isEmpty() ? -1 : 0;
    showFrame();
    updateTimer();
}

void TrayIcon::setAnimate(bool on) {
    FAnimate = on;
    updateTimer();
}

void TrayIcon::setFrameTime(int ms) {
    FTimer.setInterval(std::max(ms, FSni ? kMinSniFrameTimeMs : kMinFrameTimeMs));
}

void TrayIcon::setFrame(int index) {
    if (index < 0 || index >= FSet.frames.size()) return;
    FFrame = index;
    showFrame();
}

void TrayIcon::nextFrame() {
    if (FSet.frames.isEmpty()) return;
    FFrame = (FFrame + 1) % FSet.frames.size();
    showFrame();
}

QIcon TrayIcon::shownIcon() const {
    return FTray.icon();
}

void TrayIcon::showFrame() {
    FTray.setIcon(FFrame >= 0 && FFrame < FSet.frames.size() ? FSet.frames.at(FFrame) : FOwnIcon);
}

void TrayIcon::updateTimer() {
    // A stopped or single-picture animation keeps no timer running.
    if (FAnimate && FSet.frames.size() > 1) {
        if (!FTimer.isActive()) FTimer.start();
    } else {
        FTimer.stop();
    }
}

void TrayIcon::setBalloon(const QString& text, const QString& title, BalloonKind kind) {
    FBalloonText = text;
    FBalloonTitle = title;
    FBalloonKind = kind;
}

void TrayIcon::showBalloon() {
    // One path for each notice. On a StatusNotifierItem host Qt would hand showMessage to the
    // notification service without our icon, urgency or actions, so the notifier does it;
    // an XEmbed notification area gets Qt's own balloon.
    FQtBalloonShown = false;
    if (!FSni && QSystemTrayIcon::isSystemTrayAvailable() && FTray.isVisible() &&
        FTray.supportsMessages()) {
        FQtBalloonShown = true;
        FTray.showMessage(FBalloonTitle, FBalloonText,
                          FBalloonKind == BalloonKind::Warning ? QSystemTrayIcon::Warning
                                                               : QSystemTrayIcon::Information,
                          kBalloonTimeoutMs);
        return;
    }
    FFallback->notify(FBalloonTitle, FBalloonText, FBalloonKind);
}

void TrayIcon::attachMenu(QMenu* menu) {
    // On a StatusNotifierItem tray every setContextMenu re-registers the menu on D-Bus, and Qt
    // 6.4 crashes on the second re-registration; so the menu is handed over only when it changes.
    if (menu != FMenu) {
        FMenu = menu;
        FTray.setContextMenu(menu);
    }
    FDetached = false;
    for (const QPointer<QAction>& action : std::as_const(FDisabled))
        if (action) action->setEnabled(true);
    FDisabled.clear();
}

QMenu* TrayIcon::attachedMenu() const {
    return FDetached ? nullptr : FMenu.data();
}

void TrayIcon::detachMenu() {
    // The menu stays the same object on the tray (see attachMenu); its commands are switched off,
    // which a menu drawn by the notification area shows as well as one Qt pops up itself.
    if (FDetached) return;
    FDetached = true;
    if (!FMenu) return;
    for (QAction* action : FMenu->actions()) {
        if (!action->isEnabled() || action->isSeparator()) continue;
        action->setEnabled(false);
        FDisabled.append(action);
    }
}

void TrayIcon::setDoubleClickHandler(std::function<void()> handler) {
    FDoubleClick = std::move(handler);
}

void TrayIcon::clearDoubleClickHandler() {
    FDoubleClick = nullptr;
}

void TrayIcon::setNoticeClickHandler(std::function<void()> handler) {
    FNoticeClick = std::move(handler);
}

void TrayIcon::clearNoticeClickHandler() {
    FNoticeClick = nullptr;
}

void TrayIcon::onMessageClicked() {
    // On a StatusNotifierItem tray Qt reports a click on any notice of the service here, ours
    // included, which the notifier reports already.
    if (!FQtBalloonShown || !FNoticeClick) return;
    const std::function<void()> handler = FNoticeClick;
    handler();
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason) {
    // A host that draws no menu of its own asks for ours; Qt shows it only on XEmbed.
    if (FSni && reason == QSystemTrayIcon::Context && FMenu && !FMenu->isVisible()) {
        FMenu->popup(QCursor::pos());
        return;
    }
    // A StatusNotifierItem host reports a click as Trigger and never a double click; on
    // XEmbed a single click stays ignored, as the first half of a double click.
    const QSystemTrayIcon::ActivationReason opens =
        FSni ? QSystemTrayIcon::Trigger : QSystemTrayIcon::DoubleClick;
    if (reason != opens || !FDoubleClick) return;
    // The handler may clear or replace itself while it runs (a window opened from the tray
    // detaches the handler), so run a copy.
    const std::function<void()> handler = FDoubleClick;
    handler();
}

} // namespace platform
