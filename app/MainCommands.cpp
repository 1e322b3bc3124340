// The commands of the main window, its account tree and the tray menu.
#include "app/Main.h"

#include "app/MainInternals.h"
#include "app/ShellCommands.h"
#include "engine/Accounts.h"
#include "engine/Settings.h"
#include "platform/Dialogs.h"
#include "ui/AboutDlg.h"
#include "ui/ConfigDlg.h"
#include "ui/ResultDlg.h"

#include <QTimer>
#include <QTreeWidget>

#include <cstring>

namespace app {

using namespace engine;

namespace {

// The result of the status window that asks for the mail client, and the one after deleting.
constexpr int StatusMailClient = 1;
constexpr int StatusDeleted = 6;

// Shown when an account command comes while the engine talks to the servers.
const char* const BusyText = "Právě probíhá spojení se servery. Zkuste to prosím znovu za chvíli.";

// How often an account change that waits for a running pass tries again.
constexpr int kChangeRetryMs = 200;

// How often a fresh account is checked.
constexpr std::uint16_t DefaultIntervalMinutes = 10;

} // namespace

void TappDrelvan::cmRunClient() {
    if (!RunMailClient(*FLauncher, Settings.MailClient)) {
        platform::Dialogs().Message(nullptr, platform::MsgKind::Warning, MainWindowCaption,
                                    NoMailClientText(), platform::MsgButtons::Ok);
        return;
    }
    FEngine->SetTrayState(tsIdle, 0);
}

void TappDrelvan::cmSend() {
    SendMail(*FLauncher);
}

void TappDrelvan::bOKClick() {
    if (FOptions.NoNotificationArea)
        showMinimized();
    else
        hide();
    SetTaskbarButton(false);
    SavePrefs();
    FEngine->UpdateTimer();
}

void TappDrelvan::cmExit() {
    SavePrefs();
    EndProgram();
}

void TappDrelvan::cmQuit() {
    EndProgram();
}

void TappDrelvan::ChangeAccountsWhenFree(const std::function<void(TAccounts&)>& change,
                                         bool refillNow, const std::function<void()>& applied) {
    bool changed = false;
    try {
        changed = FEngine->ChangeAccounts(change);
    } catch (...) {
        if (refillNow) FillAccountTree(); // the change stays in memory; the tree shows it
        throw;
    }
    if (changed) {
        if (refillNow) FillAccountTree();
        if (applied) applied();
        return;
    }
    // A pass began while the user was choosing (it lets events through): the change waits for
    // its end instead of being lost.
    QTimer::singleShot(kChangeRetryMs, this, [this, change, applied] {
        Guarded([&] { ChangeAccountsWhenFree(change, true, applied); });
    });
}

bool TappDrelvan::RefusedWhileBusy() {
    if (!FEngine->IsBusy()) return false;
    platform::Dialogs().Message(nullptr, platform::MsgKind::Information, MainWindowCaption,
                                QString::fromUtf8(BusyText), platform::MsgButtons::Ok);
    return true;
}

void TappDrelvan::cmAdd() {
    if (RefusedWhileBusy()) return;
    TAccount account;
    std::memset(&account, 0, sizeof account);
    account.Port = engine::DefaultPop3Port;
    // A new account is watched from the start; 0 minutes stays possible ("jen ručně").
    account.Active = 1;
    account.Interval = DefaultIntervalMinutes;
    const int focused = FocusedAccount(false);
    if (focused >= 0)
        std::memcpy(account.Server, FEngine->FAccounts[focused].Server, sizeof account.Server);
    if (!EditAccountDialog(this, account)) return;
    const bool active = account.Active != 0;
    ChangeAccountsWhenFree([account](TAccounts& accounts) { accounts.push_back(account); }, true,
                           [this, active] {
                               // Watched at once: the timer runs for it, and a first check
                               // tells whether it works (waiting while a window holds the tray).
                               FEngine->UpdateTimer();
                               if (active) FEngine->cmCheck();
                           });
}

bool TappDrelvan::EditAccountDialog(QWidget* parent, TAccount& account) {
    return FOptions.EditAccount ? FOptions.EditAccount(parent, account)
                                : ui::EditAccount(parent, account, FTrust.get());
}

void TappDrelvan::cmEdit() {
    const int index = FocusedAccount(true);
    if (index < 0) return;
    EditAccountAt(this, static_cast<std::size_t>(index));
}

bool TappDrelvan::EditAccountAt(QWidget* parent, std::size_t index) {
    if (index >= FEngine->FAccounts.size() || RefusedWhileBusy()) return false;
    TAccount account = FEngine->FAccounts[index];
    if (!EditAccountDialog(parent, account)) return false;
    // Only what the dialog edits: a check that ran while it was open keeps its results.
    ChangeAccountsWhenFree(
        [index, account](TAccounts& accounts) {
            if (index < accounts.size()) CopyEditedFields(account, accounts[index]);
        },
        true, [this] { FEngine->UpdateTimer(); }); // a changed interval or "Kontrolovat" counts now
    return true;
}

void TappDrelvan::cmDel() {
    const int index = FocusedAccount(true);
    if (index < 0 || RefusedWhileBusy()) return;
    if (!platform::AskYesNoDefaultNo(nullptr, QStringLiteral("Smazat tuto položku?"),
                                     QStringLiteral("Confirmation")))
        return;
    try {
        FEngine->DeleteAccount(static_cast<std::size_t>(index));
    } catch (...) {
        FillAccountTree();
        throw;
    }
    FillAccountTree();
}

void TappDrelvan::cmPrefs() {
    FillAccountTree();
    show(); // runs FormShow when the window was hidden; a shown one keeps the user's edits
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    SetTaskbarButton(true);
}

void TappDrelvan::cmStatus() {
    // Its header load would be refused inside the running pass and show half a result.
    if (RefusedWhileBusy()) return;
    const TTraySuspension suspension(*FEngine);
    const ui::TEditAccountCommand edit = [this](QWidget* parent, std::size_t index) {
        return EditAccountAt(parent, index);
    };
    const int result = FOptions.ShowStatusWindow ? FOptions.ShowStatusWindow(*FEngine, edit)
                                                 : ui::ShowStatusWindow(*FEngine, edit);
    if (result == StatusMailClient || result == StatusDeleted) FEngine->SetTrayState(tsIdle, 0);
    if (result == StatusMailClient) cmRunClient();
}

void TappDrelvan::cmIcon() {
    if (!FEngine->FAccounts.empty())
        cmStatus();
    else
        cmPrefs();
}

void TappDrelvan::cmAbout() {
    const TTraySuspension suspension(*FEngine);
    if (FOptions.ShowAbout)
        FOptions.ShowAbout(this);
    else
        ui::ShowAboutBox(this, VersionInfo().FileVersion, VersionInfo().LegalNotice);
}

} // namespace app
