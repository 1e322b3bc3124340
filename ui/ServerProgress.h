#pragma once
// The progress of one piece of server work that the user may stop: a small window with the
// work's name, a bar and "Zrušit" (Escape too), shown once the work takes longer than a
// moment. Stopping closes the connection at once (TVopPOP::Stop): no QUIT follows, so
// deletions given on it do not take effect.
#include "engine/Engine.h"

#include <QString>

#include <memory>

class QProgressDialog;
class QTimer;
class QWidget;

namespace ui {

class TServerProgress {
public:
    // Longer work than this shows the window.
    static constexpr int ShowDelayMs = 400;

    // `percent`: the bar follows the client's retrieval progress; else it only shows motion.
    TServerProgress(engine::TDrelvanEngine& engine, QWidget* parent, const QString& label, bool percent);
    ~TServerProgress();
    TServerProgress(const TServerProgress&) = delete;
    TServerProgress& operator=(const TServerProgress&) = delete;

    // The window (hidden until the delay has passed).
    QProgressDialog& Dialog() { return *FDialog; }

private:
    engine::TDrelvanEngine& FEngine;
    std::unique_ptr<QProgressDialog> FDialog;
    std::unique_ptr<QTimer> FShow;
};

} // namespace ui
