// The program's entry. For now it offers only the command-line check.
#include "app/CheckCli.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Drelvan"));
    return app::RunCommandLine(QCoreApplication::arguments(), std::cout, std::cerr);
}
