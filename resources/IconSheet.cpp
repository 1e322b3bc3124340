// Renders the program's pictures on light and dark panels so that they can be looked at.
#include "platform/TrayIcon.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTextStream>

namespace {

const QColor kLight(0xec, 0xec, 0xec); // a light panel
const QColor kDark(0x2b, 0x2b, 0x2e);  // a dark panel
// A size added here gets its own column on both panels, because the sheet's width is computed from
// this array. With 4 pixels of padding on each side, a picture wider than 62 pixels would overflow
// the 70 pixels painted for its cell.
const int kSizes[] = {16, 24, 32};
const int kZoom = 4; // the 16-pixel rendering is also shown enlarged, pixel by pixel

// RGB32 has no transparency, so the icon's see-through parts are blended with the panel colour
// here and the saved picture shows them as a user would see them.
QImage OnPanel(const QPixmap& icon, const QColor& panel, int pad) {
    QImage image(icon.width() + 2 * pad, icon.height() + 2 * pad, QImage::Format_RGB32);
    image.fill(panel);
    QPainter painter(&image);
    painter.drawPixmap(pad, pad, icon);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Exit code 2 means wrong usage; the failures further down return 1.
    if (argc != 2) {
        QTextStream(stderr) << "usage: drelvan_icon_sheet <output folder>\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath also creates missing parent folders and succeeds when the folder is already there, so
    // repeated runs can share one folder.
    if (!QDir().mkpath(out.path())) {
        QTextStream(stderr) << "cannot create " << out.path() << "\n";
        return 1;
    }
    const QFileInfoList files =
        QDir(QStringLiteral(":/icons"))
            .entryInfoList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    // A resource folder that is absent from the program gives an empty list, not an error, so it
    // has to be caught here.
    if (files.isEmpty()) {
        QTextStream(stderr) << "no pictures compiled in\n";
        return 1;
    }

    // The cell is sized for the enlarged picture: 16 pixels plus 1 of padding on each side is 18,
    // and 18 * 4 = 72 = 16 * 4 + 8.
    const int labelWidth = 120, cell = 16 * kZoom + 8, rowHeight = cell + 4;
    const int columns = 2 * (std::size(kSizes) + 1);
    QImage sheet(labelWidth + columns * cell, 24 + files.size() * rowHeight, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.setPen(Qt::black);
    int col = 0;
    // The headings must be drawn in the same order as the cells below: light sizes, light zoom,
    // dark sizes, dark zoom. The column counter runs on across both panels.
    for (const QColor& panel : {kLight, kDark}) {
        const QString tone = panel == kLight ? QStringLiteral("light") : QStringLiteral("dark");
        for (int size : kSizes)
            painter.drawText(labelWidth + col++ * cell + 4, 16,
                             QStringLiteral("%1 %2").arg(size).arg(tone));
        painter.drawText(labelWidth + col++ * cell + 4, 16, QStringLiteral("16 x%1").arg(kZoom));
    }

    int row = 0;
    for (const QFileInfo& file : files) {
        const QString name = file.completeBaseName();
        const int y = 24 + row++ * rowHeight;
        painter.setPen(Qt::black);
        painter.drawText(4, y + cell / 2, name);
        col = 0;
        for (const QColor& panel : {kLight, kDark}) {
            // The tone is part of the file name, so the two panel colours must differ or the
            // second panel's files would replace the first's.
            const QString tone = panel == kLight ? QStringLiteral("light") : QStringLiteral("dark");
            for (int size : kSizes) {
                const QPixmap icon = platform::RenderSvg(file.filePath(), size);
                const QImage shown = OnPanel(icon, panel, 4);
                shown.save(
                    out.filePath(QStringLiteral("%1-%2-%3.png").arg(name).arg(size).arg(tone)));
                const int x = labelWidth + col++ * cell;
                // Two pixels fewer than the cell leave a white gap between neighbouring columns.
                painter.fillRect(x, y, cell - 2, cell, panel);
                painter.drawImage(x + (cell - 2 - shown.width()) / 2,
                                  y + (cell - shown.height()) / 2, shown);
            }
            const QImage small = OnPanel(platform::RenderSvg(file.filePath(), 16), panel, 1);
            // Fast transformation repeats pixels without smoothing, so each source pixel becomes a
            // sharp 4 by 4 block.
            const QImage zoomed =
                small.scaled(small.size() * kZoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            painter.drawImage(labelWidth + col++ * cell, y, zoomed);
        }
    }
    // Painting on the sheet has to be finished before it is saved.
    painter.end();
    const QString sheetPath = out.filePath(QStringLiteral("icons.png"));
    if (!sheet.save(sheetPath)) {
        QTextStream(stderr) << "cannot write " << sheetPath << "\n";
        return 1;
    }
    QTextStream(stdout) << sheetPath << "\n";
    return 0;
}
