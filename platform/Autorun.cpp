/*
 * Switches the program's start with the desktop session on or off by writing, deleting and
 * checking one desktop entry file. SetAutorun and IsAutorun both locate it through EntryFile,
 * where an empty path means there is nothing to do. The folder overrides are the only shared state
 * and last for the whole process.
 */
#include "platform/Autorun.h"

#include "platform/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform {

namespace {

// Returned by reference so that SetAutorunFolder can assign to it. An empty string means no
// override.
QString& FolderOverride(TAutorunRoot Root) {
    static QString overrides[2];
    return overrides[Root == arLocalMachine ? 0 : 1];
}

// The entry's file, or empty when Name cannot be a file name of its own.
QString EntryFile(TAutorunRoot Root, const QString& Name) {
    // A slash or a dot name could lead out of the autostart folder.
    if (Name.isEmpty() || Name.contains(u'/') || Name.contains(QChar(0)) || Name == u"." || Name == u"..")
        return {};
    const QString folder = AutorunFolder(Root);
    if (folder.isEmpty()) return {};
    return folder + u'/' + Name + QStringLiteral(".desktop");
}

} // namespace

QString AutorunFolder(TAutorunRoot Root) {
    if (const QString& folder = FolderOverride(Root); !folder.isEmpty()) return folder;
    if (Root == arLocalMachine) return QStringLiteral("/etc/xdg/autostart");
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Appending to an empty location would give /autostart at the root of the file system.
    return config.isEmpty() ? QString() : config + QStringLiteral("/autostart");
}

void SetAutorunFolder(TAutorunRoot Root, const QString& Folder) { FolderOverride(Root) = Folder; }

QString AutorunEntryText(const QString& Name, const QString& Path) {
    // Exec is quoted first and escaped second; the reader undoes these in reverse. The path /a b$
    // becomes "/a b\$" and then "/a b\\$".
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=") + EscapeKeyFileValue(Name) +
           QStringLiteral("\nExec=") + EscapeKeyFileValue(QuoteExecArgument(Path)) +
           QStringLiteral("\nX-GNOME-Autostart-enabled=true\n");
}

void SetAutorun(TAutorunRoot Root, bool Enable, const QString& Name, const QString& Path) {
    const QString file = EntryFile(Root, Name);
    if (file.isEmpty()) return;
    if (!Enable) {
        QFile::remove(file);
        return;
    }
    // QSaveFile creates its temporary file beside the target, so the folder must exist first.
    if (!QDir().mkpath(AutorunFolder(Root))) return;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write(AutorunEntryText(Name, Path).toUtf8());
    out.commit(); // on failure the old entry, if any, stays as it was
}

bool IsAutorun(TAutorunRoot Root, const QString& Name, const QString& Path) {
    const QString file = EntryFile(Root, Name);
    if (file.isEmpty()) return false;
    const auto entry = ReadKeyFileGroup(file, QStringLiteral("Desktop Entry"));
    if (!entry) return false;
    // Both mean the session skips the entry, so the program does not start with it.
    if (IsTrueValue(entry->value(QStringLiteral("Hidden")))) return false;
    const QString enabled = entry->value(QStringLiteral("X-GNOME-Autostart-enabled"));
    // A missing key leaves the entry enabled.
    if (!enabled.isEmpty() && !IsTrueValue(enabled)) return false;

    const auto exec = SplitExec(entry->value(QStringLiteral("Exec")));
    if (!exec) return false;
    // Field codes do not count as arguments, so /a/b %U still matches /a/b, while a real extra
    // argument does not.
    const QStringList command = RemoveFieldCodes(*exec);
    return command.size() == 1 && UpperCaseAscii(command.front()) == UpperCaseAscii(Path);
}

} // namespace platform
