#include "app/Notifier.h"

#include "engine/Plural.h"
#include "engine/Settings.h"
#include "mail/ByteText.h"
#include "platform/TextCodec.h"

#include <QAction>
#include <QMenu>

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
        // An account the pass left alone keeps its old trouble to itself.
        if (!a.Error && !(a.Status == asError && a.Checked)) continue;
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

namespace {

// The sender of a notice line: its display name where it has one, else the address.
QString SenderText(const std::string& from) {
    QString text = platform::BytesToText(from).simplified();
    const qsizetype open = text.lastIndexOf(u'<');
    if (open > 0 && text.endsWith(u'>')) {
        QString name = text.left(open).trimmed();
        if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) name = name.mid(1, name.size() - 2);
        if (!name.isEmpty()) return name;
    }
    return text;
}

QString Cut(const QString& text, qsizetype room) {
    return text.size() <= room ? text : text.left(std::max<qsizetype>(0, room - 1)) + u'…';
}

// Longest sender or subject in one notice line.
constexpr qsizetype NoticeFieldLimit = 60;

} // namespace

QString NewsNoticeText(const TDrelvanEngine& engine, int count, bool countOnly) {
    QString text = CzechPlural(count, QStringLiteral("Drelvan zaznamenal %1 novou zprávu"),
                               QStringLiteral("Drelvan zaznamenal %1 nové zprávy"),
                               QStringLiteral("Drelvan zaznamenal %1 nových zpráv"));
    if (countOnly) return text;
    int named = 0;
    for (const TNewMessage& m : engine.PassNews().Messages) {
        if (named == int(MaxNewHeaders)) break;
        const QString subject = platform::BytesToText(m.Subject).simplified();
        text += u'\n' + Cut(SenderText(m.From), NoticeFieldLimit) + QStringLiteral(" — ") +
                Cut(subject.isEmpty() ? QStringLiteral("(bez předmětu)") : subject, NoticeFieldLimit);
        ++named;
    }
    if (named > 0 && count > named) text += QStringLiteral("\na další %1").arg(count - named);
    return text;
}

QString WaitingNoticeText(int count) {
    return CzechPlural(count, QStringLiteral("Ve schránce čeká %1 zpráva"), QStringLiteral("Ve schránce čekají %1 zprávy"),
                       QStringLiteral("Ve schránce čeká %1 zpráv"));
}

QString AccountsTooltip(const QString& head, const TDrelvanEngine& engine, int limit) {
    QString text = head;
    for (const TAccount& a : engine.FAccounts) {
        if (!a.Active || a.LastCheck == 0 || a.Status == asError || a.MsgCount == 0) continue;
        const TMailboxNews* news = engine.NewsOf(a);
        const int unseen = news ? news->Unseen() : 0;
        QString line = platform::BytesToText(mail::Trim(FieldText(a.UserName))).simplified() + QStringLiteral(": ") +
                       CzechPlural(a.MsgCount, QStringLiteral("%1 zpráva"), QStringLiteral("%1 zprávy"),
                                   QStringLiteral("%1 zpráv"));
        if (unseen > 0)
            line += QStringLiteral(", ") +
                    CzechPlural(unseen, QStringLiteral("%1 nová"), QStringLiteral("%1 nové"), QStringLiteral("%1 nových"));
        // Whole lines only; the desktop cuts a longer tooltip where it likes.
        if (text.size() + 1 + line.size() > limit) {
            if (text.size() + 2 <= limit) text += QStringLiteral("\n…");
            break;
        }
        text += u'\n' + line;
    }
    return text;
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
        FTrayIcon.setToolTip(IdleText());
        FTrayIcon.setAnimate(false);
        FTrayIcon.setFrame(0);
        break;
    case tsNewMail: {
        FTrayIcon.setToolTip(AccountsTooltip(NewsNoticeText(*this, count, true), *this, TooltipLimit));
        FTrayIcon.setIconSet(FFound);
        FTrayIcon.setAnimate(true);
        ShowBalloon(NewsNoticeText(*this, count, Settings.NoticeCountOnly), platform::BalloonKind::NewMail);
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

QString TNotifyingEngine::IdleText() const {
    if (!IsOnline()) return QStringLiteral("Drelvan čeká na připojení k síti");
    return AccountsTooltip(QStringLiteral("Drelvan je aktivní"), *this, TooltipLimit);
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
    // Mailboxes seen for the first time: what waits is told once, quietly, as no news.
    if (!news && !trouble && PassNews().Waiting > 0)
        ShowBalloon(WaitingNoticeText(PassNews().Waiting), platform::BalloonKind::Information);
    if (open && FStatusCommand)
        FStatusCommand();
    // RunCheck records FWasError from the state the status window leaves behind.
}

void TNotifyingEngine::DetachTray() {
    FTrayIcon.detachMenu();
    FTrayIcon.clearDoubleClickHandler();
    FTrayIcon.clearNoticeClickHandler();
    // During a check pass the user can still quit: "Konec" stops the pass first.
    if (IsBusy() && FTrayMenu != nullptr)
        if (QAction* quit = FTrayMenu->findChild<QAction*>(QStringLiteral("mmQuit"))) quit->setEnabled(true);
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
