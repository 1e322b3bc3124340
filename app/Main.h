#pragma once
// The main window: preferences, the account tree, the commands of the window and the tray,
// start-up and shutdown. Main.cpp holds the start-up, shutdown and tray wiring, MainWindow.cpp
// the settings window (page, header, account tree), MainCommands.cpp the commands.
#include "app/Notifier.h"
#include "engine/ServerTrust.h"
#include "engine/Settings.h"
#include "platform/Keyring.h"
#include "platform/PrefStore.h"
#include "platform/Process.h"
#include "platform/ToneOutput.h"
#include "platform/TrayIcon.h"
#include "ui/ResultDlg.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QLabel;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace platform {
class TNetworkWatch;
class TSleepWatch;
} // namespace platform

namespace app {

class TUpdateCheck;

/// The program's version as its build gives it.
struct TVersionInfo {
    int FileMajor = 0;   ///< first number of the file version
    int FileMinor = 0;   ///< second number of the file version
    QString FileVersion; ///< "5.0.0.0"
    QString LegalNotice; ///< "© 2026 Orvane"
};

/// The version of this program (computed once).
const TVersionInfo& VersionInfo();
/// Name of the user the program runs as; empty when the system does not tell.
QString CurrentUserName();
/// Whether the system is Windows 2000 (never, here).
constexpr bool IsWindows2000() {
    return false;
}
/// What two instances must share to exclude each other: the accounts file and the preferences.
QString InstanceScope();

/// Removes the window's title bar; its header band takes the place of one.
void StripCaption(QWidget& window);
/// Lets the window follow the mouse until the button is released (the system's move).
void DragMove(QWidget& window);

/// What the main window talks to; every part left empty is the real one.
struct TMainOptions {
    QStringList Arguments;    ///< command line, program first (the "NUC" switch)
    std::string AccountsFile; ///< DefaultAccountsFile() when empty
    QString ExecutablePath;   ///< for autorun and update settings; the running program's when empty
    std::unique_ptr<platform::ITrayIcon> TrayIcon;
    std::unique_ptr<platform::IToneOutput> ToneOutput;
    std::unique_ptr<platform::IPrefStore> PrefStore;
    /// Pinned and refused certificates (OpenCertificateStore() when empty).
    std::unique_ptr<platform::IPrefStore> CertificateStore;
    std::unique_ptr<platform::IProcessLauncher> Launcher;
    std::unique_ptr<pop3::TVopPOP> POP;
    /// The desktop keyring for passwords (the session's Secret Service when empty).
    std::unique_ptr<platform::IKeyring> Keyring;
    /// The status window, its account rows leading to the account dialog; returns its modal
    /// result.
    std::function<int(engine::TDrelvanEngine&, const ui::TEditAccountCommand&)> ShowStatusWindow;
    /// The account dialog on one record; true when confirmed.
    std::function<bool(QWidget*, engine::TAccount&)> EditAccount;
    /// The about box, modal.
    std::function<void(QWidget*)> ShowAbout;
    /// The update check of the start-up (in place of the web update check).
    std::function<void()> CheckForUpdate;
    /// Ends the process at once after an update took over.
    std::function<void()> EndProcess;
    /// The desktop has no notification area at start-up: the window is the only way in, so
    /// hiding it minimises it instead (until the tray icon reports a notification area).
    bool NoNotificationArea = false;
    /// Follow the machine's sleep and the network's state on the system bus (the real program
    /// does; tests of other things stay independent of the machine they run on).
    bool WatchSleepAndNetwork = false;
};

/// The main window: settings page, account tree, tray menu; owns the engine and the tray icon.
/// It is created hidden, its controls unbuilt until first needed (most starts never open it);
/// FormCreate then runs the start-up.
class TappDrelvan : public QWidget {
    Q_OBJECT
public:
    /// Builds the components and the tray menu; nothing is loaded yet, and the window's
    /// controls wait for EnsureWindow.
    explicit TappDrelvan(TMainOptions options = {});
    ~TappDrelvan() override;

    /// The start-up: accounts, timer, preferences, update check, first check. An error in one
    /// step is shown and the next steps still run.
    void FormCreate();
    /// Every show: preferences reloaded and shown, account tree rebuilt, taskbar button hidden.
    void FormShow();
    /// After FormCreate: opens the settings window when it is the only way in (no
    /// notification area) or when there is no account yet to watch.
    void ShowAtStartUp();

    /// Builds the window's controls the first time: the header, the page with the preferences
    /// last shown, the account tree filled. Showing the window and Tree() call it.
    void EnsureWindow();
    /// Rebuilds the account tree from the accounts, grouped by server (once the window is
    /// built: building fills it).
    void FillAccountTree();
    /// First node, in display order, whose account's server equals `Server` in any letter case.
    QTreeWidgetItem* FindServerNode(const std::string& Server) const;

    void ShowPrefs(); ///< the page (and its controls once built) from Settings and autorun
    void SavePrefs(); ///< the page into Settings, then into the preference store
    void LoadPrefs(); ///< preference store into Settings
    /// LoadPrefs; its first failure is shown, later ones only keep what could be read.
    void LoadPrefsReportingOnce();
    /// Runs `change` on the accounts and saves them; while a pass runs it is applied as soon
    /// as the pass has ended, and the tree is rebuilt then. Rebuilds it at once when `refillNow`.
    /// `applied` runs once the change is saved.
    void ChangeAccountsWhenFree(const std::function<void(engine::TAccounts&)>& change,
                                bool refillNow = true, const std::function<void()>& applied = {});

    void cmAdd();       ///< new account (server of the focused node prefilled), checked at once
    void cmEdit();      ///< edit the focused account
    /// The account dialog on account `index` over `parent`; the accounts are saved when it
    /// is confirmed, and true is returned then.
    bool EditAccountAt(QWidget* parent, std::size_t index);
    void cmDel();       ///< delete the focused account after asking
    /// Moves the passwords kept in the accounts file to the keyring, after asking: each is
    /// read back before the file copy goes, and any failure leaves the file as it was.
    void cmMovePasswords();
    void cmPrefs();     ///< show this window in front
    /// "Zkontrolovat schránky" and the tray's "Zkontrolovat schránku teď": cmCheck, and
    /// while the network is gone a word that the check waits for it.
    void CheckByHand();
    /// A later start of the program asked for it: the window the user works in comes to the
    /// front, the settings window when none is open.
    void ComeForward();
    void cmStatus();    ///< the status window between SuspendTray and ResumeTray
    void cmIcon();      ///< double click on the tray icon: status with accounts, else settings
    void cmAbout();     ///< the about box between SuspendTray and ResumeTray
    void cmRunClient(); ///< start the mail client, or warn
    void cmSend();      ///< new e-mail through "mailto:"
    void cmOpenEC();    ///< choose the mail client's program file
    void SpeedButton1Click(); ///< mail client from the system's default
    void cbxRunClick();       ///< autorun check box
    void rbRunClick();        ///< autorun radio buttons
    void bOKClick();          ///< hide, save the preferences, recompute the timer
    void cmExit();            ///< save the preferences and end
    void cmQuit();            ///< end

    /// Whether the program has a taskbar entry of its own (with no accounts at start-up, and
    /// while this window is shown).
    bool TaskbarButtonVisible() const { return FTaskbarButton; }

    /// Security choices, servers seen speaking TLS, trusted certificates.
    engine::TServerTrust& ServerTrust() { return *FTrust; }
    platform::IKeyring& Keyring() { return *FKeyring; }
    /// The engine with the accounts and the tray state.
    TNotifyingEngine& Engine() { return *FEngine; }
    /// The tray icon.
    platform::ITrayIcon& Tray() { return *FTrayIcon; }
    /// The tray menu.
    QMenu& TrayMenu() { return *FTrayMenu; }
    /// A window about to show is built first.
    void setVisible(bool visible) override;
    /// The account tree (the window built).
    QTreeWidget& Tree() {
        EnsureWindow();
        return *FTree;
    }
    /// The application's error report: the message in a box, and the program goes on.
    static void ShowError(const QString& text);

signals:
    /// The taskbar entry was shown or hidden.
    void taskbarButtonChanged(bool visible);
    /// The window was closed: the program ends.
    void closed();

protected:
    /// The window manager's close hides the window while a tray icon leads back to it; only
    /// "Ukončit" and "Konec" end the program.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    /// Escape hides the window as "Schovat" does; Enter on an account node opens it.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    // Checks after waking and when the network returns; none while it is gone.
    void WatchSleepAndNetwork();
    void BuildTrayMenu();
    QWidget* BuildHeader();
    QWidget* BuildPrefsPage();
    // The page's values and the autorun entries on the built page's controls.
    void PutPrefsOnPage();
    void SetTaskbarButton(bool visible);
    // Enables the commands that act on the focused account node.
    void UpdateAccountCommands();
    // Closes the window so that the program ends.
    void EndProgram();
    void TreeChecking(QTreeWidgetItem* item);
    int FocusedAccount(bool accountNodeOnly) const;
    QString ExecutablePath() const;
    void Guarded(const std::function<void()>& action);
    // Tells the user when a check or header load is running, which the account list must
    // not change under; true then.
    bool RefusedWhileBusy();
    bool EditAccountDialog(QWidget* parent, engine::TAccount& account, bool added = false);

    TMainOptions FOptions;
    std::unique_ptr<platform::ITrayIcon> FTrayIcon;
    std::unique_ptr<TbtBeeper> FBeeper;
    std::unique_ptr<QMenu> FTrayMenu;
    std::unique_ptr<TNotifyingEngine> FEngine;
    std::unique_ptr<platform::IPrefStore> FStore;
    std::unique_ptr<engine::TServerTrust> FTrust; // over FStore
    std::unique_ptr<platform::IKeyring> FKeyring;
    std::unique_ptr<platform::IProcessLauncher> FLauncher;
    std::unique_ptr<TUpdateCheck> FUpdate;
    std::unique_ptr<platform::TSleepWatch> FSleepWatch;
    std::unique_ptr<platform::TNetworkWatch> FNetworkWatch;
    bool FTaskbarButton = false;
    bool FSavedSinceLoad = false;
    bool FPageFilled = false;       // ShowPrefs has put the preferences on the page
    // What the page holds: its controls' state while the window is unbuilt.
    engine::TSettings FPage;
    bool FPrefsProblemShown = false; // a damaged preference file was reported
    bool FFilling = false;
    bool FEnding = false; // the close under way ends the program

    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* lVersion = nullptr;
    QLabel* lCopy = nullptr;
    QLabel* Image4 = nullptr;
    QWidget* Panel3 = nullptr;
    QTreeWidget* FTree = nullptr;
    QMenu* TreePopup = nullptr;
    QAction* pmEdit = nullptr;
    QAction* pmDel = nullptr;
    QLabel* lNoAccounts = nullptr;
    QPushButton* bEdit = nullptr;
    QPushButton* bDel = nullptr;
    QPushButton* bMovePasswords = nullptr; // shown while some password lives in the file
    QLineEdit* eClient = nullptr;
    QToolButton* sbOpenEC = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QCheckBox* cbxCheckAtStartup = nullptr;
    QCheckBox* cbxShowErrors = nullptr;
    QCheckBox* cbxShowDlg = nullptr;
    QCheckBox* cbxBalloon = nullptr;
    QCheckBox* cbxNoticeCountOnly = nullptr;
    QCheckBox* cbxCountRule = nullptr;
    QCheckBox* cbxShowDetails = nullptr;
    QCheckBox* cbxBlocked = nullptr;
    QCheckBox* cbxSound = nullptr;
    QCheckBox* cbxExpand = nullptr;
    QCheckBox* cbxRun = nullptr;
    QRadioButton* rbAll = nullptr;
    QRadioButton* rbThis = nullptr;
    QCheckBox* cbxAutoUpdate = nullptr;
};

} // namespace app
