/*
 * Moves the user's preferences and the status tree's sort state between plain structs and a
 * preference store. Reading goes through the names the store really holds, matches them in any
 * letter case and converts the values with helpers that give nothing when a value does not fit, so
 * the field keeps what it had. Writing uses fixed names and ends with a flush. ReadPrefs and
 * WritePrefs share one table of Boolean fields, so a preference added there is both read and
 * written.
 */
#include "engine/Prefs.h"

#include <QStandardPaths>

#include <algorithm>
#include <climits>
#include <optional>

namespace engine {

namespace {

const QString MainSection = QStringLiteral("Main");
const QString StatusViewSection = QStringLiteral("StatusView");
const QString MailClientName = QStringLiteral("MailClient");
const QString SortColumnName = QStringLiteral("SortColumn");
const QString SortDirectionName = QStringLiteral("SortDirection");
// Needed by name only for the test whether "Main" is older than this choice; the value itself goes
// through BoolPrefs.
const QString ReportCountChangesName = QStringLiteral("ReportCountChanges");

struct TBoolPref {
    const char16_t* Name;
    bool TSettings::*Field;
};

// The Boolean preferences in the order they are written, after "MailClient".
constexpr TBoolPref BoolPrefs[] = {
    {u"CheckAtStartup", &TSettings::CheckAtStartup}, {u"ShowDlg", &TSettings::ShowDlg},
    {u"ShowErrors", &TSettings::ShowErrors},         {u"ShowDetails", &TSettings::ShowDetails},
    {u"ShowBlocked", &TSettings::ShowBlocked},       {u"UseSound", &TSettings::UseSound},
    {u"ExpandTree", &TSettings::ExpandTree},         {u"ShowBalloons", &TSettings::ShowBalloons},
    {u"AutoCheckUpdate", &TSettings::AutoCheckUpdate},
    {u"ReportCountChanges", &TSettings::ReportCountChanges}, {u"NoticeCountOnly", &TSettings::NoticeCountOnly},
};

std::optional<qlonglong> ToInteger(const QVariant& value) {
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    return ok ? std::optional(n) : std::nullopt;
}

// An INI file gives text ("true", "0"); other stores may give booleans or numbers.
std::optional<bool> ToBool(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.compare(u"true", Qt::CaseInsensitive) == 0) return true;
        if (text.compare(u"false", Qt::CaseInsensitive) == 0) return false;
    }
    // Numbers and numeric text end here: "0" is false, "2" is true, while "yes" gives nothing.
    if (const auto n = ToInteger(value)) return *n != 0;
    return std::nullopt;
}

std::optional<QString> ToText(const QVariant& value) {
    // An unquoted comma in a hand-edited INI value makes QSettings read a list.
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u", ");
    if (value.isValid() && value.canConvert<QString>()) return value.toString();
    return std::nullopt;
}

} // namespace

// The generic config location carries no application folder, so the path names its own.
QString PrefStoreFileName() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Orvane/Drelvan/5.x.conf");
}

std::unique_ptr<platform::IPrefStore> OpenPrefStore() {
    // It holds the security choices and the servers seen speaking TLS: the user's alone.
    return std::make_unique<platform::TSettingsPrefStore>(PrefStoreFileName(), true);
}

void ReadPrefs(const platform::IPrefStore& Store, TSettings& S) {
    const QStringList names = Store.Names(MainSection);
    if (names.isEmpty()) {
        // A new profile: every mailbox is checked at start-up, and only arrivals are news.
        S.CheckAtStartup = true;
        S.ReportCountChanges = false;
    } else if (!std::any_of(names.begin(), names.end(), [](const QString& name) {
                   return name.compare(ReportCountChangesName, Qt::CaseInsensitive) == 0;
               })) {
        // Written before the choice existed: the user keeps the rule the program had then.
        S.ReportCountChanges = true;
    }
    // The stored spelling is what Store.Read is asked for, whatever its letter case. Of two names
    // that differ only in case, the later one with a readable value wins.
    for (const QString& stored : names) {
        if (stored.compare(MailClientName, Qt::CaseInsensitive) == 0) {
            if (const auto text = ToText(Store.Read(MainSection, stored))) S.MailClient = *text;
            continue;
        }
        for (const TBoolPref& pref : BoolPrefs) {
            if (stored.compare(QStringView(pref.Name), Qt::CaseInsensitive) != 0) continue;
            if (const auto on = ToBool(Store.Read(MainSection, stored))) S.*pref.Field = *on;
            break;
        }
    }
    // Asked only after the loop, so S already holds what was readable when the exception leaves.
    if (const QString problem = Store.ReadProblem(); !problem.isEmpty())
        throw platform::EPrefStoreError(problem.toStdString());
}

void WritePrefs(platform::IPrefStore& Store, const TSettings& S) {
    Store.Write(MainSection, MailClientName, S.MailClient);
    for (const TBoolPref& pref : BoolPrefs) Store.Write(MainSection, QString::fromUtf16(pref.Name), S.*pref.Field);
    Store.Flush();
}

void LoadStatusView(const platform::IPrefStore& Store, TStatusViewSort& Sort) {
    for (const QString& stored : Store.Names(StatusViewSection)) {
        const auto n = ToInteger(Store.Read(StatusViewSection, stored));
        if (!n) continue;
        // The range is checked before the narrowing to int: 2147483648 is ignored and the column
        // stays as it was.
        if (stored.compare(SortColumnName, Qt::CaseInsensitive) == 0 && *n >= -1 && *n <= INT_MAX)
            Sort.SortColumn = int(*n);
        else if (stored.compare(SortDirectionName, Qt::CaseInsensitive) == 0 && (*n == 0 || *n == 1))
            Sort.Descending = *n == 1;
    }
}

void SaveStatusView(platform::IPrefStore& Store, const TStatusViewSort& Sort) {
    Store.Write(StatusViewSection, SortColumnName, Sort.SortColumn);
    // Stored as a number because LoadStatusView takes integers only, and the text "true" would not
    // convert.
    Store.Write(StatusViewSection, SortDirectionName, Sort.Descending ? 1 : 0);
    Store.Flush();
}

QString TrimmedMailClient(const QString& Text) {
    // The category test adds U+007F to U+009F to the blanks and controls up to 32; a no-break
    // space stays.
    const auto removed = [](QChar c) { return c.unicode() <= 32 || c.category() == QChar::Other_Control; };
    qsizetype begin = 0, end = Text.size();
    while (begin < end && removed(Text[begin])) ++begin;
    while (end > begin && removed(Text[end - 1])) --end;
    // When the whole text is removable, begin has reached end and the result is empty.
    return Text.sliced(begin, end - begin);
}

} // namespace engine
