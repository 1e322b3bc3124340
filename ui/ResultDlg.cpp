#include "ui/ResultDlg.h"

namespace ui {

int ShowStatusWindow(app::TDrelvanEngine& engine) {
    engine.LoadHeaders();
    return 2;
}

} // namespace ui
