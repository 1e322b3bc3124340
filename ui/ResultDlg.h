#pragma once
// The status window: accounts and their waiting messages, deletion of the marked ones.
#include "app/Engine.h"

namespace ui {

/// Runs the header load, shows the status window modally and returns its modal result:
/// 1 "Poštovní klient", 6 marked messages deleted and the window closed, 2 otherwise.
int ShowStatusWindow(app::TDrelvanEngine& engine);

} // namespace ui
