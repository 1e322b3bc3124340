/*
 * Assembles the band from a picture, a title and an optional subtitle. The frame has no parent
 * until the caller places it; the labels, the subtitle included, become its children through the
 * layout and are deleted with it.
 */
#include "ui/HeaderBand.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ui {

THeaderBand MakeHeaderBand(const QPixmap& picture, const QString& title, QLabel* subtitle) {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("pnlHeader"));
    // Without this the frame would not paint the Window colour set below.
    frame->setAutoFillBackground(true);
    QPalette band = frame->palette();
    band.setColor(QPalette::Window, kHeaderBand);
    band.setColor(QPalette::WindowText, Qt::white);
    frame->setPalette(band);

    auto* image = new QLabel;
    image->setObjectName(QStringLiteral("imgHeader"));
    image->setPixmap(picture);
    image->setFixedSize(48, 48);
    auto* caption = new QLabel(title);
    caption->setObjectName(QStringLiteral("lTitle"));
    QFont font = caption->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.4);
    caption->setFont(font);

    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(12);
    layout->addWidget(image);
    if (subtitle == nullptr) {
        // The stretch lets the title take the spare width, which pushes widgets added later to the
        // right end.
        layout->addWidget(caption, 1);
    } else {
        auto* titles = new QVBoxLayout;
        titles->setSpacing(2);
        // Equal stretches above and below keep the two lines centred vertically.
        titles->addStretch(1);
        titles->addWidget(caption);
        titles->addWidget(subtitle);
        titles->addStretch(1);
        layout->addLayout(titles, 1);
    }
    return {frame, layout};
}

} // namespace ui
