#pragma once
// Test double of the preference store: values in memory, writes recorded in order.
#include "platform/PrefStore.h"

#include <utility>
#include <vector>

namespace platform {

/// Keeps values per section in the order they were first stored and records each write as
/// "Section/Name"; Flush can be made to fail.
class TPrefStoreDouble final : public IPrefStore {
public:
    std::vector<std::pair<QString, std::vector<std::pair<QString, QVariant>>>> Sections;
    std::vector<QString> Writes; ///< "Section/Name" of every write, oldest first
    int Flushes = 0;
    bool FailFlush = false;  ///< Flush throws EPrefStoreError
    QString Problem;         ///< what ReadProblem answers

    /// Stores a value under exactly Name without recording a write (to set up a test).
    void Put(const QString& Section, const QString& Name, const QVariant& Value) { Slot(Section, Name, false) = Value; }

    QStringList Names(const QString& Section) const override {
        QStringList names;
        for (const auto& [section, values] : Sections)
            if (section == Section)
                for (const auto& value : values) names << value.first;
        return names;
    }
    QVariant Read(const QString& Section, const QString& Name) const override {
        for (const auto& [section, values] : Sections)
            if (section == Section)
                for (const auto& [name, value] : values)
                    if (name == Name) return value;
        return {};
    }
    void Write(const QString& Section, const QString& Name, const QVariant& Value) override {
        Writes.push_back(Section + u'/' + Name);
        Slot(Section, Name, true) = Value;
    }
    void Flush() override {
        ++Flushes;
        if (FailFlush) throw EPrefStoreError("the store cannot be written");
    }
    QString ReadProblem() const override { return Problem; }

private:
    QVariant& Slot(const QString& Section, const QString& Name, bool anyCase) {
        for (auto& [section, values] : Sections) {
            if (section != Section) continue;
            for (auto& [name, value] : values)
                if (name.compare(Name, anyCase ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0) {
                    name = Name;
                    return value;
                }
            return values.emplace_back(Name, QVariant()).second;
        }
        return Sections.emplace_back(Section, std::vector<std::pair<QString, QVariant>>{})
            .second.emplace_back(Name, QVariant())
            .second;
    }
};

} // namespace platform
