// One start of the program, as the single-instance test runs it in a process of its own:
//     single_instance_start <folder> <scope> <mark>
// It reports whether it became the running instance and then, if so, every command line
// handed to it, until it is killed.
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

void Say(const QString& line) {
    std::printf("CHILD:%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: single_instance_start <folder> <scope> <mark>\n");
        return 2;
    }
    platform::TSingleInstance instance(arguments[2], arguments[1]);
    QObject::connect(&instance, &platform::TSingleInstance::messageReceived,
                     [](const QStringList& received) { Say(QStringLiteral("got ") + received.join(u' ')); });
    const bool first = instance.Start({QStringLiteral("drelvan"), arguments[3]});
    Say(first ? QStringLiteral("primary") : QStringLiteral("secondary"));
    return first ? QCoreApplication::exec() : 0;
}
