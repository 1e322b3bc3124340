#pragma once
// Whether the network is there, as the system's network service reports it (NetworkManager
// on most desktops). Where no report is available the network counts as always there.
#include <QObject>

namespace platform {

/// Follows the network's reachability. "Local" and "site" reachability count as online: a
/// mail server may well be on the local network.
class TNetworkWatch : public QObject {
    Q_OBJECT
public:
    /// Loads the system's network information backend (once per process) and follows it.
    explicit TNetworkWatch(QObject* parent = nullptr);

    /// Whether something reports the network's state now.
    bool Reported() const;
    /// Whether the network is reachable; true while nothing reports otherwise.
    bool IsOnline() const { return FOnline; }

signals:
    /// The network became reachable (true) or went away (false).
    void onlineChanged(bool online);

private:
    bool FOnline = true;
};

} // namespace platform
