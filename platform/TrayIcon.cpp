#include "platform/TrayIcon.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QSvgRenderer>
#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace platform {

namespace {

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
        {"ilHeader", {"header-quit", "header-hide"}},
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

QIcon IconFromSvg(const QString& path, const QList<int>& sizes) {
    QIcon icon;
    for (int size : sizes) {
        const QPixmap pixmap = RenderSvg(path, size);
        if (!pixmap.isNull()) icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QPixmap RenderSvg(const QString& path, int size) {
    QSvgRenderer renderer(path);
    if (!renderer.isValid() || size <= 0) return {};
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return QPixmap::fromImage(image);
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

// --- DBusNotifier ---

DBusNotifier::DBusNotifier(const QString& connectionName, QObject* parent)
    : QObject(parent), FConnectionName(connectionName) {}

bool DBusNotifier::notify(const QString& title, const QString& text, BalloonKind kind) {
    // Without a session bus (no desktop session, or none reachable) the notice is dropped.
    const QDBusConnection bus = FConnectionName.isEmpty() ? QDBusConnection::sessionBus()
                                                          : QDBusConnection(FConnectionName);
    if (!bus.isConnected()) return false;

    const bool warning = kind == BalloonKind::Warning;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Both kinds use normal urgency: a "critical" notice would stay on screen until dismissed,
    // and trouble is reported again at every failing check.
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    call << QStringLiteral("Drelvan") << FLastId
         << (warning ? QStringLiteral("dialog-warning") : QStringLiteral("dialog-information"))
         << title << text << QStringList() << hints << int(-1);

    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        // No service, a refusal or a timeout: the notice is lost, nothing else depends on it.
        if (reply.isError()) {
            emit finished(false);
            return;
        }
        FLastId = reply.value();
        emit finished(true);
    });
    return true;
}

// --- TrayIcon ---

TrayIcon::TrayIcon(const QIcon& ownIcon, std::unique_ptr<IDesktopNotifier> fallback,
                   QObject* parent)
    : QObject(parent), FOwnIcon(ownIcon), FFallback(std::move(fallback)) {
    if (!FFallback) FFallback = std::make_unique<DBusNotifier>();
    FTray.setIcon(FOwnIcon);
    FTray.setToolTip(QStringLiteral("Drelvan"));
    FTimer.setInterval(300);
    connect(&FTimer, &QTimer::timeout, this, &TrayIcon::nextFrame);
    connect(&FTray, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
}

TrayIcon::~TrayIcon() {
    FTray.setContextMenu(nullptr);
    FTray.hide();
}

void TrayIcon::setVisible(bool visible) {
    FTray.setVisible(visible);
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
    FTimer.setInterval(std::max(ms, kMinFrameTimeMs));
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
    if (QSystemTrayIcon::isSystemTrayAvailable() && FTray.isVisible() && FTray.supportsMessages()) {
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

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::DoubleClick || !FDoubleClick) return;
    // The handler may clear or replace itself while it runs (a window opened from the tray
    // detaches the handler), so run a copy.
    const std::function<void()> handler = FDoubleClick;
    handler();
}

} // namespace platform
