#pragma once
// Starting other programs: a command line run on its own, a URL handed to the desktop.
#include <QString>
#include <QStringList>
#include <QUrl>

namespace platform {

/// Starts programs and opens URLs; the window talks to this, tests to a double.
class IProcessLauncher {
public:
    virtual ~IProcessLauncher() = default;
    /// Starts a command line detached from this process; false when it cannot be started.
    virtual bool StartCommandLine(const QString& CommandLine) = 0;
    /// Asks the desktop to open Url with its handler (a "mailto:" opens a new e-mail); false when
    /// nothing took it.
    virtual bool OpenUrl(const QUrl& Url) = 0;
};

/// The real launcher: QProcess::startDetached and QDesktopServices::openUrl (needs a
/// QGuiApplication for OpenUrl).
class TProcessLauncher final : public IProcessLauncher {
public:
    bool StartCommandLine(const QString& CommandLine) override;
    bool OpenUrl(const QUrl& Url) override;
};

/// Program and arguments of a command line, as QProcess::splitCommand reads it, except that a
/// whole line (blanks trimmed) that names an existing file is that program alone, so that an
/// unquoted path with blanks, as a file dialog gives it, still starts.
QStringList CommandLineArguments(const QString& CommandLine);

} // namespace platform
