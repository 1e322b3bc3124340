#include "ui/TopWnd.h"

#include <stdexcept>

namespace ui {

TTopMostWindow::TTopMostWindow(QWidget* owner) : QObject(owner), FOwner(owner) {
    if (owner == nullptr || !owner->isWindow())
        throw std::invalid_argument("TTopMostWindow needs a window as its owner");
    owner->winId();
    FWindowHandle = owner->windowHandle();
}

void TTopMostWindow::SetAlwaysOnTop(bool value) {
    if (value == FAlwaysOnTop) return;
    DoBeforeChange();
    FAlwaysOnTop = value;
    UpdateTopMost();
    DoAfterChange();
}

void TTopMostWindow::UpdateTopMost() {
    if (FOwner == nullptr) return;
    Qt::WindowFlags flags = FOwner->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, FAlwaysOnTop);
    // setWindowFlags would recreate the window: hidden, and a modal loop on it would end.
    // So the widget's record and the native window are updated each on their own.
    FOwner->overrideWindowFlags(flags);
    if (FWindowHandle != nullptr) FWindowHandle->setFlags(flags);
}

void TTopMostWindow::DoBeforeChange() {
    if (OnBeforeChange) OnBeforeChange(this);
}

void TTopMostWindow::DoAfterChange() {
    if (OnAfterChange) OnAfterChange(this);
}

} // namespace ui
