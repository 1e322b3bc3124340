#pragma once
// Where the program's windows open, and that they fit the screen they open on.
class QLayout;
class QWidget;

namespace ui {

/// Moves `window` so that it stands centred on its parent's screen, or on the primary screen
/// when it has no parent; nothing without a screen. Fits it to that screen first (FitToScreen).
void CenterOnScreen(QWidget& window);

/// Keeps `window` no larger than the available area of its screen, now and whenever its
/// layout asks for another size later; content that does not fit then scrolls (ScrollContent).
/// A window whose layout fixes its size keeps a fixed size, its own or the screen's.
void FitToScreen(QWidget& window);

/// Moves everything of the window's layout but `keep` (the row of closing buttons, which may
/// sit in a nested layout) into a scroll area above `keep`: on a small screen the content
/// scrolls and the buttons stay in view. The scroll area asks for the content's whole size,
/// so a window with room shows no scroll bar.
void ScrollContent(QWidget& window, QLayout* keep);
/// The same for buttons that stand in a widget of the window's layout (a bar).
void ScrollContent(QWidget& window, QWidget* keep);

} // namespace ui
