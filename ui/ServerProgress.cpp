/*
 * Ties a hidden progress dialog to the engine's POP client for as long as the object lives. The
 * constructor routes cancel to Stop and, if asked, retrieval progress to the bar, then starts the
 * one-shot timer that shows the dialog. The destructor undoes this.
 */
#include "ui/ServerProgress.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

namespace ui {

TServerProgress::TServerProgress(engine::TDrelvanEngine& engine, QWidget* parent, const QString& label,
                                 bool percent)
    : FEngine(engine), FDialog(std::make_unique<QProgressDialog>(parent)), FShow(std::make_unique<QTimer>()) {
    QProgressDialog& dialog = *FDialog;
    dialog.setObjectName(QStringLiteral("ServerProgress"));
    dialog.setWindowTitle(QStringLiteral("Drelvan"));
    dialog.setLabelText(label);
    auto* stop = new QPushButton(QStringLiteral("Zrušit"), &dialog);
    stop->setObjectName(QStringLiteral("bStop"));
    dialog.setCancelButton(stop);
    dialog.setWindowModality(Qt::ApplicationModal);
    // Shown by the timer below, not by the dialog's own guess from the values.
    dialog.setMinimumDuration(24 * 60 * 60 * 1000);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    // A range of 0 to 0 makes Qt draw a busy bar without a percentage.
    dialog.setRange(0, percent ? 100 : 0);
    dialog.setValue(0);
    dialog.hide();
    pop3::TVopPOP& pop = FEngine.POP();
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&pop] { pop.Stop(); });
    if (percent)
        pop.OnRetrieveProgress = [this](void*, std::uint16_t value) { FDialog->setValue(std::min<int>(value, 100)); };
    FShow->setSingleShot(true);
    QObject::connect(FShow.get(), &QTimer::timeout, &dialog, [&dialog] { dialog.show(); });
    FShow->start(ShowDelayMs);
}

TServerProgress::~TServerProgress() {
    // The callback captures this, so it must be gone before FDialog is destroyed.
    FEngine.POP().OnRetrieveProgress = nullptr;
    FShow->stop();
    FDialog->hide();
}

} // namespace ui
