#pragma once
// The user's preferences, one record for the whole process.
#include <QString>

namespace engine {

// User preferences; the initializers are the values before the stored ones are read.
struct TSettings {
    QString MailClient;          // command line of the mail client
    bool CheckAtStartup = false; // check every mailbox when the program starts
    bool ShowDlg = false;        // open the status window when a check finds new mail
    bool ShowErrors = false;     // open the status window when a check fails
    bool ShowDetails = true;     // list the messages under each mailbox in the status window
    bool ShowBlocked = false;    // list blocked messages in the status window
    bool UseSound = false;       // play a melody after a pass with new mail or an error
    bool ExpandTree = true;      // expand the status window's tree
    bool ShowBalloons = true;    // show balloon notices at the tray icon
    bool AutoCheckUpdate = false; // look for a newer version at start-up
    // Announce every change of a mailbox's message count as news, as before the ids were
    // remembered (and always for a server without UIDL).
    bool ReportCountChanges = false;
    bool NoticeCountOnly = false; // notices give the number of new messages, no senders or subjects
    QString RunPars;             // "RunPars" of the update settings file
};

// The process-wide preferences.
extern TSettings Settings;

} // namespace engine
