#pragma once
// Reading and writing the freedesktop key files we deal with: desktop entries (autostart,
// applications) and mimeapps.list. Only what those need: one group's keys, value escapes and
// the quoting of the Exec key.
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

/// Largest key file we read; anything bigger is not a desktop entry and is treated as unreadable.
inline constexpr qint64 MaxKeyFileSize = 1024 * 1024;

/// The keys of one group ("Desktop Entry", "Default Applications") with their values unescaped;
/// std::nullopt when the file cannot be read or lacks the group. The first of repeated keys wins.
std::optional<QMap<QString, QString>> ReadKeyFileGroup(const QString& FileName, const QString& Group);

/// Undoes the string escapes of a key file value (\s \n \t \r \\); an unknown escape stays as it is.
QString UnescapeKeyFileValue(const QString& Value);

/// Escapes a value so that ReadKeyFileGroup gives it back unchanged.
QString EscapeKeyFileValue(const QString& Value);

/// Splits an unescaped Exec value into its arguments by the desktop-entry quoting rules, keeping
/// field codes ("%u", "%%") as they stand; std::nullopt when a quote is left open.
std::optional<QStringList> SplitExec(const QString& Exec);

/// Drops the arguments that are field codes (%f %F %u %U ...), removes field codes inside the
/// others and turns "%%" into "%": the command as a person would start it.
QStringList RemoveFieldCodes(const QStringList& Arguments);

/// One argument written for an Exec value: quoted when it holds a reserved character, "%" doubled.
QString QuoteExecArgument(const QString& Argument);

/// Text with only the ASCII letters upper-cased (names and paths compared the program's way).
QString UpperCaseAscii(const QString& Text);

/// Whether a desktop entry's Boolean value is true ("true", or "1" as older files write it).
bool IsTrueValue(const QString& Value);

} // namespace platform
