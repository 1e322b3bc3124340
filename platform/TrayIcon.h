#pragma once
// The notification-area icon: tooltip, animated icon sets, balloon notices, popup menu and
// double click, behind an interface the engine can drive and tests can replace. Two kinds of
// notification area exist on Linux desktops: the XEmbed one of the X display and the
// StatusNotifierItem host on the session bus; Qt picks one per process, and so do we.

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QDBusConnection;
class QDBusServiceWatcher;
class QMenu;

namespace platform {

class XEmbedTrayWatch;

/// Kind of a balloon notice; decides its icon (news is information that mail arrived).
enum class BalloonKind { Information, Warning, NewMail };

/// A named list of equally sized pictures that the tray icon shows one at a time.
struct IconSet {
    QString name;        ///< e.g. "ilFound"; lets tests and logs tell the sets apart
    QList<QIcon> frames; ///< in animation order
};

/// Loads one of the program's picture lists by name: "ilChecking" (7 frames), "ilFound" (2),
/// "ilError" (2), "ilMenu" (5, tray menu images by index), "ilTree" (1), "ilHeader" (1: hide).
/// An unknown name gives a set with no frames. Needs a QGuiApplication and the
/// drelvan_resources library linked into the program.
IconSet LoadIconSet(const QString& name);

/// The program's own icon (application window and tray icon before any set is assigned).
QIcon LoadAppIcon();

/// Renders one SVG picture to a pixmap of size x size pixels; a null pixmap when the file
/// cannot be read.
QPixmap RenderSvg(const QString& path, int size);

/// What the program needs of its notification-area icon.
class ITrayIcon {
public:
    virtual ~ITrayIcon() = default;

    /// Shows or hides the icon in the notification area.
    virtual void setVisible(bool visible) = 0;
    /// Sets the text shown when the pointer rests on the icon.
    virtual void setToolTip(const QString& text) = 0;
    /// Replaces the pictures the icon cycles through; shows frame 0 of the new set.
    virtual void setIconSet(const IconSet& set) = 0;
    /// Starts or stops cycling through the frames; stopping keeps the frame shown.
    virtual void setAnimate(bool on) = 0;
    /// Sets the time each frame stays shown while animating, in milliseconds.
    virtual void setFrameTime(int ms) = 0;
    /// Shows frame `index` of the current set; ignored when the set has no such frame.
    virtual void setFrame(int index) = 0;
    /// Sets the text, title and kind of the next balloon notice.
    virtual void setBalloon(const QString& text, const QString& title, BalloonKind kind) = 0;
    /// Shows the balloon notice set last.
    virtual void showBalloon() = 0;
    /// Makes `menu` the icon's popup menu and its commands usable; the icon does not own it.
    virtual void attachMenu(QMenu* menu) = 0;
    /// Makes the popup menu's commands do nothing until the next attachMenu; the menu stays
    /// the icon's (see TrayIcon::detachMenu).
    virtual void detachMenu() = 0;
    /// Sets what a double click on the icon runs (a single click where the notification area
    /// is a StatusNotifierItem host, which reports no double clicks).
    virtual void setDoubleClickHandler(std::function<void()> handler) = 0;
    /// Makes a double click on the icon do nothing.
    virtual void clearDoubleClickHandler() = 0;
    /// Sets what a click on a shown balloon notice (or its "Zobrazit stav" button) runs.
    virtual void setNoticeClickHandler(std::function<void()> handler) = 0;
    /// Makes a click on a notice do nothing.
    virtual void clearNoticeClickHandler() = 0;
    /// Whether the desktop has a notification area now.
    virtual bool trayAvailable() const = 0;
    /// Sets what runs when a notification area appears (true) or goes away (false).
    virtual void setTrayAvailabilityHandler(std::function<void(bool available)> handler) = 0;
};

/// Where balloon notices go unless an XEmbed notification area draws them.
class IDesktopNotifier {
public:
    virtual ~IDesktopNotifier() = default;
    /// Hands a notice to the desktop without waiting for it; false when it cannot be sent.
    virtual bool notify(const QString& title, const QString& text, BalloonKind kind) = 0;
    /// Sets what runs when the user clicks the notice shown last; ignored where notices
    /// cannot be clicked.
    virtual void setClickHandler(std::function<void()> handler) { (void)handler; }
};

/// Desktop notifications through the org.freedesktop.Notifications service. Calls are
/// asynchronous with a short timeout, so a missing bus or service never blocks the caller; each
/// notice replaces the previous one instead of piling up. A notice carries the program's icon,
/// the actions "default" and "Zobrazit stav" (both run the click handler), and an urgency:
/// normal for news, critical for the first notice of trouble; repeated trouble notices are
/// normal again, so that a lasting failure does not pin a notice to the screen at every retry.
/// The text is plain: it is escaped for the body's markup, so nothing a server or a message
/// wrote becomes a link or a tag. News carries the category "email.arrived".
class DBusNotifier : public QObject, public IDesktopNotifier {
    Q_OBJECT
public:
    /// How long a call may stay unanswered before it counts as failed.
    static constexpr int kCallTimeoutMs = 2000;
    /// Key of the button that opens the status window; "default" is the click on the notice.
    static constexpr const char* kStatusAction = "status";
    /// Caption of that button.
    static constexpr const char* kStatusActionLabel = "Zobrazit stav";
    /// Icon name of the program in the desktop's icon theme.
    static constexpr const char* kAppIconName = "drelvan";
    /// Size of the picture sent along, for desktops that have no such icon installed.
    static constexpr int kImageSize = 48;

    /// Uses the bus connection of that name (see QDBusConnection::connectToBus), or the user's
    /// session bus when the name is empty; the session bus is contacted at the first notice only.
    explicit DBusNotifier(const QString& connectionName = QString(), QObject* parent = nullptr);

    bool notify(const QString& title, const QString& text, BalloonKind kind) override;
    void setClickHandler(std::function<void()> handler) override;

signals:
    /// A call sent by notify() was answered (ok) or failed or timed out (!ok).
    void finished(bool ok);

private slots:
    void onActionInvoked(uint id, const QString& action);

private:
    struct TQueuedNotice {
        QString title;
        QString text;
        BalloonKind kind;
    };
    void send(const QDBusConnection& bus, const QString& title, const QString& text,
              BalloonKind kind);
    void runClick();

    QString FConnectionName;
    uint FLastId = 0; // id of the notice on screen, replaced by the next one
    bool FListening = false;
    bool FWaiting = false;                // a Notify call is not yet answered
    std::optional<TQueuedNotice> FQueued; // the notice to send once it is
    uint FEarlyClick = 0;                 // a notice clicked before its id was known
    bool FTroubleShown = false; // the last notice sent was a warning
    QVariantMap FImageHint;     // "image-data", rendered once
    std::function<void()> FClick;
};

/// The real tray icon over QSystemTrayIcon. It follows the notification area while the program
/// runs: one that appears gets the icon, one that restarts gets it again.
class TrayIcon : public QObject, public ITrayIcon {
    Q_OBJECT
public:
    /// Shortest frame time accepted: at most four frames a second. Each frame wakes the
    /// program and the notification area, all day long while news waits.
    static constexpr int kMinFrameTimeMs = 250;
    /// Shortest frame time on a StatusNotifierItem host: there each new picture is a signal,
    /// and the host reads the whole item back, about six wake-ups of the program a frame.
    static constexpr int kMinSniFrameTimeMs = 2000;
    /// How long a balloon stays on a notification area that draws its own.
    static constexpr int kBalloonTimeoutMs = 10000;

    /// Creates the icon (not yet visible) showing `ownIcon` until a set is assigned. Balloons
    /// go to `fallback` (the session bus's notification service when it is null), except on
    /// an XEmbed notification area, where Qt draws them itself.
    explicit TrayIcon(const QIcon& ownIcon, std::unique_ptr<IDesktopNotifier> fallback = nullptr,
                      QObject* parent = nullptr);
    ~TrayIcon() override;

    void setVisible(bool visible) override;
    void setToolTip(const QString& text) override;
    void setIconSet(const IconSet& set) override;
    void setAnimate(bool on) override;
    void setFrameTime(int ms) override;
    void setFrame(int index) override;
    void setBalloon(const QString& text, const QString& title, BalloonKind kind) override;
    void showBalloon() override;
    void attachMenu(QMenu* menu) override;
    void detachMenu() override;
    void setDoubleClickHandler(std::function<void()> handler) override;
    void clearDoubleClickHandler() override;
    void setNoticeClickHandler(std::function<void()> handler) override;
    void clearNoticeClickHandler() override;
    bool trayAvailable() const override { return FAvailable; }
    void setTrayAvailabilityHandler(std::function<void(bool)> handler) override;

    /// Whether the notification area is a StatusNotifierItem host (decided at creation, as Qt
    /// decides it once per process).
    bool isStatusNotifierItem() const { return FSni; }

    /// The text shown on hover.
    QString toolTip() const;
    /// Index of the frame shown, or -1 while the own icon is shown.
    int currentFrame() const { return FFrame; }
    /// Whether animation is switched on.
    bool isAnimating() const { return FAnimate; }
    /// Whether the frame timer runs (only while animating a set of two or more frames).
    bool isTimerRunning() const { return FTimer.isActive(); }
    /// Milliseconds per frame (the time asked for, or the tray's shortest).
    int frameTime() const { return FTimer.interval(); }
    /// The picture shown now.
    QIcon shownIcon() const;
    /// The popup menu attached and usable, or null while detached.
    QMenu* attachedMenu() const;
    /// Name of the current icon set; empty before the first one.
    QString iconSetName() const { return FSet.name; }
    /// The underlying system icon, for position and activation.
    QSystemTrayIcon& systemTrayIcon() { return FTray; }

    /// Steps to the next frame, wrapping round; the frame timer calls it.
    void nextFrame();

private slots:
    void readHostRegistered();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onMessageClicked();
    void updateTimer();
    void showFrame();
    void watchStatusNotifierHost();
    void setAvailable(bool available);
    void lookUpXEmbedTray();

    QSystemTrayIcon FTray;
    QTimer FTimer;
    QIcon FOwnIcon;
    IconSet FSet;
    int FFrame = -1;
    bool FAnimate = false;
    QPointer<QMenu> FMenu;              // handed to the system icon once, kept for life
    bool FDetached = false;
    QList<QPointer<QAction>> FDisabled; // commands switched off by detachMenu()
    std::function<void()> FDoubleClick;
    std::function<void()> FNoticeClick;
    std::function<void(bool)> FAvailabilityChanged;
    bool FSni = false;
    bool FAvailable = false;
    bool FWantVisible = false;
    bool FQtBalloonShown = false; // the last balloon was Qt's own (XEmbed)
    QTimer FTrayLookup; // after an X event that may tell of the XEmbed notification area
    std::unique_ptr<XEmbedTrayWatch> FTrayWatch;
    QDBusServiceWatcher* FWatcher = nullptr;
    QString FBalloonText;
    QString FBalloonTitle;
    BalloonKind FBalloonKind = BalloonKind::Information;
    std::unique_ptr<IDesktopNotifier> FFallback;
};

} // namespace platform
