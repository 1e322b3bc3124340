/*
 * Checks how a command line is split and started, and how a URL reaches the desktop, first with
 * the real launcher and then with its double. Real starts are detached, so the tests learn that a
 * program ran from a marker file it creates in the temporary folder. URLs are caught by a handler
 * registered for their scheme, so no mail program opens.
 */
#include "platform/Process.h"
#include "platform/ProcessDouble.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// A failed ASSERT leaves only this helper, not the calling test, which then goes on without a
// usable script.
void WriteScript(const QString& path, const QByteArray& body) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(file.permissions() | QFile::ExeOwner);
}

// Waits for a file that a started program writes, for a few seconds at most.
bool WaitForFile(const QString& path) {
    const QDeadlineTimer deadline(10000);
    // Only existence is tested: the shell creates the target of ">" before echo fills it, so a
    // caller cannot count on the content yet.
    while (!QFile::exists(path)) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(10);
    }
    return true;
}

// Takes the URLs handed to the desktop instead of the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
    // The desktop services call this by its name as a string, so it must stay invokable and keep
    // the name passed to setUrlHandler.
    Q_INVOKABLE void take(const QUrl& url) { urls << url; }
};

} // namespace

TEST(Process, CommandLineArgumentsSplitLikeQProcessUnlessTheWholeLineIsAFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString withBlank = dir.filePath("My Mail");
    ASSERT_TRUE(QDir().mkpath(withBlank));
    const QString program = withBlank + "/mailer";
    // The file must really exist, because the cases with an unquoted path depend on the whole line
    // naming a file.
    WriteScript(program, "");
    struct Case {
        const char* name;
        QString line;
        QStringList args;
    };
    // With " -x" added, the line no longer names an existing file, so it splits at the blank
    // inside "My Mail" and gives three arguments. The quoted form keeps the path whole.
    const Case cases[] = {
        {"program and arguments", "mailer -compose x", {"mailer", "-compose", "x"}},
        {"quoted program", '"' + program + "\" -x", {program, "-x"}},
        {"unquoted existing path with a blank", program, {program}},
        {"same with blanks around", "  " + program + " ", {program}},
        {"unquoted path with an argument splits", program + " -x", {dir.filePath("My"), "Mail/mailer", "-x"}},
        {"blank", " \t", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(CommandLineArguments(c.line), c.args) << c.name;
}

TEST(Process, StartsACommandLineDetached) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath("started");
    TProcessLauncher launcher;
    // The double quotes make the script one argument for -c; the single quotes inside are left for
    // the shell to read.
    EXPECT_TRUE(launcher.StartCommandLine("/bin/sh -c \"echo ok > '" + marker + "'\""));
    // A true result covers the start alone; the marker shows that the command ran. Waiting also
    // keeps the folder alive until the detached shell has used it.
    EXPECT_TRUE(WaitForFile(marker));

    // A program picked in a file dialog: a path with a blank and no quotes.
    const QString program = dir.filePath("My Mail client");
    const QString marker2 = dir.filePath("started2");
    WriteScript(program, "echo ok > '" + marker2.toUtf8() + "'\n");
    EXPECT_TRUE(launcher.StartCommandLine(program));
    EXPECT_TRUE(WaitForFile(marker2));
}

TEST(Process, ReportsACommandLineThatCannotStart) {
    TProcessLauncher launcher;
    EXPECT_FALSE(launcher.StartCommandLine(""));
    EXPECT_FALSE(launcher.StartCommandLine("   "));
    EXPECT_FALSE(launcher.StartCommandLine("/no/such/program --flag"));
    // A bare name is looked up in PATH, unlike the absolute path above; both must report failure.
    EXPECT_FALSE(launcher.StartCommandLine("drelvan-no-such-program-anywhere"));
}

TEST(Process, OpensUrlsThroughTheDesktop) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("mailto", &catcher, "take");
    TProcessLauncher launcher;
    EXPECT_TRUE(launcher.OpenUrl(QUrl("mailto:")));
    // The handler is process-wide and points at a local object, so it is removed before the ASSERT
    // below can leave the test early.
    QDesktopServices::unsetUrlHandler("mailto");
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.front().toString(), "mailto:");
}

TEST(Process, DoubleRecordsCallsAndFailsABlankLine) {
    TProcessLauncherDouble launcher;
    EXPECT_TRUE(launcher.StartCommandLine("mail -x"));
    EXPECT_FALSE(launcher.StartCommandLine(" "));
    launcher.StartResult = false;
    EXPECT_FALSE(launcher.StartCommandLine("mail"));
    EXPECT_TRUE(launcher.OpenUrl(QUrl("mailto:")));
    // Failed starts are recorded as well, both the blank line and the one refused through
    // StartResult. That switch does not affect OpenUrl.
    EXPECT_EQ(launcher.Started, (std::vector<QString>{"mail -x", " ", "mail"}));
    ASSERT_EQ(launcher.Opened.size(), 1u);
    EXPECT_EQ(launcher.Opened.front(), QUrl("mailto:"));
}

#include "ProcessTest.moc"
