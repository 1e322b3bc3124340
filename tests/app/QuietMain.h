#pragma once
// The tray program with doubles for everything outside it (tray icon, sound, dialogs,
// preferences, process launcher, server) and its autostart folders in a temporary folder:
// for tests that look at its windows only.
#include "app/Main.h"

#include "engine/Settings.h"
#include "platform/Autorun.h"
#include "platform/DialogsDouble.h"
#include "platform/KeyringDouble.h"
#include "platform/PrefStoreDouble.h"
#include "platform/ProcessDouble.h"
#include "platform/ToneOutput.h"
#include "platform/TrayIconDouble.h"
#include "tests/support/FakeTransport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace testsupport {

struct TQuietMain {
    QTemporaryDir Dir;
    platform::DialogsDouble Dialogs;
    platform::ScopedDialogs Scope{Dialogs};
    TFakeTransport Fake;

    TQuietMain() {
        platform::SetAutorunFolder(platform::arLocalMachine, Dir.filePath(QStringLiteral("etc")));
        platform::SetAutorunFolder(platform::arCurrentUser, Dir.filePath(QStringLiteral("home")));
        engine::Settings = engine::TSettings{};
    }
    ~TQuietMain() {
        platform::SetAutorunFolder(platform::arLocalMachine, {});
        platform::SetAutorunFolder(platform::arCurrentUser, {});
        engine::Settings = engine::TSettings{};
        EXPECT_TRUE(Dialogs.unexpected.empty());
    }

    // Where the accounts file of Options lives.
    std::string AccountsFile() const { return QDir(Dir.path()).filePath(QStringLiteral("drelvan.dlv")).toStdString(); }

    // Options for `drelvan -NUC` with the given preferences (empty ones when none).
    app::TMainOptions Options(std::unique_ptr<platform::TPrefStoreDouble> prefs = nullptr) {
        app::TMainOptions options;
        options.Arguments = {QStringLiteral("drelvan"), QStringLiteral("-NUC")};
        options.AccountsFile = AccountsFile();
        options.ExecutablePath = QStringLiteral("/usr/bin/drelvan");
        options.TrayIcon = std::make_unique<platform::TrayIconDouble>();
        options.ToneOutput =
            std::make_unique<platform::TRecordingToneOutput>(std::make_shared<platform::TToneLog>());
        options.PrefStore = prefs ? std::move(prefs) : std::make_unique<platform::TPrefStoreDouble>();
        options.Launcher = std::make_unique<platform::TProcessLauncherDouble>();
        options.POP = std::make_unique<pop3::TVopPOP>(Fake.MakeTransport());
        options.Keyring = std::make_unique<platform::TKeyringDouble>();
        return options;
    }
};

} // namespace testsupport
