#pragma once
// The user's preferences in the preference store.
#include "engine/Settings.h"
#include "platform/PrefStore.h"

#include <QString>

#include <memory>

namespace engine {

/// The user's preference file: Orvane/Drelvan/5.x.conf in the user's config folder.
QString PrefStoreFileName();

/// Opens the user's preference store (at PrefStoreFileName()), kept readable by the user only.
std::unique_ptr<platform::IPrefStore> OpenPrefStore();

/// Reads section "Main" into S: each stored name equal to a preference's name in any letter case
/// sets that field when its value reads as the preference's type; everything else is left as it
/// was. A store without section "Main" is a new profile: CheckAtStartup is set and exact news
/// chosen; a "Main" without "ReportCountChanges" was written before that choice existed and
/// keeps the count rule (ReportCountChanges set). When the store is damaged it throws EPrefStoreError after reading what it could.
void ReadPrefs(const platform::IPrefStore& Store, TSettings& S);

/// Writes the preferences of S to section "Main", MailClient first, NoticeCountOnly last, and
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

} // namespace engine
