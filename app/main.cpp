// The program's entry: `drelvan --check [--json]` for scripts, otherwise the tray program
// (`--demo` first sets up its isolated profile and demo server).
#include "app/Main.h"
#include "engine/CheckCli.h"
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

namespace {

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

// Brings the running window forward when a later start asks; a hidden window stays hidden.
void ComeForward(QWidget& window) {
    if (!window.isVisible()) return;
    if (window.isMinimized()) window.showNormal();
    window.raise();
    window.activateWindow();
}

} // namespace

int main(int argc, char* argv[]) {
    // "--json" alone is a command-line mistake, answered with the usage, not a tray program.
    if (HasArgument(argc, argv, "--check") || HasArgument(argc, argv, "--json"))
        return RunCheck(argc, argv);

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

    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Drelvan"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Drelvan"));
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
    app::TappDrelvan window(std::move(options));
    QObject::connect(&window, &app::TappDrelvan::closed, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&instance, &platform::TSingleInstance::messageReceived, &window,
                     [&window] { ComeForward(window); });

    window.FormCreate();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        window.cmPrefs(); // nowhere to live but in a window
    else if (window.TaskbarButtonVisible() && !window.isVisible())
        window.showMinimized(); // the taskbar entry that leads to the settings
    return QApplication::exec();
}
