#pragma once
// Where the program's windows open.
class QWidget;

namespace ui {

/// Moves `window` so that it stands centred on its parent's screen, or on the primary screen
/// when it has no parent; nothing without a screen.
void CenterOnScreen(QWidget& window);

} // namespace ui
