#pragma once
// The dark header band across the top of the program's windows.
#include <QColor>
#include <QPixmap>
#include <QString>

class QFrame;
class QHBoxLayout;
class QLabel;

namespace ui {

/// Background of the header bands.
inline const QColor kHeaderBand(29, 54, 82);

/// A header band and its layout; the window adds its commands to the layout's right end.
struct THeaderBand {
    QFrame* Frame;
    QHBoxLayout* Layout;
};

/// Builds a band ("pnlHeader") with a 48-pixel picture ("imgHeader"), a bold white title
/// ("lTitle") and, under the title, `subtitle` when one is given.
THeaderBand MakeHeaderBand(const QPixmap& picture, const QString& title, QLabel* subtitle = nullptr);

} // namespace ui
