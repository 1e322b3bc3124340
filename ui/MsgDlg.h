#pragma once
// The message window: one waiting message fetched whole and shown decoded.
#include "app/Engine.h"

#include <cstdint>

namespace ui {

/// Fetches message MsgIndex of account AccountIndex and shows it modally; true when the user
/// deleted it on the server.
bool ShowMessageWindow(app::TDrelvanEngine& engine, std::int32_t AccountIndex, std::int32_t MsgIndex);

} // namespace ui
