#pragma once
// The user's preferences in the preference store, the autorun choice, and the two tray commands
// that start the mail client or a new e-mail.
#include "app/Settings.h"
#include "platform/PrefStore.h"
#include "platform/Process.h"

#include <QString>

#include <memory>

namespace app {

/// The user's preference file: Orvane/Drelvan/5.x.conf in the user's config folder.
QString PrefStoreFileName();

/// Opens the user's preference store (at PrefStoreFileName()).
std::unique_ptr<platform::IPrefStore> OpenPrefStore();

/// Reads section "Main" into S: each stored name equal to a preference's name in any letter case
/// sets that field when its value reads as the preference's type; everything else is left as it
/// was. When the store is damaged it throws EPrefStoreError after reading what it could.
void ReadPrefs(const platform::IPrefStore& Store, TSettings& S);

/// Writes the ten preferences of S to section "Main", MailClient first, AutoCheckUpdate last, and
/// flushes the store (EPrefStoreError when it cannot be written). RunPars is not stored.
void WritePrefs(platform::IPrefStore& Store, const TSettings& S);

/// Sort state of the status window's tree.
struct TStatusViewSort {
    int SortColumn = -1;     ///< -1: no sort column
    bool Descending = false; ///< sort direction
};

/// Reads section "StatusView" ("SortColumn"; "SortDirection" 0 ascending, 1 descending) into
/// Sort; a name not stored, or a value that is not a column or a direction, leaves its field.
void LoadStatusView(const platform::IPrefStore& Store, TStatusViewSort& Sort);

/// Writes Sort to section "StatusView" and flushes the store.
void SaveStatusView(platform::IPrefStore& Store, const TStatusViewSort& Sort);

/// The mail client's edit text as it is stored: blanks and control characters removed at both ends.
QString TrimmedMailClient(const QString& Text);

/// Name of the autorun entries: the main window's caption.
QString AutorunName();

/// Makes exactly the chosen autorun entries exist for the executable Path: every user's when
/// AllUsers, the current user's when ThisUser; the other one is removed (both false: both removed).
void WriteAutorunChoice(bool AllUsers, bool ThisUser, const QString& Path);

/// Warning shown when the mail client cannot be started.
QString NoMailClientText();

/// Starts the mail client's command line (the stored preference); false when it cannot be
/// started, and the caller then warns with NoMailClientText().
bool RunMailClient(platform::IProcessLauncher& Launcher, const QString& MailClient);

/// Asks the desktop to open "mailto:" so that the mail program starts a new e-mail; the outcome
/// is not examined.
void SendMail(platform::IProcessLauncher& Launcher);

} // namespace app
