// A mailbox with news and a profile that watches it, for bench/idle_wakeups.sh: the demo's
// server and profile, but with the preferences of a user who lets the tray icon tell about new
// mail (no status window opening by itself, no balloon, no melody). Started by the bench in a
// process of its own, so that the server's work is not counted as the watcher's. It prints
// "HOME=<profile folder>" once the server listens and serves until it is ended.
#include "app/demo/Demo.h"
#include "engine/Prefs.h"
#include "engine/SeenIds.h"
#include "engine/Settings.h"
#include "platform/PrefStore.h"

#include <QCoreApplication>

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

int main(int argc, char** argv) {
    // The server's thread inherits the mask: the end signal reaches sigwait below, so the
    // profile folder is removed on the way out.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    try {
        demo::TDemo demo;
        QCoreApplication application(argc, argv);
        auto store = engine::OpenPrefStore();
        engine::TSettings settings;
        engine::ReadPrefs(*store, settings);
        settings.ShowDlg = false;
        settings.ShowBalloons = false;
        settings.UseSound = false;
        engine::WritePrefs(*store, settings);
        store.reset();
        // The files carry the name of the program that made them; the watcher reads its own.
        const std::string accounts = demo.AccountsFile();
        const std::string watched = accounts.substr(0, accounts.rfind('/') + 1) + "drelvan.dlv";
        if (std::rename(accounts.c_str(), watched.c_str()) != 0 ||
            std::rename(engine::SeenIdsFile(accounts).c_str(), engine::SeenIdsFile(watched).c_str()) != 0)
            throw std::runtime_error("cannot name the profile's files for drelvan");
        std::printf("HOME=%s\n", demo.ProfileFolder().c_str());
        std::fflush(stdout);
        int signal = 0;
        sigwait(&ending, &signal);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "blinking_profile: %s\n", e.what());
        return 1;
    }
}
