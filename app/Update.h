#pragma once
// The update check of the start-up: settings next to the executable, the question, the
// download with progress balloons, the verified hand-over.
#include "platform/Process.h"
#include "platform/TrayIcon.h"

#include <QString>

#include <functional>

namespace app {

/// The start-up's update check and the handlers of the web update checker's events.
class TUpdateCheck {
public:
    /// Balloons go to `tray`, the downloaded program starts through `launcher`, and
    /// `endProcess` ends this process after the hand-over.
    TUpdateCheck(platform::ITrayIcon& tray, platform::IProcessLauncher& launcher,
                 std::function<void()> endProcess);

    /// Reads the section "Update" of the executable's ".ini" file.
    void LoadUpdateSettings(const QString& executablePath, const QString& currentVersion);

    /// Looks for a newer version and, when the user wants it, downloads and starts it;
    /// returns when all that has ended.
    void CheckForUpdate();

private:
    platform::ITrayIcon& FTray;
    platform::IProcessLauncher& FLauncher;
    std::function<void()> FEndProcess;
};

} // namespace app
