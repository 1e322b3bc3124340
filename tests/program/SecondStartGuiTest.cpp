// A second start of the built program on a desktop of its own (Xvfb with an XEmbed
// notification area): the settings window the user hid comes back, and the second start ends.
#include "tests/support/FakeDesktop.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

namespace {

const auto* const kDesktop = testsupport::AddPrivateDesktop("test_SecondStartGuiTest");

// The output of a small X tool, empty when it fails.
QString Tool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit) return {};
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

// How many top-level windows titled "Drelvan" are shown on the display; the tray icon's
// window sits inside the notification area and does not count.
int ShownSettingsWindows() {
    int shown = 0;
    const QString found = Tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                           QStringLiteral("--name"), QStringLiteral("^Drelvan$")});
    for (const QString& id : found.split(u'\n', Qt::SkipEmptyParts)) {
        const QString info = Tool(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"), id});
        for (const QString& line : info.split(u'\n'))
            if (line.trimmed().startsWith(QStringLiteral("Parent window id")) &&
                line.contains(QStringLiteral("(the root window)")))
                ++shown;
    }
    return shown;
}

// Waits (briefly, the event loop running) until `done` holds.
bool WaitUntil(const std::function<bool()>& done) {
    return testsupport::WaitUntil(done, 20000);
}

class SecondStart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Scratch.isValid());
        ASSERT_TRUE(testsupport::TPrivateDesktopEnvironment::Desktop().StartXEmbedTray());
        for (const char* folder : {"home", "home/.config", "run"})
            ASSERT_TRUE(QDir().mkpath(Scratch.filePath(QString::fromLatin1(folder))));
        QFile::setPermissions(Scratch.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The program in the scratch profile, on the private desktop.
    void Start(QProcess& process, const QStringList& arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), Scratch.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Scratch.filePath(QStringLiteral("home/.config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Scratch.filePath(QStringLiteral("run")));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(DRELVAN_PROGRAM), arguments);
    }

    QTemporaryDir Scratch;
};

} // namespace

TEST_F(SecondStart, BringsBackTheSettingsWindowTheUserHid) {
    // Without an account the settings window opens at start-up.
    QProcess first;
    Start(first, {QStringLiteral("-NUC")});
    ASSERT_TRUE(WaitUntil([] { return ShownSettingsWindows() == 1; })) << "no settings window";

    // Escape hides it to the notification area, as a user puts it away.
    const QString id = Tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                        QStringLiteral("--name"), QStringLiteral("^Drelvan$")})
                           .split(u'\n', Qt::SkipEmptyParts)
                           .value(0);
    Tool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id,
                                     QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(WaitUntil([] { return ShownSettingsWindows() == 0; })) << "Escape did not hide it";

    QProcess second;
    Start(second, {QStringLiteral("-NUC")});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(WaitUntil([] { return ShownSettingsWindows() == 1; }))
        << "the running program did not show its settings window";
    EXPECT_EQ(first.state(), QProcess::Running);

    first.kill();
    first.waitForFinished();
}
