#include "app/Notifier.h"

#include "engine/Plural.h"
#include "engine/Settings.h"
#include "mail/ByteText.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <utility>

namespace app {

using namespace engine;

namespace {

// News and trouble blink once a second: each frame wakes the program two to four times (the
// tray's repaint, or the panel reading the new picture over D-Bus), all day while news waits.
// A check turns at the fastest the icon allows; it lasts seconds.
constexpr int FrameTime = 1000;
constexpr int CheckingFrameTime = 250;

} // namespace

QString TroubleText(const TAccounts& accounts, int limit) {
    const QString head = QStringLiteral("Drelvan má problémy");
    const TAccount* first = nullptr;
    int failing = 0;
    for (const TAccount& a : accounts) {
        if (a.Status != asError && !a.Error) continue;
        if (!first) first = &a;
        ++failing;
    }
    if (!first) return head;
    const QString more =
        failing > 1 ? QStringLiteral("\na další (%1)").arg(failing - 1) : QString();
    const std::string error = mail::Trim(FieldText(first->ErrorText));
    // One line: a server's reply may carry breaks of its own.
    const QString reason =
        (error.empty() ? QString::fromUtf8(NoConnectionText) : platform::BytesToText(error))
            .simplified();
    QString line = QStringLiteral("%1: %2 – %3")
                       .arg(platform::BytesToText(mail::Trim(FieldText(first->Server))),
                            platform::BytesToText(mail::Trim(FieldText(first->UserName))), reason);
    const qsizetype room = limit - head.size() - 1 - more.size();
    if (line.size() > room) line = line.left(std::max<qsizetype>(0, room - 1)) + u'…';
    return head + u'\n' + line + more;
}

std::unique_ptr<platform::TrayIcon> CreateTrayIcon() {
    return std::make_unique<platform::TrayIcon>(platform::LoadAppIcon());
}

TNotifyingEngine::TNotifyingEngine(platform::ITrayIcon& trayIcon, TbtBeeper& beeper,
                                   QMenu* trayMenu, std::function<void()> cmIcon,
                                   std::unique_ptr<pop3::TVopPOP> pop)
    : TDrelvanEngine(std::move(pop)), FTrayIcon(trayIcon), FBeeper(beeper), FTrayMenu(trayMenu),
      FIconCommand(std::move(cmIcon)), FChecking(platform::LoadIconSet(QStringLiteral("ilChecking"))),
      FFound(platform::LoadIconSet(QStringLiteral("ilFound"))),
      FError(platform::LoadIconSet(QStringLiteral("ilError"))) {}

void TNotifyingEngine::InitTray() {
    FTrayIcon.setToolTip(QStringLiteral("Drelvan"));
    AttachTray();
    FTrayIcon.setVisible(true);
}

void TNotifyingEngine::ShowTrayState(std::uint8_t state, int count) {
    FTrayIcon.setFrameTime(FrameTime);
    switch (state) {
    case tsIdle:
        // The set in use stays: after a pass it is the checking set, after news the found set.
        FTrayIcon.setToolTip(IsOnline() ? QStringLiteral("Drelvan je aktivní")
                                        : QStringLiteral("Drelvan čeká na připojení k síti"));
        FTrayIcon.setAnimate(false);
        FTrayIcon.setFrame(0);
        break;
    case tsNewMail: {
        const QString text = CzechPlural(count, QStringLiteral("Drelvan zaznamenal %1 novou zprávu"),
                                             QStringLiteral("Drelvan zaznamenal %1 nové zprávy"),
                                             QStringLiteral("Drelvan zaznamenal %1 nových zpráv"));
        FTrayIcon.setToolTip(text);
        FTrayIcon.setIconSet(FFound);
        FTrayIcon.setAnimate(true);
        ShowBalloon(text, platform::BalloonKind::Information);
        break;
    }
    case tsError:
        FTrayIcon.setToolTip(TroubleText(FAccounts, TooltipLimit));
        FTrayIcon.setIconSet(FError);
        FTrayIcon.setAnimate(true);
        ShowBalloon(TroubleText(FAccounts, NoticeLimit), platform::BalloonKind::Warning);
        break;
    case tsChecking:
        FTrayIcon.setToolTip(QStringLiteral("Drelvan kontroluje schránky..."));
        FTrayIcon.setFrameTime(CheckingFrameTime);
        FTrayIcon.setIconSet(FChecking);
        FTrayIcon.setAnimate(true);
        break;
    case tsInactive:
        FTrayIcon.setToolTip(QStringLiteral("Drelvan NENÍ aktivní"));
        FTrayIcon.setIconSet(FError);
        FTrayIcon.setAnimate(false);
        FTrayIcon.setFrame(1);
        break;
    default:
        break;
    }
}

void TNotifyingEngine::ShowBalloon(const QString& text, platform::BalloonKind kind) {
    // Every entry of the state shows a new notice, also when the state was the same before.
    FTrayIcon.setBalloon(text, MainWindowCaption, kind);
    if (Settings.ShowBalloons)
        FTrayIcon.showBalloon();
}

void TNotifyingEngine::ReactToPass() {
    const bool news = FTrayState == tsNewMail;
    const bool trouble = FTrayState == tsError;
    if ((news || trouble) && Settings.UseSound)
        FBeeper.PlayPresetSound(psWhisle);
    // FWasError still holds the previous pass here, so a lasting failure opens the window once.
    const bool open = (trouble && !FWasError && Settings.ShowErrors) || (news && Settings.ShowDlg);
    if (open && FStatusCommand)
        FStatusCommand();
    // RunCheck records FWasError from the state the status window leaves behind.
}

void TNotifyingEngine::DetachTray() {
    FTrayIcon.detachMenu();
    FTrayIcon.clearDoubleClickHandler();
    FTrayIcon.clearNoticeClickHandler();
}

void TNotifyingEngine::AttachTray() {
    FTrayIcon.attachMenu(FTrayMenu);
    if (FIconCommand)
        FTrayIcon.setDoubleClickHandler(FIconCommand);
    else
        FTrayIcon.clearDoubleClickHandler();
    // A click on a notice shows the status, as a pass may; not while a window holds the tray.
    if (FStatusCommand)
        FTrayIcon.setNoticeClickHandler(FStatusCommand);
    else
        FTrayIcon.clearNoticeClickHandler();
}

} // namespace app
