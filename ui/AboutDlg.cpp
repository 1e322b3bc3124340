/*
 * Shows a modal box with the program's name, version, purpose, legal notice and a summary of the
 * machine. ShowAboutBox reads the system information, hands it to the TdlgAbout constructor, fits
 * the finished box to the screen and waits until it closes. The constructor does all the building,
 * and its widgets belong to the dialog.
 */
#include "ui/AboutDlg.h"

#include "ui/WindowPlacement.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace ui {

namespace {

constexpr int LogoSize = 64;

// Draws at the screen's real resolution while the painter keeps to logical units. A ratio of 2
// gives a pixmap of 128 by 128 device pixels that still takes up 64 by 64 in the layout.
QPixmap Logo(qreal ratio) {
    QPixmap pixmap(QSize(LogoSize, LogoSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, so it must be cleared before the drawing goes over it.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/icons/drelvan.svg"));
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, LogoSize, LogoSize));
    return pixmap;
}

} // namespace

TdlgAbout::TdlgAbout(const QString& version, const QString& legalNotice,
                     const platform::TSystemInfo& system, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("dlgAbout"));
    setWindowTitle(QStringLiteral("O programu Drelvan"));

    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setPixmap(Logo(devicePixelRatioF()));
    logo->setAlignment(Qt::AlignTop);

    auto* name = new QLabel(QStringLiteral("Orvane Drelvan"), this);
    name->setObjectName(QStringLiteral("lName"));
    QFont nameFont = name->font();
    nameFont.setBold(true);
    // Scales the default font rather than fixing a size: 10 points become 16.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
    name->setFont(nameFont);

    auto* versionLabel = new QLabel(QStringLiteral("Verze %1").arg(version), this);
    versionLabel->setObjectName(QStringLiteral("lVersion"));
    auto* description = new QLabel(
        QStringLiteral("Hlídá poštovní schránky POP3 a ohlásí novou poštu v oznamovací oblasti."), this);
    description->setObjectName(QStringLiteral("lDescription"));
    description->setWordWrap(true);
    auto* copy = new QLabel(legalNotice, this);
    copy->setObjectName(QStringLiteral("lCopy"));

    auto* machine = new QLabel(platform::SystemSummary(system).join(u'\n'), this);
    machine->setObjectName(QStringLiteral("lSystem"));
    machine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    machine->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* text = new QVBoxLayout;
    text->addWidget(name);
    text->addWidget(versionLabel);
    text->addWidget(description);
    text->addWidget(copy);
    text->addSpacing(8);
    auto* machineTitle = new QLabel(QStringLiteral("<b>Počítač</b>"), this);
    text->addWidget(machineTitle);
    text->addWidget(machine);

    auto* top = new QHBoxLayout;
    top->addWidget(logo);
    // The stretch gives all spare width to the text, so the logo keeps its size.
    top->addLayout(text, 1);

    auto* root = new QVBoxLayout(this);
    root->addLayout(top);
    root->addWidget(buttons);
    setMinimumWidth(420);
}

void ShowAboutBox(QWidget* parent, const QString& version, const QString& legalNotice) {
    TdlgAbout box(version, legalNotice, platform::ReadSystemInfo(), parent);
    // Comes after construction, when the contents that decide the size are in place, and before
    // exec, which blocks.
    FitToScreen(box);
    box.exec();
}

} // namespace ui
