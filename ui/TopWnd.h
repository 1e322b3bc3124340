#pragma once
// Keeps a window above the others.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace ui {

/// Keeps its owner window above all other windows of the desktop while AlwaysOnTop is on,
/// by toggling Qt::WindowStaysOnTopHint on the window as it stands (without recreating it,
/// which would hide it and end a running modal loop).
class TTopMostWindow : public QObject {
    Q_OBJECT
public:
    /// Notification with the component as sender.
    using TNotifyEvent = std::function<void(TTopMostWindow* Sender)>;

    /// Takes the owner's window handle, which creates the owner's window; the owner must be a
    /// top-level window (std::invalid_argument otherwise). AlwaysOnTop starts off.
    explicit TTopMostWindow(QWidget* owner);

    /// Whether the owner is kept on top.
    bool AlwaysOnTop() const { return FAlwaysOnTop; }
    /// Switches the stay-on-top state; setting the value it already has does nothing.
    void SetAlwaysOnTop(bool value);
    /// Puts the owner into the topmost band or back into the normal one, as AlwaysOnTop says.
    virtual void UpdateTopMost();

    TNotifyEvent OnBeforeChange; ///< raised before the state changes
    TNotifyEvent OnAfterChange;  ///< raised after the window has been updated

protected:
    void DoBeforeChange();
    void DoAfterChange();

    QPointer<QWidget> FOwner;
    QPointer<QWindow> FWindowHandle;

private:
    bool FAlwaysOnTop = false;
};

/// Switches a TTopMostWindow off for one scope (around a dialog) and back on after it, also
/// when the scope is left by an exception.
class TTopMostPause {
public:
    explicit TTopMostPause(TTopMostWindow& window) : FWindow(window) { FWindow.SetAlwaysOnTop(false); }
    ~TTopMostPause() { FWindow.SetAlwaysOnTop(true); }
    TTopMostPause(const TTopMostPause&) = delete;
    TTopMostPause& operator=(const TTopMostPause&) = delete;

private:
    TTopMostWindow& FWindow;
};

} // namespace ui
