// The program's entry: `--help` and `--version` answer and end, `drelvan --check [--json]` is
// for scripts, otherwise the tray program (`--demo` first sets up its isolated profile and demo
// server).
#include "app/Main.h"
#include "engine/CheckCli.h"
#include "platform/KeyringDouble.h"
#include "platform/SingleInstance.h"
#include "app/demo/Demo.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSystemTrayIcon>
#include <QTranslator>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <ostream>

namespace {

// Exit code for an option the program does not know.
constexpr int ExitUnknownOption = 2;

// The long options the program takes; any other argument beginning with "--" is refused.
// Single-dash arguments stay free for -NUC and Qt's own options (-platform, -display ...).
constexpr const char* KnownOptions[] = {"--help", "--version", "--demo", "--check", "--json"};

void PrintUsage(std::ostream& out) {
    out << "usage: drelvan [--demo] [-NUC]\n"
           "       drelvan --check [--json]\n"
           "       drelvan --help | --version\n"
           "\n"
           "Without options Drelvan starts in the notification area; a second start hands over\n"
           "to the running one and ends.\n"
           "\n"
           "  --demo      start against a POP3 server of its own on 127.0.0.1 with sample\n"
           "              messages, in a temporary profile that is removed at the end\n"
           "  -NUC        skip the update check at start-up (also /NUC and \\NUC)\n"
           "  --check     check every active account once, print one line per account and\n"
           "              exit: 0 nothing new, 1 new mail, 2 an account or the accounts\n"
           "              file failed\n"
           "  --json      with --check: print the report as JSON, with the waiting headers\n"
           "  --help      print this text\n"
           "  --version   print the version\n";
}

// The first argument beginning with "--" that is not an option of the program, or null.
const char* UnknownOption(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) != 0) continue;
        bool known = false;
        for (const char* option : KnownOptions)
            known = known || std::strcmp(argv[i], option) == 0;
        if (!known) return argv[i];
    }
    return nullptr;
}

bool HasArgument(int argc, char* argv[], const char* wanted) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], wanted) == 0) return true;
    return false;
}

int RunCheck(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Drelvan"));
    return engine::RunCommandLine(QCoreApplication::arguments(), std::cout, std::cerr);
}

} // namespace

int main(int argc, char* argv[]) {
    if (HasArgument(argc, argv, "--help")) {
        PrintUsage(std::cout);
        return 0;
    }
    if (HasArgument(argc, argv, "--version")) {
        // The file version without its build field: the version the package carries.
        std::cout << "drelvan " << app::VersionInfo().FileVersion.section(u'.', 0, 2).toStdString()
                  << '\n';
        return 0;
    }
    // The check refuses wrong arguments itself (exit 64: its exit 2 means an account failed).
    // "--json" alone is a command-line mistake, answered with the usage, not a tray program.
    if (HasArgument(argc, argv, "--check") || HasArgument(argc, argv, "--json"))
        return RunCheck(argc, argv);
    if (const char* unknown = UnknownOption(argc, argv)) {
        std::cerr << "drelvan: unknown option " << unknown << '\n';
        PrintUsage(std::cerr);
        return ExitUnknownOption;
    }

    // The demo points the environment at its own profile: before anything reads a path.
    std::unique_ptr<demo::TDemo> demo;
    if (HasArgument(argc, argv, "--demo")) {
        try {
            demo = std::make_unique<demo::TDemo>();
        } catch (const std::exception& e) {
            std::cerr << "drelvan --demo: " << e.what() << '\n';
            return 1;
        }
    }

    // On X every flush of a window through shared memory costs a round trip to the server
    // before the next paint; the tray icon paints a frame a second all day while news waits,
    // and each frame would wake the program three times instead of once. The program's
    // windows are small enough to go through the socket.
    const bool ownNoMitShm = !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (ownNoMitShm) qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication application(argc, argv);
    // Read by now, as the display connection opened: the programs Drelvan starts (the mail
    // client, the browser) keep the user's environment.
    if (ownNoMitShm) qunsetenv("QT_XCB_NO_MITSHM");
    QCoreApplication::setApplicationName(QStringLiteral("Drelvan"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Drelvan"));
    // Ties the windows to the installed menu entry (its icon and name on Wayland panels).
    QGuiApplication::setDesktopFileName(QStringLiteral("drelvan"));
    // The program lives in the notification area; only closing the main window ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    platform::TSingleInstance instance(app::InstanceScope());
    if (!instance.Start(QCoreApplication::arguments())) return 0;

    // Qt's own texts (file dialogs, standard buttons) in Czech, like the rest of the program.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Czech), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);
    QApplication::setWindowIcon(platform::LoadAppIcon());

    app::TMainOptions options;
    options.Arguments = QCoreApplication::arguments();
    options.EndProcess = [] { std::_Exit(0); };
    options.NoNotificationArea = !QSystemTrayIcon::isSystemTrayAvailable();
    // The demo's server is on this machine: it is there whatever the network does.
    options.WatchSleepAndNetwork = !demo;
    // The demo's profile is thrown away at its end; so are the passwords typed into it.
    if (demo) options.Keyring = std::make_unique<platform::TKeyringDouble>();
    app::TappDrelvan window(std::move(options));
    QObject::connect(&window, &app::TappDrelvan::closed, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&instance, &platform::TSingleInstance::messageReceived, &window,
                     [&window] { window.ComeForward(); });

    window.FormCreate();
    window.ShowAtStartUp();
    return QApplication::exec();
}
