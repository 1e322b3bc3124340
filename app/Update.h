#pragma once
// The update check of the start-up: settings next to the executable, the question, the
// download with progress balloons, the verified hand-over.
#include "platform/Process.h"
#include "platform/TrayIcon.h"
#include "platform/WebUpdate.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

class QNetworkAccessManager;

namespace app {

/// Whether the command line holds the switch that skips the update check: "-", "/" or "\"
/// followed by exactly "NUC" in any letter case.
bool HasNoUpdateSwitch(const QStringList& args);

/// The values of one section of an ini file, by key in lower case (keys match in any case);
/// empty when the file or the section is missing.
std::map<QString, QString> ReadIniSection(const QString& path, const QString& section);

/// The start-up's update check and the handlers of the web update checker's events.
class TUpdateCheck {
public:
    /// Balloons go to `tray`, the downloaded program starts through `launcher`, and
    /// `endProcess` ends this process after the hand-over. Web access goes through `network`
    /// when given (not owned).
    TUpdateCheck(platform::ITrayIcon& tray, platform::IProcessLauncher& launcher,
                 std::function<void()> endProcess, QNetworkAccessManager* network = nullptr);

    /// Reads the section "Update" of the executable's ".ini" file.
    void LoadUpdateSettings(const QString& executablePath, const QString& currentVersion);

    /// Looks for a newer version and, when the user wants it, downloads and starts it;
    /// returns when all that has ended.
    void CheckForUpdate();

    /// Lets the checker show no information dialog of its own.
    void WebUpdateBeforeShowInfo(platform::TWebUpdate& Sender, bool& ShowInfo,
                                 bool& CheckForUpdate);
    /// Asks the user whether to replace this version with the newer one.
    void WebUpdateUpdateAvailable(platform::TWebUpdate& Sender, const QString& ActualVersion,
                                  const QString& NewVersion, bool& CanUpdate);
    /// Shows the download's progress in a balloon.
    void WebUpdateDownload(platform::TWebUpdate& Sender, qint64 Total, qint64 Downloaded);
    /// Starts the download when it is the file the signed manifest names by its digest, and
    /// ends this process; removes any other file.
    void WebUpdateAfterDownload(platform::TWebUpdate& Sender, const QString& FileName);

    /// The web update checker as configured.
    platform::TWebUpdate& WebUpdate() { return FWebUpdate; }
    /// How the last check ended.
    platform::TUpdateOutcome LastOutcome() const { return FLastOutcome; }
    /// The publisher's public key (base64 of the raw Ed25519 key), "PublicKey" of the settings.
    const QByteArray& PublicKey() const { return FWebUpdate.PublicKey; }

private:
    platform::ITrayIcon& FTray;
    platform::IProcessLauncher& FLauncher;
    std::function<void()> FEndProcess;
    platform::TWebUpdate FWebUpdate;
    platform::TUpdateOutcome FLastOutcome = platform::TUpdateOutcome::NoAddress;
};

} // namespace app
