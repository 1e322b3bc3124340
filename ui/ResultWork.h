#pragma once
// What the status window's files share: the marks of a piece of server work, the warning box.
#include "platform/Dialogs.h"
#include "platform/TextCodec.h"
#include "ui/ResultDlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>

namespace ui {

// The wait cursor for one piece of server work, restored on every path out.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// While a header load runs, the status line tells where it is once the load has taken longer
// than a moment; `show` brings the window up first for a load that runs before it is shown.
class TLoadProgress {
public:
    TLoadProgress(engine::TDrelvanEngine& engine, QDialog& window, QLabel& status, bool show)
        : FEngine(engine) {
        FTimer.start();
        FEngine.OnHeaderProgress = [this, &window, &status, show](const engine::THeaderProgress& p) {
            if (FTimer.elapsed() < TwndDrelvan_Result::LoadProgressDelayMs) return;
            if (p.AccountIndex >= FEngine.FAccounts.size()) return;
            const engine::TAccount& a = FEngine.FAccounts[p.AccountIndex];
            const QString account = QString::fromStdString(engine::AccountName(a));
            status.setText(QStringLiteral("Načítám hlavičky: %1, %2 z %3").arg(account).arg(p.Done).arg(p.Total));
            if (show && !window.isVisible()) window.show();
        };
    }
    ~TLoadProgress() { FEngine.OnHeaderProgress = nullptr; }
    TLoadProgress(const TLoadProgress&) = delete;
    TLoadProgress& operator=(const TLoadProgress&) = delete;

private:
    engine::TDrelvanEngine& FEngine;
    QElapsedTimer FTimer;
};

// Marks the window busy with the server for its lifetime, with its controls off when
// `disable`: the POP3 client processes events while it waits, and a refill or a second
// operation meanwhile would pull the tree or the connection from under the running one.
struct TwndDrelvan_Result::TServerWork {
    TServerWork(TwndDrelvan_Result& window, bool disable)
        : Window(window), Disabled(disable), Focus(window.focusWidget()) {
        Window.FServerWork = true;
        if (Disabled) Window.setEnabled(false);
    }
    ~TServerWork() {
        if (Disabled) Window.setEnabled(true);
        Window.FServerWork = false;
        // Disabling passed the focus on, to a button Space would press: it goes back.
        if (Focus != nullptr && Focus->isEnabled()) Focus->setFocus();
    }
    TServerWork(const TServerWork&) = delete;
    TServerWork& operator=(const TServerWork&) = delete;
    TwndDrelvan_Result& Window;
    const bool Disabled;
    const QPointer<QWidget> Focus;
};

// A warning box over `parent` with the one button "OK".
inline void ShowWarning(QWidget* parent, const QString& text) {
    platform::Dialogs().Message(parent, platform::MsgKind::Warning, QStringLiteral("Drelvan"), text,
                                platform::MsgButtons::Ok);
}

} // namespace ui
