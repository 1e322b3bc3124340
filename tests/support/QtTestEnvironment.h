// The one Qt application object a test program needs, made before its first test.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>
#include <string>

namespace testsupport {

/// A home of its own for the whole test program, made before Qt reads any folder: the
/// default mail client lookup and the preference paths never see the developer's files.
/// With `runtimeDir` XDG_RUNTIME_DIR moves there too (a private desktop sets its own).
struct TIsolatedHome {
    QTemporaryDir Dir;
    explicit TIsolatedHome(bool runtimeDir = false) {
        const QByteArray home = Dir.path().toUtf8();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"})
            qputenv(name, home + "/" + name);
        if (runtimeDir) qputenv("XDG_RUNTIME_DIR", home + "/XDG_RUNTIME_DIR");
    }
};

/// How a test program's Qt application meets the machine it runs on.
enum class TQtDesktop {
    Inherit,   // the environment as it is
    Offscreen, // windows drawn off screen
    Isolated,  // off screen, and no display or session bus of the developer's desktop
};

/// Creates the program's `TApp` (QCoreApplication or QApplication) before the first test and
/// destroys it after the last.
template <class TApp> class TQtEnvironment : public ::testing::Environment {
public:
    /// `name` becomes the application's argv[0].
    explicit TQtEnvironment(const char* name, TQtDesktop desktop = TQtDesktop::Inherit)
        : FName(name), FDesktop(desktop) {}

    void SetUp() override {
        if (FDesktop == TQtDesktop::Isolated) {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            qunsetenv("DISPLAY");
        }
        if (FDesktop != TQtDesktop::Inherit) qputenv("QT_QPA_PLATFORM", "offscreen");
        FArgv[0] = FName.data();
        FApp = std::make_unique<TApp>(FArgc, FArgv);
    }
    void TearDown() override { FApp.reset(); }

private:
    std::string FName;
    TQtDesktop FDesktop;
    // Qt keeps references to these for the application's lifetime.
    int FArgc = 1;
    char* FArgv[2] = {nullptr, nullptr};
    std::unique_ptr<TApp> FApp;
};

/// Registers a TQtEnvironment with GoogleTest; call once at namespace scope.
template <class TApp>
const ::testing::Environment* AddQtEnvironment(const char* name,
                                               TQtDesktop desktop = TQtDesktop::Inherit) {
    return ::testing::AddGlobalTestEnvironment(new TQtEnvironment<TApp>(name, desktop));
}

} // namespace testsupport
