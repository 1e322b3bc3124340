// Start-up, shutdown and the tray wiring of the main window; what the program needs before
// any window shows (version, user name, instance scope).
#include "app/Main.h"

#include "DrelvanVersion.h"
#include "app/MainInternals.h"
#include "app/Update.h"
#include "engine/Accounts.h"
#include "engine/Prefs.h"
#include "engine/Settings.h"
#include "mail/EventPump.h"
#include "platform/Dialogs.h"
#include "platform/NetworkWatch.h"
#include "platform/SleepWatch.h"
#include "platform/Transport.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QWindow>

#include <cstdlib>
#include <exception>
#include <pwd.h>
#include <unistd.h>

namespace app {

using namespace engine;

const TVersionInfo& VersionInfo() {
    static const TVersionInfo info{DRELVAN_VERSION_MAJOR, DRELVAN_VERSION_MINOR,
                                   QStringLiteral(DRELVAN_FILE_VERSION),
                                   QStringLiteral(DRELVAN_LEGAL_NOTICE)};
    return info;
}

QString CurrentUserName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}

QString InstanceScope() {
    return QString::fromStdString(DefaultAccountsFile()) + u'\n' + PrefStoreFileName();
}

void StripCaption(QWidget& window) {
    // A frameless window keeps its client size: there is no caption height to take off.
    window.setWindowFlag(Qt::FramelessWindowHint, true);
}

void DragMove(QWidget& window) {
    if (QWindow* handle = window.windowHandle()) handle->startSystemMove();
}

TappDrelvan::TappDrelvan(TMainOptions options) : QWidget(nullptr), FOptions(std::move(options)) {
    setObjectName(QStringLiteral("appDrelvan"));
    setWindowTitle(MainWindowCaption);
    FTrayIcon = FOptions.TrayIcon ? std::move(FOptions.TrayIcon) : CreateTrayIcon();
    FBeeper = FOptions.ToneOutput ? std::make_unique<TbtBeeper>(std::move(FOptions.ToneOutput))
                                  : std::make_unique<TbtBeeper>();
    FTrayMenu = std::make_unique<QMenu>();
    FTrayMenu->setObjectName(QStringLiteral("TrayMenu"));
    FEngine = std::make_unique<TNotifyingEngine>(
        *FTrayIcon, *FBeeper, FTrayMenu.get(), [this] { Guarded([this] { cmIcon(); }); },
        std::move(FOptions.POP));
    // A pass may open the status window from the timer: no error may leave the event loop.
    FEngine->SetStatusCommand([this] { Guarded([this] { cmStatus(); }); });
    FStore = FOptions.PrefStore ? std::move(FOptions.PrefStore) : OpenPrefStore();
    FTrust = std::make_unique<engine::TServerTrust>(
        *FStore, FOptions.CertificateStore ? std::move(FOptions.CertificateStore)
                                           : engine::OpenCertificateStore());
    FEngine->SetServerTrust(FTrust.get());
    FKeyring = FOptions.Keyring ? std::move(FOptions.Keyring) : platform::CreateSecretServiceKeyring();
    FEngine->SetKeyring(FKeyring.get());
    FLauncher = FOptions.Launcher ? std::move(FOptions.Launcher)
                                  : std::make_unique<platform::TProcessLauncher>();
    std::function<void()> endProcess = FOptions.EndProcess;
    if (!endProcess) endProcess = [] { std::_Exit(0); }; // nothing closed, nothing saved
    FUpdate = std::make_unique<TUpdateCheck>(*FTrayIcon, *FLauncher, std::move(endProcess));
    // A notification area that comes after the start-up (or goes away with its panel) decides
    // from then on whether hiding the window leaves a way back in.
    FTrayIcon->setTrayAvailabilityHandler(
        [this](bool available) { FOptions.NoNotificationArea = !available; });
    BuildTrayMenu();
    // A large message is decoded with the windows live, as the POP3 client's waits keep
    // them; the windows that fetch guard their commands meanwhile.
    mail::SetProcessEventsHook(platform::ProcessPendingEvents);
}

TappDrelvan::~TappDrelvan() {
    mail::SetProcessEventsHook({});
    // Destroyed without being closed: keep what was not saved since the last load.
    if (!FSavedSinceLoad) {
        try {
            SavePrefs();
        } catch (...) {
        }
    }
    FSleepWatch.reset(); // they drive the engine
    FNetworkWatch.reset();
    FEngine.reset(); // before the menu, icon and beeper it uses
    FTrayIcon->detachMenu();
    FTrayIcon->clearDoubleClickHandler();
    FTrayIcon->clearNoticeClickHandler();
    FTrayIcon->setTrayAvailabilityHandler(nullptr);
}

void TappDrelvan::BuildTrayMenu() {
    const platform::IconSet images = platform::LoadIconSet(QStringLiteral("ilMenu"));
    auto image = [&images](int index) {
        return index < images.frames.size() ? images.frames[index] : QIcon();
    };
    QMenu& menu = *FTrayMenu;
    auto add = [&](const char* name, const QString& caption, const QIcon& icon,
                   void (TappDrelvan::*command)()) {
        QAction* action = menu.addAction(icon, caption);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this,
                [this, command] { Guarded([this, command] { (this->*command)(); }); });
        return action;
    };
    add("mmAbout", QStringLiteral("Orvane Drelvan"), QIcon(), &TappDrelvan::cmAbout);
    menu.addSeparator()->setObjectName(QStringLiteral("N1"));
    add("mmPrefs", QStringLiteral("&Nastavení..."), image(imgPrefs), &TappDrelvan::cmPrefs);
    add("pmStatus", QStringLiteral("S&tav..."), image(imgStatus), &TappDrelvan::cmStatus);
    menu.addSeparator()->setObjectName(QStringLiteral("N2"));
    QAction* check = menu.addAction(image(imgCheck), QStringLiteral("&Zkontrolovat schránku teď"));
    check->setObjectName(QStringLiteral("mmCheck"));
    connect(check, &QAction::triggered, this, [this] { Guarded([this] { CheckByHand(); }); });
    menu.addSeparator()->setObjectName(QStringLiteral("N4"));
    add("mmSend", QStringLiteral("&Poslat e-mail"), image(imgSend), &TappDrelvan::cmSend);
    add("mmRunClient", QStringLiteral("Spustit p&oštovního klienta"), image(imgClient),
        &TappDrelvan::cmRunClient);
    menu.addSeparator()->setObjectName(QStringLiteral("N3"));
    add("mmQuit", QStringLiteral("&Konec"), QIcon(), &TappDrelvan::cmQuit);
}

void TappDrelvan::Guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        ShowError(ErrorText(error));
    }
}

void TappDrelvan::ShowError(const QString& text) {
    platform::ShowErrorReport(nullptr, text, MainWindowCaption);
}

QString TappDrelvan::ExecutablePath() const {
    return FOptions.ExecutablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                             : FOptions.ExecutablePath;
}

void TappDrelvan::SetTaskbarButton(bool visible) {
    if (FTaskbarButton == visible) return;
    FTaskbarButton = visible;
    emit taskbarButtonChanged(visible);
}

void TappDrelvan::FormCreate() {
    // Each step reports its own failure and the start-up goes on: a damaged accounts or
    // preferences file must not leave the update check, the page or the first check undone.
    const TVersionInfo& version = VersionInfo();
    Guarded([&] {
        FEngine->InitTray();
        FEngine->FAccountsFile =
            FOptions.AccountsFile.empty() ? DefaultAccountsFile() : FOptions.AccountsFile;
        FEngine->StartEngine();
    });
    Guarded([&] { WatchSleepAndNetwork(); });
    Guarded([&] {
        if (FEngine->FAccounts.empty()) SetTaskbarButton(true);
        StripCaption(*this);
        Settings.ShowBalloons = !IsWindows2000();
        LoadPrefsReportingOnce();
        FUpdate->LoadUpdateSettings(ExecutablePath(), version.FileVersion);
        ShowPrefs();
    });
    Guarded([&] {
        if (Settings.AutoCheckUpdate && !HasNoUpdateSwitch(FOptions.Arguments.mid(1))) {
            // The question and the download run the event loop: no timer check and no tray
            // command may start before the update check has ended.
            const TTraySuspension suspended(*FEngine);
            if (FOptions.CheckForUpdate)
                FOptions.CheckForUpdate();
            else
                FUpdate->CheckForUpdate();
        }
    });
    Guarded([&] {
        if (!FEngine->FAccounts.empty() && Settings.CheckAtStartup) FEngine->cmCheck();
    });
}

void TappDrelvan::WatchSleepAndNetwork() {
    if (!FOptions.WatchSleepAndNetwork) return;
    FNetworkWatch = std::make_unique<platform::TNetworkWatch>();
    const auto follow = [this] {
        FEngine->SetNetworkReported(FNetworkWatch->Reported());
        FEngine->SetOnline(FNetworkWatch->IsOnline());
    };
    follow();
    connect(FNetworkWatch.get(), &platform::TNetworkWatch::onlineChanged, this,
            [this, follow] { Guarded(follow); });
    FSleepWatch = std::make_unique<platform::TSleepWatch>();
    connect(FSleepWatch.get(), &platform::TSleepWatch::prepareForSleep, this, [this](bool sleeping) {
        Guarded([this, sleeping] {
            FEngine->SetNetworkReported(FNetworkWatch->Reported());
            // The sleep waits (as long as logind allows) until the session in hand has ended.
            FEngine->PrepareForSleep(sleeping, [this] { FSleepWatch->ReleaseDelayLock(); });
        });
    });
}

void TappDrelvan::setVisible(bool visible) {
    if (visible) EnsureWindow();
    QWidget::setVisible(visible);
}

void TappDrelvan::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restoring from the taskbar is no new show.
    if (!event->spontaneous()) Guarded([this] { FormShow(); });
}

void TappDrelvan::FormShow() {
    LoadPrefsReportingOnce();
    ShowPrefs();
    FillAccountTree();
    SetTaskbarButton(false);
}

void TappDrelvan::closeEvent(QCloseEvent* event) {
    // The window manager's close (its × or Alt+F4) would otherwise end the watching without
    // a word; with a tray icon to come back through it hides the window as "Schovat" does.
    if (!FEnding && !FOptions.NoNotificationArea) {
        event->ignore();
        Guarded([this] { bOKClick(); });
        return;
    }
    Guarded([this] { SavePrefs(); });
    event->accept();
    FTrayIcon->setVisible(false);
    emit closed();
}

void TappDrelvan::EndProgram() {
    // A running pass ends at once, its connection closed without QUIT: nothing is deleted,
    // and the quit does not wait for slow servers.
    FEngine->StopWork();
    FEnding = true;
    close();
    FEnding = false; // a close refused along the way leaves the program running
}

void TappDrelvan::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Guarded([this] { bOKClick(); });
        return;
    }
    QWidget::keyPressEvent(event);
}

void TappDrelvan::ShowAtStartUp() {
    if (FOptions.NoNotificationArea || FEngine->FAccounts.empty()) cmPrefs();
    // On a small screen the settings scroll: the first start shows the hint and "Přidat...".
    if (!FEngine->FAccounts.empty()) return;
    if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("ContentScroll"))) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto* add = findChild<QWidget*>(QStringLiteral("bAdd"));
        if (add != nullptr) scroll->ensureWidgetVisible(add, 0, lNoAccounts->height() + 16);
    }
}

} // namespace app
