/*
 * Checks that starting at login can be switched on, read back and switched off through desktop
 * entry files, separately for the machine and for the current user. The fixture points both roots
 * into a fresh temporary folder before a test body runs; the body then acts through SetAutorun and
 * checks with IsAutorun or by reading the files. The folder overrides outlive a single test, so
 * they have to be cleared afterwards. The last test works without the fixture, because it needs
 * the default folders.
 */
#include "platform/Autorun.h"
#include "platform/DesktopEntry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Also decides the file name of the entry. Entry() and the expected file content spell it out by
// hand, so they must change together with it.
const QString Name = "Drelvan";
const QString Exe = "/opt/drelvan/bin/drelvan";

// Both roots point into a temporary folder for the test's life; never at /etc or ~.
class Autorun : public ::testing::Test {
protected:
    // The assertions confirm that the redirection took effect before anything is written. A fatal
    // failure here makes GoogleTest skip the test body, which keeps a broken override from
    // touching the real folders.
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        SetAutorunFolder(arLocalMachine, Dir.filePath("etc/xdg/autostart"));
        SetAutorunFolder(arCurrentUser, Dir.filePath("home/.config/autostart"));
        ASSERT_TRUE(AutorunFolder(arLocalMachine).startsWith(Dir.path()));
        ASSERT_TRUE(AutorunFolder(arCurrentUser).startsWith(Dir.path()));
    }
    // Passing {} drops an override and brings the default folder back. Without this, later tests
    // would inherit paths into a folder that is deleted along with the fixture.
    void TearDown() override {
        SetAutorunFolder(arLocalMachine, {});
        SetAutorunFolder(arCurrentUser, {});
    }
    QString Entry(TAutorunRoot root) const { return AutorunFolder(root) + "/Drelvan.desktop"; }
    // Writes raw bytes without going through SetAutorun, so a test can plant broken or hand-edited
    // entries. An ASSERT that fails in here leaves only this helper, not the calling test. The
    // file is closed on return, which flushes it before the entry is read.
    void WriteEntry(TAutorunRoot root, const QByteArray& content) const {
        // Opening a file does not create its parent folders, and the fixture does not create them
        // either.
        ASSERT_TRUE(QDir().mkpath(AutorunFolder(root)));
        QFile file(Entry(root));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QStringList FilesUnderDir() const {
        QStringList files;
        // QDir::Hidden is needed to descend into ".config"; without it, entries of the current
        // user would be missed.
        for (QDirIterator it(Dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            files << it.next();
        return files;
    }

    // GoogleTest builds a new fixture object for each test, so every test starts with an empty
    // folder, removed again when the object is destroyed.
    QTemporaryDir Dir;
};

} // namespace

TEST_F(Autorun, WritesAValidEntryForEachRootAndRemovesIt) {
    for (const TAutorunRoot root : {arLocalMachine, arCurrentUser}) {
        SetAutorun(root, true, Name, Exe);
        QFile file(Entry(root));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Compared byte for byte, so the order of the keys and the final line break count too.
        EXPECT_EQ(file.readAll(), "[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Drelvan\n"
                                  "Exec=/opt/drelvan/bin/drelvan\n"
                                  "X-GNOME-Autostart-enabled=true\n");
        EXPECT_TRUE(IsAutorun(root, Name, Exe));
    }
    // Relies on the loop having left both roots enabled: only then can removing one show that the
    // other is untouched.
    SetAutorun(arCurrentUser, false, Name, Exe);
    EXPECT_FALSE(QFile::exists(Entry(arCurrentUser)));
    EXPECT_FALSE(IsAutorun(arCurrentUser, Name, Exe));
    EXPECT_TRUE(IsAutorun(arLocalMachine, Name, Exe)); // the other root keeps its entry

    SetAutorun(arCurrentUser, false, Name, Exe); // removing a missing entry is harmless
    EXPECT_FALSE(IsAutorun(arCurrentUser, Name, Exe));
}

TEST_F(Autorun, EnablingAgainReplacesThePath) {
    SetAutorun(arCurrentUser, true, Name, "/old/drelvan");
    SetAutorun(arCurrentUser, true, Name, Exe);
    EXPECT_TRUE(IsAutorun(arCurrentUser, Name, Exe));
    // Shows that IsAutorun compares the stored path and does not merely look for an entry.
    EXPECT_FALSE(IsAutorun(arCurrentUser, Name, "/old/drelvan"));
}

// These characters have a meaning of their own in an Exec line; a bare percent sign, for one,
// would start a field code such as %U. Each path overwrites the entry of the path before it.
TEST_F(Autorun, PathsWithSpecialCharactersRoundTrip) {
    const QString paths[] = {
        "/opt/My Apps/drelvan",
        "/opt/a$b/drelvan",
        R"(/opt/back\slash/drelvan)",
        "/opt/quo\"te/drelvan",
        "/opt/100%/drelvan",
        "/opt/semi;colon&amp/drelvan",
        QString::fromUtf8("/home/jiří/Plocha/Drelvan čtečka/drelvan"),
    };
    for (const QString& path : paths) {
        SetAutorun(arCurrentUser, true, Name, path);
        EXPECT_TRUE(IsAutorun(arCurrentUser, Name, path)) << path.toStdString();
        // Reading the group separately shows that the odd path did not damage the other keys,
        // which IsAutorun alone would not reveal.
        const auto entry = ReadKeyFileGroup(Entry(arCurrentUser), "Desktop Entry");
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->value("Type"), "Application");
        EXPECT_EQ(entry->value("Name"), "Drelvan");
    }
}

// A matching Exec path is not enough: Hidden=true or the GNOME key set to false turns the entry
// off. Quotes and a field code after the path are ignored, but a real argument makes it a
// different command. Letter case is folded for ASCII only, so the accented folder in upper case
// does not match its lower-case form.
TEST_F(Autorun, IsAutorunReadsEntriesAsTheSessionWould) {
    struct Case {
        const char* name;
        QByteArray entry;  // empty: no entry at all
        QString path;      // asked for
        bool expected;
    };
    const Case cases[] = {
        {"same path", "[Desktop Entry]\nExec=/opt/drelvan/bin/drelvan\n", Exe, true},
        {"ASCII letter case differs", "[Desktop Entry]\nExec=/OPT/Drelvan/BIN/drelvan\n", Exe, true},
        {"letter case beyond ASCII differs", "[Desktop Entry]\nExec=/opt/P\xC5\x98\xC3\x8DLI\xC5\xA0/drelvan\n",
         QString::fromUtf8("/opt/příliš/drelvan"), false},
        {"another path", "[Desktop Entry]\nExec=/usr/bin/drelvan\n", Exe, false},
        {"quoted by hand", "[Desktop Entry]\nExec=\"/opt/drelvan/bin/drelvan\"\n", Exe, true},
        {"field code after the path", "[Desktop Entry]\nExec=/opt/drelvan/bin/drelvan %U\n", Exe, true},
        {"an argument after the path", "[Desktop Entry]\nExec=/opt/drelvan/bin/drelvan -nuc\n", Exe, false},
        {"hidden", "[Desktop Entry]\nExec=/opt/drelvan/bin/drelvan\nHidden=true\n", Exe, false},
        {"turned off in GNOME", "[Desktop Entry]\nExec=/opt/drelvan/bin/drelvan\nX-GNOME-Autostart-enabled=false\n",
         Exe, false},
        {"no Exec", "[Desktop Entry]\nName=Drelvan\n", Exe, false},
        // Truncated or hand-broken entries in the wild.
        {"quote left open", "[Desktop Entry]\nExec=\"/opt/drelvan/bin/drelvan\n", Exe, false},
        {"no desktop entry group", "Exec=/opt/drelvan/bin/drelvan\n", Exe, false},
        {"no entry", "", Exe, false},
    };
    for (const Case& c : cases) {
        // Clears the entry of the previous row; otherwise the row without an entry would still
        // find the one before it.
        QFile::remove(Entry(arCurrentUser));
        if (!c.entry.isEmpty()) WriteEntry(arCurrentUser, c.entry);
        EXPECT_EQ(IsAutorun(arCurrentUser, Name, c.path), c.expected) << c.name;
        // Nothing is written for the machine root in this test, so a true here would mean that the
        // roots are mixed up.
        EXPECT_FALSE(IsAutorun(arLocalMachine, Name, c.path)) << c.name;
    }
}

TEST_F(Autorun, AFolderThatCannotBeWrittenIsSilent) {
    // A regular file where the folder should be: even root cannot create the folder.
    QFile blocker(Dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SetAutorunFolder(arLocalMachine, Dir.filePath("blocker/autostart"));
    SetAutorun(arLocalMachine, true, Name, Exe);
    EXPECT_FALSE(IsAutorun(arLocalMachine, Name, Exe));
    SetAutorun(arLocalMachine, false, Name, Exe);
    // The blocker being the sole file shows that neither call wrote elsewhere under the folder or
    // removed the obstacle.
    EXPECT_EQ(FilesUnderDir(), QStringList{Dir.filePath("blocker")});
}

// The name becomes part of a path, so separators could move the entry: "../Drelvan" would land in
// "home/.config", one level above the autostart folder. That is still inside the temporary folder,
// where the final check would find it.
TEST_F(Autorun, NamesThatAreNotAFileNameWriteNothing) {
    for (const QString& name : {QString(), QString("../Drelvan"), QString("a/b"), QString(".."), QString(".")}) {
        SetAutorun(arCurrentUser, true, name, Exe);
        EXPECT_FALSE(IsAutorun(arCurrentUser, name, Exe)) << name.toStdString();
    }
    EXPECT_TRUE(FilesUnderDir().isEmpty()) << FilesUnderDir().join(", ").toStdString();
}

TEST(AutorunFolders, AreTheXdgFoldersUnlessOverridden) {
    // This setting is static and stays on for the rest of the process.
    QStandardPaths::setTestModeEnabled(true); // keeps the current user's folder out of the real home
    EXPECT_EQ(AutorunFolder(arLocalMachine), "/etc/xdg/autostart");
    EXPECT_EQ(AutorunFolder(arCurrentUser),
              QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart");
    // The path is only stored and returned; no entry is written there.
    SetAutorunFolder(arCurrentUser, "/tmp/elsewhere");
    EXPECT_EQ(AutorunFolder(arCurrentUser), "/tmp/elsewhere");
    SetAutorunFolder(arCurrentUser, {});
    EXPECT_TRUE(AutorunFolder(arCurrentUser).endsWith("/autostart"));
}
