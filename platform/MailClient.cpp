#include "platform/MailClient.h"

#include "platform/DesktopEntry.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <optional>

namespace platform {

namespace {

// No file name is longer than PATH_MAX, no single name longer than NAME_MAX: longer texts are
// cut back without asking the file system.
constexpr qsizetype PathMax = 4096;
constexpr qsizetype NameMax = 255;

QStringList OtherLocations(QStandardPaths::StandardLocation type) {
    QStringList dirs = QStandardPaths::standardLocations(type);
    dirs.removeAll(QStandardPaths::writableLocation(type));
    return dirs;
}

bool NamesExistingFile(QStringView text, const QStringList& searchPath) {
    if (text.contains(u'/')) return text.size() <= PathMax && QFileInfo(text.toString()).isFile();
    // An empty search path would make findExecutable use this process's PATH instead.
    if (text.size() > NameMax || searchPath.isEmpty()) return false;
    return !QStandardPaths::findExecutable(text.toString(), searchPath).isEmpty();
}

// The file of a desktop file ID below an applications folder: "kde-mail.desktop" may also be
// kde/mail.desktop.
QString ResolveDesktopId(const QString& folder, const QString& id, int depth = 0) {
    const QString direct = folder + u'/' + id;
    if (QFileInfo(direct).isFile()) return direct;
    if (depth >= 8) return {}; // deeper nesting is not something installers do
    for (qsizetype dash = id.indexOf(u'-'); dash > 0; dash = id.indexOf(u'-', dash + 1)) {
        const QString part = id.first(dash);
        if (part == u"." || part == u"..") continue;
        const QString sub = folder + u'/' + part;
        if (QFileInfo(sub).isDir())
            if (QString found = ResolveDesktopId(sub, id.sliced(dash + 1), depth + 1); !found.isEmpty())
                return found;
    }
    return {};
}

struct TClientEntry {
    QString Name;
    QString Exec;
};

// The installed, not hidden desktop entry of a desktop file ID; the first folder that has the
// file decides, so that a user's hidden copy removes the system's one.
std::optional<TClientEntry> InstalledEntry(const QString& id, const TDesktopPaths& paths) {
    if (id.isEmpty() || id.contains(u'/') || !id.endsWith(u".desktop")) return std::nullopt;
    QStringList folders{paths.DataHome};
    folders += paths.DataDirs;
    for (const QString& dataDir : folders) {
        if (dataDir.isEmpty()) continue;
        const QString file = ResolveDesktopId(dataDir + QStringLiteral("/applications"), id);
        if (file.isEmpty()) continue;
        const auto entry = ReadKeyFileGroup(file, QStringLiteral("Desktop Entry"));
        if (!entry || IsTrueValue(entry->value(QStringLiteral("Hidden")))) return std::nullopt;
        return TClientEntry{entry->value(QStringLiteral("Name")), entry->value(QStringLiteral("Exec"))};
    }
    return std::nullopt;
}

// mimeapps.list files of some folders, in the order of precedence, desktop-specific ones first.
QStringList MimeAppsLists(const QStringList& folders, const QStringList& desktops) {
    QStringList lists;
    for (const QString& folder : folders) {
        if (folder.isEmpty()) continue;
        for (const QString& desktop : desktops) lists << folder + u'/' + desktop + QStringLiteral("-mimeapps.list");
        lists << folder + QStringLiteral("/mimeapps.list");
    }
    return lists;
}

// The first installed default for a media type in these lists.
std::optional<TClientEntry> DefaultEntry(const QStringList& lists, const QString& type,
                                         const TDesktopPaths& paths) {
    for (const QString& list : lists) {
        const auto defaults = ReadKeyFileGroup(list, QStringLiteral("Default Applications"));
        if (!defaults) continue;
        for (const QString& id : defaults->value(type).split(u';', Qt::SkipEmptyParts))
            if (auto entry = InstalledEntry(id.trimmed(), paths)) return entry;
    }
    return std::nullopt;
}

QStringList WithApplications(const QStringList& dataDirs) {
    QStringList out;
    for (const QString& dir : dataDirs)
        if (!dir.isEmpty()) out << dir + QStringLiteral("/applications");
    return out;
}

// The command of a desktop entry's Exec: field codes removed, the program checked by
// CleanCommandLine. Unlike a plain program path, the Exec of a wrapper such as
// "env VAR=x /snap/bin/mailer" or "flatpak run org.mailer" means nothing without its
// arguments, so they stay when the program found is the first argument.
QString ClientCommand(const QString& exec, const TDesktopPaths& paths) {
    const auto split = SplitExec(exec);
    if (!split) return {};
    const QStringList command = RemoveFieldCodes(*split);
    if (command.isEmpty()) return {};
    const QString joined = JoinCommandLine(command);
    const QString program = CleanCommandLine(joined, paths);
    return command.size() > 1 && program == command.front() ? joined : program;
}

} // namespace

TDesktopPaths TDesktopPaths::FromProcess() {
    TDesktopPaths paths;
    paths.ConfigHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    paths.ConfigDirs = OtherLocations(QStandardPaths::GenericConfigLocation);
    paths.DataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    paths.DataDirs = OtherLocations(QStandardPaths::GenericDataLocation);
    for (const QString& desktop : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts))
        paths.Desktops << desktop.toLower();
    // Empty PATH entries would mean the current folder; a mail client is not looked up there.
    paths.SearchPath = qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts);
    paths.Environment = QProcess::systemEnvironment();
    return paths;
}

void GetDefaultClient(const QString& Kind, QString& DisplayName, QString& Command, const TDesktopPaths& Paths) {
    DisplayName.clear();
    Command.clear();
    if (Kind.compare(u"Mail", Qt::CaseInsensitive) != 0) return;
    const QString type = QStringLiteral("x-scheme-handler/mailto");

    // The system's default first; the user's own default then takes over what it has.
    const auto system = DefaultEntry(
        MimeAppsLists(Paths.ConfigDirs, Paths.Desktops) + MimeAppsLists(WithApplications(Paths.DataDirs), Paths.Desktops),
        type, Paths);
    if (system) {
        DisplayName = system->Name;
        Command = ClientCommand(system->Exec, Paths);
    }
    const auto user = DefaultEntry(
        MimeAppsLists({Paths.ConfigHome}, Paths.Desktops) +
            MimeAppsLists(WithApplications({Paths.DataHome}), Paths.Desktops),
        type, Paths);
    if (user) {
        if (!user->Name.isEmpty()) DisplayName = user->Name;
        if (!user->Exec.isEmpty()) Command = ClientCommand(user->Exec, Paths);
    }
}

QString CleanCommandLine(const QString& Text, const TDesktopPaths& Paths) {
    const QString text = ExpandEnvVars(Text, true, Paths.Environment);
    // Cut back through a view: each step removes the last character and then a pair of
    // enclosing quotes, exactly as Dequote would, without copying the text each time.
    qsizetype begin = 0, end = text.size();
    const auto dequote = [&] {
        if (end - begin > 1 && text[begin] == u'"' && text[end - 1] == u'"') {
            ++begin;
            --end;
        }
    };
    dequote();
    while (end > begin && !NamesExistingFile(QStringView(text).sliced(begin, end - begin), Paths.SearchPath)) {
        --end;
        dequote();
    }
    return text.sliced(begin, end - begin);
}

QString ExpandEnvVars(const QString& Text, bool BackslashForm, const QStringList& Environment) {
    QString text = Text;
    for (const QString& entry : Environment) {
        if (entry.isEmpty()) break;
        const qsizetype eq = entry.indexOf(u'=');
        if (eq < 0) continue;
        const QString name = entry.first(eq).trimmed();
        if (name.isEmpty()) continue;
        const QString value = entry.sliced(eq + 1);
        const QString upper = UpperCaseAscii(text);
        const QString percent = UpperCaseAscii(u'%' + name + u'%');
        if (const qsizetype at = upper.indexOf(percent); at >= 0) {
            text.replace(at, percent.size(), value);
        } else if (BackslashForm) {
            const QString backslash = UpperCaseAscii(u'\\' + name);
            if (const qsizetype at = upper.indexOf(backslash); at >= 0) text.replace(at, backslash.size(), value);
        }
    }
    return text;
}

QString Dequote(const QString& Text, QChar Quote) {
    if (Text.size() > 1 && Text.front() == Quote && Text.back() == Quote) return Text.sliced(1, Text.size() - 2);
    return Text;
}

QString JoinCommandLine(const QStringList& Arguments) {
    QStringList parts;
    for (const QString& arg : Arguments) {
        const bool quote = arg.contains(u'"') || std::any_of(arg.begin(), arg.end(), [](QChar c) { return c.isSpace(); });
        if (!quote) {
            parts << arg;
            continue;
        }
        QString quoted = arg;
        quoted.replace(u'"', QStringLiteral("\"\"\"")); // three quotes stand for one inside a quoted argument
        parts << u'"' + quoted + u'"';
    }
    return parts.join(u' ');
}

} // namespace platform
