// Answering modal windows that a test's own call opens and waits on.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace testsupport {

/// Once a modal window is up (named `name`, when given: another one may be up before it),
/// hands it to `act`, which should close it; closes it anyway when a failed check left it
/// open. Gives up after a few seconds when no such window comes.
inline void WhenModalShows(const QString& name, std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    const QDeadlineTimer deadline(5000);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, name, act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && !name.isEmpty() && modal->objectName() != name) modal = nullptr;
        if (modal == nullptr && !deadline.hasExpired()) return;
        timer->stop();
        timer->deleteLater();
        if (modal == nullptr) return;
        const QPointer<QWidget> guard(modal);
        act(modal);
        if (guard && guard->isVisible()) guard->close();
    });
    timer->start(5);
}

inline void WhenModalShows(std::function<void(QWidget*)> act) {
    WhenModalShows(QString(), std::move(act));
}

} // namespace testsupport
