#include "ui/MsgText.h"

namespace ui {

std::vector<std::string> BuildDisplayText(const std::vector<std::string>& text) {
    (void)text;
    return {};
}

} // namespace ui
