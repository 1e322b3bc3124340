#include "ui/MsgDlg.h"

namespace ui {

bool ShowMessageWindow(app::TDrelvanEngine&, std::int32_t, std::int32_t) { return false; }

} // namespace ui
