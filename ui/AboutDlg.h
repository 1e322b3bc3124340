#pragma once
// The about box: the program and the machine it runs on.
#include "platform/SystemInfo.h"

#include <QDialog>
#include <QString>

namespace ui {

/// The about box: program name, version, a line on what it does, and a summary of the machine.
class TdlgAbout : public QDialog {
    Q_OBJECT
public:
    /// Builds the box for `version` (e.g. "5.0.0.0") and the machine `system`.
    TdlgAbout(const QString& version, const QString& legalNotice,
              const platform::TSystemInfo& system, QWidget* parent = nullptr);
};

/// Shows the about box modally for this machine and returns when it is closed.
void ShowAboutBox(QWidget* parent, const QString& version, const QString& legalNotice);

} // namespace ui
