#pragma once
// The system's default mail client (the desktop's "mailto" handler) and the command-line
// clean-up it goes through.
#include <QChar>
#include <QString>
#include <QStringList>

namespace platform {

/// Where the system's defaults are looked up: the XDG base folders, the program search path and
/// the environment. FromProcess() reads them the XDG way; tests fill their own.
struct TDesktopPaths {
    QString ConfigHome;       ///< $XDG_CONFIG_HOME, or ~/.config
    QStringList ConfigDirs;   ///< $XDG_CONFIG_DIRS, or /etc/xdg
    QString DataHome;         ///< $XDG_DATA_HOME, or ~/.local/share
    QStringList DataDirs;     ///< $XDG_DATA_DIRS, or /usr/local/share and /usr/share
    QStringList Desktops;     ///< $XDG_CURRENT_DESKTOP, lower-cased, for "<desktop>-mimeapps.list"
    QStringList SearchPath;   ///< $PATH, where a program named without a slash is found
    QStringList Environment;  ///< NAME=VALUE entries in the environment's order

    /// The paths of this process.
    static TDesktopPaths FromProcess();
};

/// Finds the default client of Kind ("Mail": the x-scheme-handler/mailto default of the
/// mimeapps.list files). DisplayName and Command start empty; the system-wide default fills them,
/// then the user's default replaces the name when it has one and the command when its Exec is not
/// empty. Command is the Exec without field codes, its program checked by CleanCommandLine.
void GetDefaultClient(const QString& Kind, QString& DisplayName, QString& Command,
                      const TDesktopPaths& Paths = TDesktopPaths::FromProcess());

/// Expands environment variables, removes enclosing quotes and cuts the text back from its end
/// until it names an existing file (a name without a slash is looked up in the search path);
/// empty when no part of it does.
QString CleanCommandLine(const QString& Text, const TDesktopPaths& Paths = TDesktopPaths::FromProcess());

/// Replaces, for each NAME=VALUE entry in order, the first "%NAME%" (any letter case) by VALUE,
/// or else, when BackslashForm is set, the first "\NAME".
QString ExpandEnvVars(const QString& Text, bool BackslashForm,
                      const QStringList& Environment = TDesktopPaths::FromProcess().Environment);

/// Text without its first and last character when it is longer than one character and both are
/// Quote; otherwise Text.
QString Dequote(const QString& Text, QChar Quote);

/// Arguments joined into a command line that QProcess::splitCommand splits back into them.
QString JoinCommandLine(const QStringList& Arguments);

} // namespace platform
