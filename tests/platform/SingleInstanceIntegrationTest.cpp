// One running instance per scope, seen from real processes: each start of the program is a
// process of the small program single_instance_start.
#include "platform/SingleInstance.h"

#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

const auto* const QtEnvironment = testsupport::AddQtEnvironment<QCoreApplication>("test_SingleInstanceIntegrationTest");

// One child process and what it said.
class TStart {
public:
    TStart(const QString& folder, const QString& scope, const QString& mark) {
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess.start(QStringLiteral(SINGLE_INSTANCE_START), {folder, scope, mark});
    }
    ~TStart() {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }

    // Waits (a few seconds at most) for the line "CHILD:<line>"; false when it does not come.
    bool WaitFor(const QString& line) {
        const QDeadlineTimer deadline(10000);
        for (;;) {
            while (FProcess.canReadLine()) {
                const QString said = QString::fromUtf8(FProcess.readLine()).trimmed();
                if (said.startsWith(QStringLiteral("CHILD:"))) FLines << said.mid(6);
            }
            if (FLines.contains(line)) return true;
            if (deadline.hasExpired()) return false;
            if (!FProcess.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))) &&
                FProcess.state() == QProcess::NotRunning && !FProcess.canReadLine())
                return false;
        }
    }
    // Waits for the process to end; its exit code, or -1 when it did not end normally in time.
    int Finish() {
        if (!FProcess.waitForFinished(10000) || FProcess.exitStatus() != QProcess::NormalExit) return -1;
        return FProcess.exitCode();
    }
    // Ends the process as a crash would: no clean-up of its own.
    void Crash() {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    bool Running() const { return FProcess.state() == QProcess::Running; }

private:
    QProcess FProcess;
    QStringList FLines;
};

class SingleInstance : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString Folder = Dir.path();
};

TEST_F(SingleInstance, ASecondStartHandsOverItsCommandLineAndEndsWithZero) {
    TStart first(Folder, QStringLiteral("profile"), QStringLiteral("first"));
    ASSERT_TRUE(first.WaitFor(QStringLiteral("primary")));

    TStart second(Folder, QStringLiteral("profile"), QStringLiteral("-NUC"));
    EXPECT_TRUE(second.WaitFor(QStringLiteral("secondary")));
    EXPECT_EQ(second.Finish(), 0);
    EXPECT_TRUE(first.WaitFor(QStringLiteral("got drelvan -NUC")));
    EXPECT_TRUE(first.Running());

    // The first one still holds its place.
    TStart third(Folder, QStringLiteral("profile"), QStringLiteral("third"));
    EXPECT_TRUE(third.WaitFor(QStringLiteral("secondary")));
    EXPECT_EQ(third.Finish(), 0);
    EXPECT_TRUE(first.Running());
}

TEST_F(SingleInstance, ACrashedInstanceDoesNotLockTheNextStartOut) {
    platform::TSingleInstance names(QStringLiteral("profile"), Folder);
    {
        TStart crashed(Folder, QStringLiteral("profile"), QStringLiteral("crashed"));
        ASSERT_TRUE(crashed.WaitFor(QStringLiteral("primary")));
        crashed.Crash();
    }
    // What a crash leaves behind: the socket file and the lock file.
    EXPECT_TRUE(QFileInfo::exists(names.SocketPath()));
    EXPECT_TRUE(QFileInfo::exists(names.LockPath()));

    TStart next(Folder, QStringLiteral("profile"), QStringLiteral("next"));
    ASSERT_TRUE(next.WaitFor(QStringLiteral("primary")));
    TStart later(Folder, QStringLiteral("profile"), QStringLiteral("later"));
    EXPECT_TRUE(later.WaitFor(QStringLiteral("secondary")));
    EXPECT_TRUE(next.WaitFor(QStringLiteral("got drelvan later")));
}

TEST_F(SingleInstance, AnotherProfileRunsAnInstanceOfItsOwn) {
    TStart real(Folder, QStringLiteral("real profile"), QStringLiteral("real"));
    ASSERT_TRUE(real.WaitFor(QStringLiteral("primary")));
    TStart demo(Folder, QStringLiteral("demo profile"), QStringLiteral("demo"));
    EXPECT_TRUE(demo.WaitFor(QStringLiteral("primary")));
}

TEST_F(SingleInstance, ScopesNameDifferentShortSocketPaths) {
    const platform::TSingleInstance a(QStringLiteral("a"), Folder);
    const platform::TSingleInstance b(QStringLiteral("b"), Folder);
    EXPECT_NE(a.SocketPath(), b.SocketPath());
    EXPECT_EQ(a.SocketPath(), platform::TSingleInstance(QStringLiteral("a"), Folder).SocketPath());
    EXPECT_LT(a.SocketPath().toUtf8().size(), Folder.toUtf8().size() + 40);
}

} // namespace
