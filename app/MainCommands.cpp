// The commands of the main window, its account tree and the tray menu.
#include "app/Main.h"

#include "app/MainInternals.h"
#include "app/ShellCommands.h"
#include "engine/Accounts.h"
#include "engine/Passwords.h"
#include "engine/Settings.h"
#include "platform/Dialogs.h"
#include "ui/AboutDlg.h"
#include "ui/ConfigDlg.h"
#include "ui/ResultDlg.h"

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>

namespace app {

using namespace engine;

namespace {

// The result of the status window that asks for the mail client, and the one after deleting.
constexpr int StatusMailClient = 1;
constexpr int StatusDeleted = 6;

// Shown when an account command comes while the engine talks to the servers.
const char* const BusyText = "Právě probíhá spojení se servery. Zkuste to prosím znovu za chvíli.";

// Shown when a check asked for by hand waits for the network.
const char* const OfflineText = "Počítač není připojen k síti. Drelvan schránky zkontroluje, "
                                "jakmile se připojení obnoví.";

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
    if (!EditAccountDialog(this, account, true)) return;
    const bool active = account.Active != 0;
    ChangeAccountsWhenFree([account](TAccounts& accounts) { accounts.push_back(account); }, true,
                           [this, active] {
                               // Watched at once: the timer runs for it, and a first check
                               // tells whether it works (waiting while a window holds the tray).
                               FEngine->UpdateTimer();
                               if (active) FEngine->cmCheck();
                           });
}

bool TappDrelvan::EditAccountDialog(QWidget* parent, TAccount& account, bool added) {
    const TMailboxNews* news = FEngine->NewsOf(account);
    return FOptions.EditAccount ? FOptions.EditAccount(parent, account)
                                : ui::EditAccount(parent, account, FTrust.get(), FKeyring.get(),
                                                  news && news->NoUidl, added);
}

void TappDrelvan::cmEdit() {
    const int index = FocusedAccount(true);
    if (index < 0) return;
    EditAccountAt(this, static_cast<std::size_t>(index));
}

bool TappDrelvan::EditAccountAt(QWidget* parent, std::size_t index) {
    if (index >= FEngine->FAccounts.size() || RefusedWhileBusy()) return false;
    const TAccount before = FEngine->FAccounts[index];
    TAccount account = before;
    if (!EditAccountDialog(parent, account)) return false;
    // Only what the dialog edits: a check that ran while it was open keeps its results.
    ChangeAccountsWhenFree(
        [index, account](TAccounts& accounts) {
            if (index < accounts.size()) CopyEditedFields(account, accounts[index]);
        },
        true, [this, before] {
            FEngine->UpdateTimer(); // a changed interval or "Kontrolovat" counts now
            // A new server, port or user: the dialog stored the password under the new one.
            if (const QString problem = ForgetKeyringPassword(*FKeyring, before, FEngine->FAccounts);
                !problem.isEmpty())
                platform::Dialogs().Message(nullptr, platform::MsgKind::Warning, MainWindowCaption, problem,
                                            platform::MsgButtons::Ok);
        });
    return true;
}

void TappDrelvan::cmDel() {
    const int index = FocusedAccount(true);
    if (index < 0 || RefusedWhileBusy()) return;
    if (!platform::AskYesNoDefaultNo(nullptr, QStringLiteral("Smazat tuto položku?"),
                                     QStringLiteral("Confirmation")))
        return;
    QString keyringProblem;
    try {
        FEngine->DeleteAccount(static_cast<std::size_t>(index), &keyringProblem);
    } catch (...) {
        FillAccountTree();
        throw;
    }
    FillAccountTree();
    if (!keyringProblem.isEmpty())
        platform::Dialogs().Message(nullptr, platform::MsgKind::Warning, MainWindowCaption, keyringProblem,
                                    platform::MsgButtons::Ok);
}

void TappDrelvan::cmMovePasswords() {
    if (RefusedWhileBusy()) return;
    const auto inFile = std::count_if(FEngine->FAccounts.begin(), FEngine->FAccounts.end(),
                                      [](const TAccount& a) { return !PasswordInKeyring(a); });
    if (inFile == 0) return;
    if (!platform::AskYesNo(nullptr, QStringLiteral("Přesunout hesla ze souboru Drelvanu do klíčenky (účtů: %1)?\n\n"
                                                    "Každé heslo se do klíčenky uloží, přečte zpět a porovná; "
                                                    "teprve potom se ze souboru smaže.")
                                         .arg(inFile)))
        return;
    // The keyring answers before anything else runs: no pass can change the accounts meanwhile.
    TAccounts moved = FEngine->FAccounts;
    const TPasswordMove move = MovePasswordsToKeyring(*FKeyring, moved);
    if (!move.FailedFor.isEmpty()) {
        platform::Dialogs().Message(nullptr, platform::MsgKind::Warning, MainWindowCaption,
                                    QStringLiteral("Heslo účtu %1 nelze uložit do klíčenky. %2\n\nVšechna hesla "
                                                   "zůstala v souboru Drelvanu.")
                                        .arg(move.FailedFor, move.Problem),
                                    platform::MsgButtons::Ok);
        return;
    }
    ChangeAccountsWhenFree(
        [moved](TAccounts& accounts) {
            for (std::size_t i = 0; i < accounts.size() && i < moved.size(); ++i)
                if (PasswordInKeyring(moved[i])) std::memset(accounts[i].Password, 0, sizeof accounts[i].Password);
        },
        true, [this, move] {
            platform::Dialogs().Message(nullptr, platform::MsgKind::Information, MainWindowCaption,
                                        QStringLiteral("Hesla jsou nyní v klíčence (účtů: %1).").arg(move.Moved),
                                        platform::MsgButtons::Ok);
        });
}

void TappDrelvan::cmPrefs() {
    FillAccountTree();
    show(); // runs FormShow when the window was hidden; a shown one keeps the user's edits
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    SetTaskbarButton(true);
}

void TappDrelvan::CheckByHand() {
    FEngine->cmCheck();
    // Held back until the network returns: without a word nothing would seem to happen.
    if (!FEngine->IsOnline())
        platform::Dialogs().Message(nullptr, platform::MsgKind::Information, MainWindowCaption,
                                    QString::fromUtf8(OfflineText), platform::MsgButtons::Ok);
}

void TappDrelvan::ComeForward() {
    // A modal window (the status window, the account dialog, a question) holds the program:
    // it is what the user was doing, so it comes forward instead of a window it blocks.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal->isMinimized()) modal->showNormal();
        modal->raise();
        modal->activateWindow();
        return;
    }
    Guarded([this] { cmPrefs(); });
}

void TappDrelvan::cmStatus() {
    // Its header load would be refused inside the running pass and show half a result.
    if (RefusedWhileBusy()) return;
    const TTraySuspension suspension(*FEngine);
    // Looking at the status is seeing the news: it is not announced or counted as new again.
    FEngine->MarkNewsSeen();
    if (FEngine->FTrayState == tsNewMail) FEngine->SetTrayState(tsIdle, 0);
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
