/*
 * Starts a command line detached after splitting it into program and arguments, or hands a URL to
 * the desktop.
 */
#include "platform/Process.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

namespace platform {

QStringList CommandLineArguments(const QString& CommandLine) {
    const QString line = CommandLine.trimmed();
    if (line.isEmpty()) return {};
    // Must come before splitting: "/opt/My App/run" would otherwise become "/opt/My" and
    // "App/run".
    if (QFileInfo(line).isFile()) return {line};
    return QProcess::splitCommand(line);
}

bool TProcessLauncher::StartCommandLine(const QString& CommandLine) {
    QStringList arguments = CommandLineArguments(CommandLine);
    // takeFirst below needs a non-empty list.
    if (arguments.isEmpty()) return false;
    const QString program = arguments.takeFirst();
    return QProcess::startDetached(program, arguments);
}

bool TProcessLauncher::OpenUrl(const QUrl& Url) { return QDesktopServices::openUrl(Url); }

} // namespace platform
