/*
 * Stands in for the desktop keyring with a plain vector that a test can fill and inspect directly.
 * Read, Write and Remove first log themselves in Calls and then look at Status, so calls that were
 * refused are logged too. Only with Status at Ok do they reach Entries.
 */
#pragma once
// Test double of the desktop keyring: entries in memory, a state the test sets.
#include "platform/Keyring.h"

#include <QStringList>

#include <utility>
#include <vector>

namespace platform {

/// Keeps entries in memory. Status other than Ok makes every call answer it, touching nothing;
/// FailWrites makes writes fail; Calls records "Read user@server:port" etc.
class TKeyringDouble final : public IKeyring {
public:
    std::vector<std::pair<TKeyringEntry, QString>> Entries;
    TKeyringStatus Status = TKeyringStatus::Ok;
    bool FailWrites = false;
    QStringList Calls;

    // Not logged, so a test can look without disturbing Calls. The pointer leads into Entries and
    // may dangle after a Write that adds or a Remove. Null means no such entry; an empty password
    // gives a non-null pointer.
    const QString* Find(const TKeyringEntry& entry) const {
        for (const auto& [e, password] : Entries)
            if (e == entry) return &password;
        return nullptr;
    }
    // Leaves no trace in Calls, unlike the other three operations.
    TKeyringResult State() override { return {Status, {}, {}}; }
    TKeyringResult Read(const TKeyringEntry& entry) override {
        Calls << QStringLiteral("Read ") + Name(entry);
        if (Status != TKeyringStatus::Ok) return {Status, {}, {}};
        const QString* found = Find(entry);
        return found ? TKeyringResult{TKeyringStatus::Ok, *found, {}} : TKeyringResult{TKeyringStatus::NotFound, {}, {}};
    }
    TKeyringResult Write(const TKeyringEntry& entry, const QString& password) override {
        Calls << QStringLiteral("Write ") + Name(entry);
        if (Status != TKeyringStatus::Ok) return {Status, {}, {}};
        // Tested after Status, so a status such as Locked wins over FailWrites. Stored entries
        // stay as they were.
        if (FailWrites) return {TKeyringStatus::Failed, {}, QStringLiteral("write refused")};
        for (auto& [e, stored] : Entries)
            if (e == entry) {
                stored = password;
                return {TKeyringStatus::Ok, {}, {}};
            }
        // Reached only when no entry matched, so writing never creates a duplicate.
        Entries.emplace_back(entry, password);
        return {TKeyringStatus::Ok, {}, {}};
    }
    TKeyringResult Remove(const TKeyringEntry& entry) override {
        Calls << QStringLiteral("Remove ") + Name(entry);
        if (Status != TKeyringStatus::Ok) return {Status, {}, {}};
        const auto before = Entries.size();
        // Removes all matches, as a test may have put duplicates in directly. The size tells the
        // outcome: 3 before and 2 after is Ok, 3 and 3 is NotFound.
        std::erase_if(Entries, [&](const auto& e) { return e.first == entry; });
        return {before == Entries.size() ? TKeyringStatus::NotFound : TKeyringStatus::Ok, {}, {}};
    }

private:
    static QString Name(const TKeyringEntry& e) { return QStringLiteral("%1@%2:%3").arg(e.User, e.Server).arg(e.Port); }
};

} // namespace platform
