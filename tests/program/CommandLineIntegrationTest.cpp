// The program's command line, run as a user runs it: the answers, the refusal of an unknown
// option, and the switches of the tray program, which still start it.
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <string>

namespace {

const auto* const QtEnvironment =
    testsupport::AddQtEnvironment<QCoreApplication>("test_CommandLineIntegrationTest");

struct TRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A profile of its own for every program started: nothing reaches the developer's desktop.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Scratch.isValid()); }

    QString Folder(const QString& name) const {
        QDir().mkpath(Scratch.filePath(name));
        return Scratch.filePath(name);
    }

    void Prepare(QProcess& process) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", Folder("home"));
        env.insert("XDG_CONFIG_HOME", Folder("home/.config"));
        env.insert("XDG_DATA_HOME", Folder("home/.local/share"));
        env.insert("XDG_CACHE_HOME", Folder("home/.cache"));
        env.insert("XDG_RUNTIME_DIR", RuntimeFolder());
        env.insert("TMPDIR", Folder("tmp"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("DISPLAY");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        process.setProcessEnvironment(env);
    }

    TRun Run(const QStringList& args) {
        QProcess process;
        Prepare(process);
        process.start(QStringLiteral(DRELVAN_PROGRAM), args);
        TRun run;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "drelvan did not finish";
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput().toStdString();
        run.err = process.readAllStandardError().toStdString();
        return run;
    }

    // The runtime folder holds one socket per running instance (mode 0700, as Qt requires).
    QString RuntimeFolder() {
        const QString folder = Folder("run");
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return folder;
    }
    qsizetype RunningInstances() const {
        return QDir(Scratch.filePath("run")).entryList({"*.sock"}, QDir::System).size();
    }

    // Starts the tray program and waits until it listens as the running instance.
    void StartTrayProgram(QProcess& process, const QStringList& args) {
        const qsizetype before = RunningInstances();
        Prepare(process);
        process.start(QStringLiteral(DRELVAN_PROGRAM), args);
        QDeadlineTimer deadline(60000);
        while (RunningInstances() == before && process.state() != QProcess::NotRunning &&
               !deadline.hasExpired())
            QThread::msleep(20);
        ASSERT_GT(RunningInstances(), before)
            << args.join(' ').toStdString() << ": " << process.readAllStandardError().toStdString();
    }

    static void Stop(QProcess& process) {
        process.kill();
        process.waitForFinished();
    }

    QTemporaryDir Scratch;
};

} // namespace

TEST_F(CommandLine, AnswersAndRefusals) {
    const std::string usage = "usage: drelvan";
    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
        std::string outStart; // stdout begins with it ("" for nothing on stdout)
        std::string errStart; // stderr begins with it ("" for nothing on stderr)
    };
    const Case cases[] = {
        {"help", {"--help"}, 0, usage, ""},
        {"version", {"--version"}, 0, "drelvan " DRELVAN_VERSION_TEXT "\n", ""},
        {"help wins over the tray program", {"--demo", "--help"}, 0, usage, ""},
        {"unknown option", {"--verbose"}, 2, "", "drelvan: unknown option --verbose\n" + usage},
        {"the update switch has no long spelling", {"--NUC"}, 2, "",
         "drelvan: unknown option --NUC\n" + usage},
        {"unknown option beside a known one", {"-NUC", "--quiet"}, 2, "",
         "drelvan: unknown option --quiet\n" + usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = Run(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out.substr(0, c.outStart.size()), c.outStart);
        EXPECT_EQ(run.out.empty(), c.outStart.empty()) << run.out;
        EXPECT_EQ(run.err.substr(0, c.errStart.size()), c.errStart);
        EXPECT_EQ(run.err.empty(), c.errStart.empty()) << run.err;
    }
}

TEST_F(CommandLine, TheTrayProgramStillTakesItsSwitches) {
    QProcess first;
    StartTrayProgram(first, {"-NUC"});
    // A later start reaches the tray program too: it hands over to the running one and ends.
    for (const QStringList& args : {QStringList{}, QStringList{"/NUC"}, QStringList{"\\NUC"},
                                    QStringList{"-nuc"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const TRun run = Run(args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err.find("usage:"), std::string::npos) << run.err;
    }
    // The demo has a profile of its own, so it runs as an instance of its own.
    QProcess demo;
    StartTrayProgram(demo, {"--demo"});
    Stop(demo);
    Stop(first);
}
