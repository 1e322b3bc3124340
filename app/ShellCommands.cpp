/*
 * Passes desktop requests on to the platform layer: one shared entry name serves both autorun
 * scopes, and the launcher is supplied by the caller.
 */
#include "app/ShellCommands.h"

#include "platform/Autorun.h"

#include <QUrl>

namespace app {

QString AutorunName() { return QStringLiteral("Drelvan"); }

void WriteAutorunChoice(bool AllUsers, bool ThisUser, const QString& Path) {
    // Both scopes are set on every call, so changing the choice also clears the other entry.
    platform::SetAutorun(platform::arLocalMachine, AllUsers, AutorunName(), Path);
    platform::SetAutorun(platform::arCurrentUser, ThisUser, AutorunName(), Path);
}

QString NoMailClientText() { return QStringLiteral("Poštovní klient není zadán."); }

bool RunMailClient(platform::IProcessLauncher& Launcher, const QString& MailClient) {
    return Launcher.StartCommandLine(MailClient);
}

void SendMail(platform::IProcessLauncher& Launcher) { Launcher.OpenUrl(QUrl(QStringLiteral("mailto:"))); }

} // namespace app
