/*
 * Checks the commands that hand work to the desktop: starting the mail client, opening a mailto:
 * URL and writing autostart entries. A launcher double records what would be started, while the
 * autostart tests write real files into a temporary folder set up by their fixture.
 */
#include "app/ShellCommands.h"

#include "platform/Autorun.h"
#include "platform/ProcessDouble.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace app;

TEST(ShellCommands, RunsTheStoredCommandOrReportsThatItCannot) {
    platform::TProcessLauncherDouble launcher;
    EXPECT_TRUE(RunMailClient(launcher, "thunderbird -mail"));
    EXPECT_FALSE(RunMailClient(launcher, "")); // nothing to start: the window warns
    // The empty command reaches the launcher too, so refusing it is the launcher's answer and not
    // a check made before the call.
    EXPECT_EQ(launcher.Started, (std::vector<QString>{"thunderbird -mail", ""}));
    EXPECT_EQ(NoMailClientText(), QString::fromUtf8("Poštovní klient není zadán."));

    platform::TProcessLauncher real;
    // The real launcher must refuse the same empty command, as well as a program that doesn't
    // exist.
    EXPECT_FALSE(RunMailClient(real, ""));
    EXPECT_FALSE(RunMailClient(real, "/no/such/mail/client"));
}

TEST(ShellCommands, SendOpensAMailtoUrl) {
    platform::TProcessLauncherDouble launcher;
    launcher.OpenResult = false; // the outcome is not examined
    SendMail(launcher);
    ASSERT_EQ(launcher.Opened.size(), 1u);
    EXPECT_EQ(launcher.Opened.front().toString(), "mailto:");
}

class ShellAutorun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        platform::SetAutorunFolder(platform::arLocalMachine, Dir.filePath("etc"));
        platform::SetAutorunFolder(platform::arCurrentUser, Dir.filePath("home"));
    }
    void TearDown() override {
        // The folders are process-wide settings, so they are reset before Dir and its files
        // disappear.
        platform::SetAutorunFolder(platform::arLocalMachine, {});
        platform::SetAutorunFolder(platform::arCurrentUser, {});
    }
    static bool All() { return platform::IsAutorun(platform::arLocalMachine, "Drelvan", Exe); }
    static bool This() { return platform::IsAutorun(platform::arCurrentUser, "Drelvan", Exe); }

    QTemporaryDir Dir;
    static inline const QString Exe = "/opt/drelvan/drelvan";
};

TEST_F(ShellAutorun, ExactlyTheChosenEntryExists) {
    EXPECT_EQ(AutorunName(), "Drelvan");
    WriteAutorunChoice(false, true, Exe); // "jen pro tohoto uživatele"
    EXPECT_FALSE(All());
    EXPECT_TRUE(This());
    WriteAutorunChoice(true, false, Exe); // "pro všechny uživatele" removes the user's entry
    EXPECT_TRUE(All());
    EXPECT_FALSE(This());
    // The path is compared without regard to case, but an entry for another program's path does
    // not count.
    EXPECT_TRUE(platform::IsAutorun(platform::arLocalMachine, "Drelvan", "/OPT/DRELVAN/drelvan"));
    EXPECT_FALSE(platform::IsAutorun(platform::arLocalMachine, "Drelvan", "/usr/bin/drelvan"));
    WriteAutorunChoice(false, false, Exe); // autorun unchecked: both removed
    EXPECT_FALSE(All());
    EXPECT_FALSE(This());
    EXPECT_FALSE(QFile::exists(Dir.filePath("etc/Drelvan.desktop")));
    EXPECT_FALSE(QFile::exists(Dir.filePath("home/Drelvan.desktop")));
}
