/*
 * Keeps one online flag in step with Qt's process-wide network information and signals only when
 * that flag flips.
 */
#include "platform/NetworkWatch.h"

#include <QNetworkInformation>

namespace platform {

namespace {

bool CountsAsOnline(QNetworkInformation::Reachability reachability) {
    // Unknown passes as online; only a definite Disconnected is offline.
    return reachability != QNetworkInformation::Reachability::Disconnected;
}

} // namespace

TNetworkWatch::TNetworkWatch(QObject* parent) : QObject(parent) {
    // NetworkManager first: it is what the desktops run, and it tells disconnected from unknown.
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByName(u"networkmanager"))
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    QNetworkInformation* info = QNetworkInformation::instance();
    // Without a backend FOnline stays true and nothing is followed.
    if (!info) return;
    FOnline = CountsAsOnline(info->reachability());
    connect(info, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                const bool online = CountsAsOnline(reachability);
                // A change from Site to Online, for example, leaves the flag alone, so no signal
                // goes out.
                if (online == FOnline) return;
                FOnline = online;
                emit onlineChanged(online);
            });
}

// Asks the backend afresh, since FOnline cannot tell Unknown from online.
bool TNetworkWatch::Reported() const {
    const QNetworkInformation* info = QNetworkInformation::instance();
    return info && info->reachability() != QNetworkInformation::Reachability::Unknown;
}

} // namespace platform
