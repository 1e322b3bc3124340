#pragma once
// A system bus of our own for tests of sleep and network handling: a private dbus-daemon with
// a system-bus configuration, DBUS_SYSTEM_BUS_ADDRESS pointing at it, and fake logind and
// NetworkManager services on it. Nothing of the machine's own system bus is reached.
//
// The fake services answer on a thread of their own, as those of FakeDesktop do.
#include "tests/support/FakeDesktop.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace testsupport {

/// A private dbus-daemon of the system type; DBUS_SYSTEM_BUS_ADDRESS points at it. Made
/// before anything in the process uses the system bus.
class TPrivateSystemBus {
public:
    TPrivateSystemBus();
    bool Running() const { return FFailure.isEmpty(); }
    QString Failure() const { return FFailure; }
    QString Address() const { return FAddress; }

private:
    QTemporaryDir FDir;
    TChildProcess FBus;
    QString FAddress;
    QString FFailure;
};

class TFakeLogindObject;
class TFakeNetworkManagerObject;

/// Fake org.freedesktop.login1 (PrepareForSleep, Inhibit with a delay lock) and
/// org.freedesktop.NetworkManager (State, Connectivity and their changes).
class TFakeSystemServices {
public:
    /// Connects to the bus at `address` and offers both services, NetworkManager connected.
    explicit TFakeSystemServices(const QString& address);
    ~TFakeSystemServices();
    bool Running() const { return FRunning; }

    /// Announces PrepareForSleep(sleeping) as logind does. Callable from any thread.
    void PrepareForSleep(bool sleeping);
    /// Number of delay locks handed out so far.
    int LocksTaken() const;
    /// Whether the last delay lock handed out is still held by its taker.
    bool LockHeld() const;

    /// NetworkManager's state: connected globally (State 70, Connectivity 4) or disconnected
    /// (State 20, Connectivity 1), announced with PropertiesChanged.
    void SetConnected(bool connected);
    /// Any State and Connectivity (50 local, 60 site ...), announced the same way.
    void SetState(uint state, uint connectivity);

private:
    QString FConnectionName;
    QThread FThread;
    std::unique_ptr<TFakeLogindObject> FLogind;
    std::unique_ptr<TFakeNetworkManagerObject> FNetwork;
    bool FRunning = false;
};

/// Makes a TPrivateSystemBus with the fake services before the first test, removes both after
/// the last. Register it after the environment that makes the application (its services' thread
/// needs one) and before anything uses the system bus.
class TPrivateSystemEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    static TFakeSystemServices& Services();
};

/// Registers a TPrivateSystemEnvironment; call once at namespace scope.
const ::testing::Environment* AddPrivateSystemBus();

} // namespace testsupport
