#include "app/Update.h"

namespace app {

TUpdateCheck::TUpdateCheck(platform::ITrayIcon& tray, platform::IProcessLauncher& launcher,
                           std::function<void()> endProcess)
    : FTray(tray), FLauncher(launcher), FEndProcess(std::move(endProcess)) {}

void TUpdateCheck::LoadUpdateSettings(const QString&, const QString&) {}

void TUpdateCheck::CheckForUpdate() {}

} // namespace app
