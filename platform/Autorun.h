#pragma once
// Starting the program with the desktop session: XDG autostart entries "<Name>.desktop".
#include <QString>

namespace platform {

/// Whose session starts the program: every user's or the current user's.
enum TAutorunRoot { arLocalMachine, arCurrentUser };

/// The folder that holds the autostart entries of Root: /etc/xdg/autostart for every user,
/// $XDG_CONFIG_HOME/autostart (~/.config/autostart) for the current user, unless overridden.
QString AutorunFolder(TAutorunRoot Root);

/// Points Root at another folder (tests); an empty Folder returns to the system's folder.
void SetAutorunFolder(TAutorunRoot Root, const QString& Folder);

/// Writes (Enable) or removes the entry Name of Root, whose Exec starts Path. Silent when the
/// folder or the entry cannot be written, as when every user's folder needs rights we lack.
void SetAutorun(TAutorunRoot Root, bool Enable, const QString& Name, const QString& Path);

/// True when Root has the entry Name, not hidden, whose Exec is exactly the program Path,
/// compared with ASCII letters upper-cased; false otherwise, also when nothing can be read.
bool IsAutorun(TAutorunRoot Root, const QString& Name, const QString& Path);

/// The autostart entry SetAutorun writes for Name and Path.
QString AutorunEntryText(const QString& Name, const QString& Path);

} // namespace platform
