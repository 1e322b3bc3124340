#pragma once
// Test double of the tray icon: records every call in order and keeps the resulting state.

#include "platform/TrayIcon.h"

#include <QMenu>

#include <string>
#include <utility>
#include <vector>

namespace platform {

/// Records each call as one line, e.g. "setIconSet(ilFound)", "setAnimate(true)",
/// "setBalloon(Drelvan má problémy|Drelvan|warning)", and keeps what a real icon would show.
class TrayIconDouble : public ITrayIcon {
public:
    std::vector<std::string> calls; ///< every call, oldest first, as text (UTF-8)

    bool visible = false;
    QString toolTip = QStringLiteral("Drelvan");
    QString iconSetName; ///< empty until a set is assigned
    int frameCount = 0;  ///< frames of the current set
    int frame = -1;      ///< frame shown, -1 while the own icon is shown
    bool animating = false;
    int frameTime = 300;
    QString balloonText;
    QString balloonTitle;
    BalloonKind balloonKind = BalloonKind::Information;
    int balloonsShown = 0;
    QMenu* menu = nullptr;
    std::function<void()> doubleClickHandler;
    std::function<void()> noticeClickHandler;
    bool available = true; ///< whether a notification area is there
    std::function<void(bool)> availabilityHandler;

    /// Forgets the calls recorded so far; the state stays.
    void clearCalls() { calls.clear(); }

    /// Acts as the user double-clicking the icon; false when no handler is attached.
    bool doubleClick() {
        if (!doubleClickHandler) return false;
        const std::function<void()> handler = doubleClickHandler; // may clear itself
        handler();
        return true;
    }

    /// Acts as the user clicking the balloon notice; false when no handler is attached.
    bool clickNotice() {
        if (!noticeClickHandler) return false;
        const std::function<void()> handler = noticeClickHandler;
        handler();
        return true;
    }

    /// Acts as a notification area appearing (true) or going away (false).
    void changeAvailability(bool on) {
        available = on;
        if (availabilityHandler) availabilityHandler(on);
    }

    void setVisible(bool on) override {
        visible = on;
        record("setVisible", on ? "true" : "false");
    }
    void setToolTip(const QString& text) override {
        toolTip = text;
        record("setToolTip", text.toStdString());
    }
    void setIconSet(const IconSet& set) override {
        iconSetName = set.name;
        frameCount = int(set.frames.size());
        frame = frameCount > 0 ? 0 : -1;
        record("setIconSet", set.name.toStdString());
    }
    void setAnimate(bool on) override {
        animating = on;
        record("setAnimate", on ? "true" : "false");
    }
    void setFrameTime(int ms) override {
        frameTime = ms;
        record("setFrameTime", std::to_string(ms));
    }
    void setFrame(int index) override {
        // A name-only set (no pictures loaded) accepts any frame, so that tests need no resources.
        if (index >= 0 && (frameCount == 0 ? !iconSetName.isEmpty() : index < frameCount))
            frame = index;
        record("setFrame", std::to_string(index));
    }
    void setBalloon(const QString& text, const QString& title, BalloonKind kind) override {
        balloonText = text;
        balloonTitle = title;
        balloonKind = kind;
        record("setBalloon", text.toStdString() + "|" + title.toStdString() + "|" +
                                 (kind == BalloonKind::Warning ? "warning" : "information"));
    }
    void showBalloon() override {
        ++balloonsShown;
        record("showBalloon", "");
    }
    void attachMenu(QMenu* m) override {
        menu = m;
        record("attachMenu", m ? m->objectName().toStdString() : std::string("null"));
    }
    void detachMenu() override {
        menu = nullptr;
        record("detachMenu", "");
    }
    void setDoubleClickHandler(std::function<void()> handler) override {
        doubleClickHandler = std::move(handler);
        record("setDoubleClickHandler", "");
    }
    void clearDoubleClickHandler() override {
        doubleClickHandler = nullptr;
        record("clearDoubleClickHandler", "");
    }
    void setNoticeClickHandler(std::function<void()> handler) override {
        noticeClickHandler = std::move(handler);
        record("setNoticeClickHandler", "");
    }
    void clearNoticeClickHandler() override {
        noticeClickHandler = nullptr;
        record("clearNoticeClickHandler", "");
    }
    bool trayAvailable() const override { return available; }
    void setTrayAvailabilityHandler(std::function<void(bool)> handler) override {
        availabilityHandler = std::move(handler);
        record("setTrayAvailabilityHandler", "");
    }

private:
    void record(const char* op, const std::string& arg) {
        calls.push_back(std::string(op) + "(" + arg + ")");
    }
};

} // namespace platform
