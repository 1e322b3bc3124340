#include "ui/WindowPlacement.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace ui {

namespace {

const char* const kFixedProperty = "drelvanFixedSize";
const char* const kFitProperty = "drelvanFitsScreen";
const char* const kOwnMaxProperty = "drelvanOwnMaximumSize"; // before the screen's bound

const QScreen* ScreenOf(const QWidget& window) {
    if (window.parentWidget() != nullptr) return window.parentWidget()->screen();
    if (window.isVisible()) return window.screen();
    return QGuiApplication::primaryScreen();
}

// The frame the window manager adds around the window; a usual title bar and border until the
// window has been shown and its frame is known.
QSize FrameExtra(const QWidget& window) {
    if (window.isVisible() && window.frameGeometry().size() != window.geometry().size())
        return (window.frameGeometry().size() - window.geometry().size()).expandedTo(QSize(0, 0));
    return window.isWindow() && !(window.windowFlags() & Qt::FramelessWindowHint) ? QSize(8, 32) : QSize(0, 0);
}

// The largest size of the window's own area on its screen.
QSize LargestSize(const QWidget& window) {
    const QScreen* screen = ScreenOf(window);
    if (screen == nullptr) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    const QSize area = screen->availableGeometry().size() - FrameExtra(window);
    return area.expandedTo(QSize(1, 1));
}

// `grow`: a window smaller than its content is given the content's size, as far as the screen
// allows (when it is shown; later the user's size stands).
void Fit(QWidget& window, bool grow = false) {
    const QSize largest = LargestSize(window);
    if (window.property(kFixedProperty).toBool()) {
        QSize wanted = window.sizeHint().expandedTo(window.minimumSizeHint());
        // Cut in height, the content scrolls: room for the scroll bar, so it need not scroll sideways too.
        if (wanted.height() > largest.height()) wanted.rwidth() += window.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        window.setFixedSize(wanted.boundedTo(largest));
    } else {
        window.setMaximumSize(largest.boundedTo(window.property(kOwnMaxProperty).toSize()));
        if (grow) window.resize(window.size().expandedTo(window.sizeHint()).boundedTo(window.maximumSize()));
        if (window.width() > largest.width() || window.height() > largest.height())
            window.resize(window.size().boundedTo(largest));
    }
    // Wholly on the screen: a window taller than the screen was centred above its top.
    if (const QScreen* screen = ScreenOf(window); screen != nullptr && window.isVisible()) {
        const QRect area = screen->availableGeometry();
        QRect frame = window.frameGeometry();
        frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width() + 1)));
        frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height() + 1)));
        if (frame.topLeft() != window.frameGeometry().topLeft()) window.move(frame.topLeft());
    }
}

// Fits the window again whenever it is shown or its layout asks for another size.
class TScreenFit : public QObject {
public:
    explicit TScreenFit(QWidget& window) : QObject(&window), FWindow(&window) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FWindow && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)) {
            const bool shown = event->type() == QEvent::Show;
            Fit(*FWindow, shown && !FShown);
            FShown = FShown || shown;
            // The frame is known only once the window manager has framed the window.
            if (shown)
                QTimer::singleShot(0, this, [window = FWindow] {
                    if (window) Fit(*window);
                });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> FWindow;
    bool FShown = false;
};

// A scroll area that asks for the whole size of its content, so that it scrolls only when the
// window cannot give it that.
class TContentScroll : public QScrollArea {
public:
    TContentScroll() {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
    }
    QSize sizeHint() const override {
        const QSize content = widget() != nullptr ? widget()->sizeHint() : QSize();
        const int frame = 2 * frameWidth();
        // Room for a vertical bar too: where the height does not fit, the width still does.
        return content + QSize(frame + verticalScrollBar()->sizeHint().width(), frame);
    }
    QSize minimumSizeHint() const override {
        // Room for the scroll bars and a little content; the rest scrolls.
        const int bar = verticalScrollBar()->sizeHint().width();
        return {4 * bar, 4 * bar};
    }

protected:
    bool event(QEvent* event) override {
        // The content's layout asked for another size: so does the scroll area, up to the window.
        if (event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::event(event);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

// The layout among `top` and its nested layouts that holds `item`, or nullptr.
QLayout* OwnerOf(QLayout* top, QLayoutItem* item) {
    for (int i = 0; i < top->count(); ++i) {
        QLayoutItem* child = top->itemAt(i);
        if (child == item) return top;
        if (QLayout* nested = child->layout())
            if (QLayout* owner = OwnerOf(nested, item)) return owner;
    }
    return nullptr;
}

} // namespace

void CenterOnScreen(QWidget& window) {
    FitToScreen(window);
    const QScreen* screen = ScreenOf(window);
    if (screen == nullptr) return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

void FitToScreen(QWidget& window) {
    if (!window.property(kFitProperty).toBool()) {
        window.setProperty(kFitProperty, true);
        window.setProperty(kOwnMaxProperty, window.maximumSize());
        new TScreenFit(window);
    }
    Fit(window);
}

namespace {

// ScrollContent for the item that stays in view: the buttons' layout, or their bar's item.
void ScrollAllBut(QWidget& window, QLayoutItem* keep) {
    auto* top = qobject_cast<QBoxLayout*>(window.layout());
    if (top == nullptr || keep == nullptr) return;
    QLayout* owner = OwnerOf(top, keep);
    if (owner == nullptr) return;
    owner->removeItem(keep);
    if (QLayout* layout = keep->layout()) {
        layout->setParent(nullptr);
        // The buttons keep the side margins they had in their nested layout.
        if (owner != top) {
            const QMargins around = owner->contentsMargins();
            layout->setContentsMargins(around.left(), std::max(6, owner->spacing()), around.right(),
                                       around.bottom());
        }
    }

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("ScrolledContent"));
    auto* moved = new QBoxLayout(top->direction(), content);
    moved->setContentsMargins(top->contentsMargins());
    moved->setSpacing(top->spacing());
    while (top->count() > 0) {
        const int stretch = top->stretch(0);
        QLayoutItem* item = top->takeAt(0);
        if (QWidget* widget = item->widget()) {
            moved->addWidget(widget, stretch, item->alignment());
            delete item;
        } else if (QLayout* layout = item->layout()) {
            moved->addLayout(layout, stretch);
        } else {
            moved->addItem(item);
        }
    }
    if (top->sizeConstraint() == QLayout::SetFixedSize) {
        // Fixed, but never larger than the screen (FitToScreen).
        window.setProperty(kFixedProperty, true);
        top->setSizeConstraint(QLayout::SetDefaultConstraint);
    }
    auto* scroll = new TContentScroll;
    scroll->setObjectName(QStringLiteral("ContentScroll"));
    scroll->setWidget(content);
    top->addWidget(scroll, 1);
    if (QLayout* layout = keep->layout())
        top->addLayout(layout);
    else
        top->addItem(keep);
    if (window.property(kFixedProperty).toBool()) FitToScreen(window);
}

} // namespace

void ScrollContent(QWidget& window, QLayout* keep) {
    ScrollAllBut(window, keep);
}

void ScrollContent(QWidget& window, QWidget* keep) {
    if (window.layout() == nullptr || keep == nullptr) return;
    const int index = window.layout()->indexOf(keep);
    if (index >= 0) ScrollAllBut(window, window.layout()->itemAt(index));
}

} // namespace ui
