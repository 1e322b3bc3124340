#pragma once
// The visible side of the engine: tray states on the notification-area icon, and the melody
// and the status window after a finished check pass.
#include "engine/Engine.h"
#include "platform/TrayIcon.h"
#include "sound/btOdeum.h"

#include <QString>

#include <functional>
#include <memory>

class QMenu;

namespace app {

// Caption of the main window; the title of every balloon notice.
inline const QString MainWindowCaption = QStringLiteral("Drelvan");

// Longest tooltip and notice texts, in characters (the limits of the program's home systems).
constexpr int TooltipLimit = 127;
constexpr int NoticeLimit = 255;

// What the tray says about trouble: "Drelvan má problémy", then the first failing account that
// the last pass or header load reached (server and user) with its error text cut so that the
// whole fits `limit`, and "a další (N)" when N more accounts fail.
QString TroubleText(const engine::TAccounts& accounts, int limit);

// The notice of a pass with news: "Drelvan zaznamenal N nových zpráv", then a line
// "Odesílatel — Předmět" for each new message whose header came (MaxNewHeaders at most) and
// "a další N" for the rest; the first line alone when `countOnly`. Plain text: the notice
// service escapes it.
QString NewsNoticeText(const engine::TDrelvanEngine& engine, int count, bool countOnly);

// The notice of a pass that saw mailboxes for the first time: "Ve schránce čeká N zpráv".
QString WaitingNoticeText(int count);

// `head` on the first line, then per checked account that holds mail what waits and what is
// new ("jana@seznam.cz: 4 zprávy, 1 nová"), as many as fit `limit` characters.
QString AccountsTooltip(const QString& head, const engine::TDrelvanEngine& engine, int limit);

// The program's tray icon, showing the program's own icon until an icon set is assigned.
std::unique_ptr<platform::TrayIcon> CreateTrayIcon();

// Engine that shows its tray states on a tray icon and reacts to finished passes.
class TNotifyingEngine : public engine::TDrelvanEngine {
public:
    // trayMenu (may be null) and cmIcon are what the icon offers while the tray is attached;
    // the icon, menu and beeper must outlive the engine. Loads the three icon sets.
    TNotifyingEngine(platform::ITrayIcon& trayIcon, TbtBeeper& beeper, QMenu* trayMenu,
                     std::function<void()> cmIcon, std::unique_ptr<pop3::TVopPOP> pop = nullptr);

    // The command that shows the status window modally (cmStatus); until it is set, a pass
    // that would open the window opens nothing.
    void SetStatusCommand(std::function<void()> cmStatus) { FStatusCommand = std::move(cmStatus); }

    // The icon's first look at the window's creation: tooltip "Drelvan", the tray menu and
    // the double click attached, visible.
    void InitTray();

protected:
    void ShowTrayState(std::uint8_t state, int count) override;
    // Melody on new mail or trouble; the status window when the preferences ask for it.
    void ReactToPass() override;
    void DetachTray() override;
    void AttachTray() override;

private:
    void ShowBalloon(const QString& text, platform::BalloonKind kind);
    QString IdleText() const;

    platform::ITrayIcon& FTrayIcon;
    TbtBeeper& FBeeper;
    QMenu* FTrayMenu;
    std::function<void()> FIconCommand;
    std::function<void()> FStatusCommand;
    const platform::IconSet FChecking;
    const platform::IconSet FFound;
    const platform::IconSet FError;
};

} // namespace app
