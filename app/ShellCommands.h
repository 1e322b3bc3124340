#pragma once
// What the program asks of the desktop: the autorun choice, starting the mail client, a new e-mail.
#include "platform/Process.h"

#include <QString>

namespace app {

/// Name of the autorun entries: the main window's caption.
QString AutorunName();

/// Makes exactly the chosen autorun entries exist for the executable Path: every user's when
/// AllUsers, the current user's when ThisUser; the other one is removed (both false: both removed).
void WriteAutorunChoice(bool AllUsers, bool ThisUser, const QString& Path);

/// Warning shown when the mail client cannot be started.
QString NoMailClientText();

/// Starts the mail client's command line (the stored preference); false when it cannot be
/// started, and the caller then warns with NoMailClientText().
bool RunMailClient(platform::IProcessLauncher& Launcher, const QString& MailClient);

/// Asks the desktop to open "mailto:" so that the mail program starts a new e-mail; the outcome
/// is not examined.
void SendMail(platform::IProcessLauncher& Launcher);

} // namespace app
