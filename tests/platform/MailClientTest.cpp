/*
 * Tests how the default mail program is found and how its command line is cleaned up. The small
 * text helpers for quotes, environment variables and joining arguments are checked first with
 * plain tables. The lookups then run against DesktopTree, a made-up system in a temporary folder
 * whose paths are passed in, so the programs and settings of the real machine play no part.
 * GetDefaultClient brings it together: it goes from the list of defaults to a desktop entry and
 * from there to a name and a command.
 */
#include "platform/MailClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace platform;

namespace {

// Creates missing parent folders first. A failed ASSERT returns only from this helper, so the
// calling test carries on with its failure recorded.
void WriteFile(const QString& path, const QByteArray& content, bool executable = false) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    file.close();
    // The execute bits matter because the command line tests tell a program from a plain file by
    // them.
    if (executable) file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

// A little system in a temporary folder: XDG folders, a search path with programs, and a
// program in a folder whose name has a blank. "@R@" in file contents stands for its root.
class DesktopTree {
public:
    // Uses EXPECT because the ASSERT macros contain a return statement that a constructor does not
    // allow.
    DesktopTree() {
        EXPECT_TRUE(Dir.isValid());
        Paths.ConfigHome = Root() + "/home/.config";
        Paths.ConfigDirs = {Root() + "/etc/xdg"};
        Paths.DataHome = Root() + "/home/.local/share";
        Paths.DataDirs = {Root() + "/usr/local/share", Root() + "/usr/share"};
        Paths.SearchPath = {Root() + "/bin"};
        for (const char* program : {"fakemail", "othermail", "fakewrapper"})
            WriteFile(Root() + "/bin/" + program, "#!/bin/sh\n", true);
        // Sits in the search path without execute permission, to show that finding a file by name
        // is not enough.
        WriteFile(Root() + "/bin/notexecutable", "data\n");
        WriteFile(MailerWithBlank(), "#!/bin/sh\n", true);
    }
    QString Root() const { return Dir.path(); }
    QString MailerWithBlank() const { return Root() + "/opt/My Mail/mailer"; }
    // The content is taken by value because the root is filled in on this copy. The shared entries
    // below can thus be used with any tree.
    void Put(const QString& relative, QByteArray content) const {
        content.replace("@R@", Root().toUtf8());
        WriteFile(Root() + '/' + relative, content);
    }

    // Removes the whole folder when the tree is destroyed, so paths taken from a tree are of use
    // only while it lives.
    QTemporaryDir Dir;
    TDesktopPaths Paths;
};

const QByteArray FakeEntry = "[Desktop Entry]\nType=Application\nName=Fake Mail\nExec=fakemail %u\n";
// Unlike the fake entry, this one has an argument besides the field code, so the results show that
// real arguments are kept and %u is dropped.
const QByteArray OtherEntry = "[Desktop Entry]\nType=Application\nName=Other Mail\nExec=othermail -compose %u\n";

// The ids may be a single one or several separated by semicolons, tried in that order.
QByteArray DefaultList(const QByteArray& ids) { return "[Default Applications]\nx-scheme-handler/mailto=" + ids + "\n"; }

} // namespace

TEST(MailClient, DequoteRemovesOnlyAnEnclosingPair) {
    struct Case {
        const char* name;
        QString text, expected;
    };
    // Only one layer is removed, so ""a"" becomes "a". A single quote mark is not a pair, even
    // though the text both starts and ends with it.
    const Case cases[] = {
        {"enclosed", "\"a b\"", "a b"},
        {"only at the start", "\"a b", "\"a b"},
        {"only at the end", "a b\"", "a b\""},
        {"two quotes", "\"\"", ""},
        {"one quote", "\"", "\""},
        {"inner quotes stay", "\"\"a\"\"", "\"a\""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Dequote(c.text, '"'), c.expected) << c.name;
    EXPECT_EQ(Dequote("'x'", '\''), "x");
    // Only the character passed in counts as a quote, so the other kind stays.
    EXPECT_EQ(Dequote("'x'", '"'), "'x'");
}

TEST(MailClient, ExpandEnvVarsReplacesTheFirstOccurrenceOfEachName) {
    // The entry for PAD has blanks around its name, which are trimmed before matching. One entry
    // has no name and one has an empty value, which must still replace its variable.
    const QStringList env = {"HOME=/home/jan", "ProgramFiles=/opt", "Drive=C:", " PAD =padded", "=hidden", "EMPTY="};
    struct Case {
        const char* name;
        QString text;
        bool backslashForm;
        QString expected;
    };
    // In the backslash form the name and the backslash before it are replaced, and the next one
    // stays: \ProgramFiles\mail becomes /opt\mail. For each name the percent form is tried first,
    // and if it is found the backslash form is left alone, as with \HOME %HOME%.
    const Case cases[] = {
        {"percent form", "%HOME%/bin/mail", false, "/home/jan/bin/mail"},
        {"any letter case", "%programfiles%/Mail/mail", false, "/opt/Mail/mail"},
        {"first occurrence only", "%HOME% %HOME%", false, "/home/jan %HOME%"},
        {"several names", "%Drive%%HOME%", false, "C:/home/jan"},
        {"backslash form when asked", "\\ProgramFiles\\mail", true, "/opt\\mail"},
        {"backslash form not asked", "\\ProgramFiles\\mail", false, "\\ProgramFiles\\mail"},
        {"percent form wins over backslash form", "\\HOME %HOME%", true, "\\HOME /home/jan"},
        {"name with blanks trimmed", "%PAD%", false, "padded"},
        {"empty value", "a%EMPTY%b", false, "ab"},
        {"unknown name stays", "%NOPE%", true, "%NOPE%"},
        {"lone percent", "100%", false, "100%"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandEnvVars(c.text, c.backslashForm, env), c.expected) << c.name;
}

TEST(MailClient, ExpandEnvVarsWorksOnTheTextChangedByEarlierEntries) {
    // The first entry brings in a name the second one replaces; the reverse order would not.
    EXPECT_EQ(ExpandEnvVars("%A%", false, {"A=%B%", "B=done"}), "done");
    // B is handled first and finds nothing to replace. A then brings in %B%, and no second pass is
    // made over the list.
    EXPECT_EQ(ExpandEnvVars("%A%", false, {"B=done", "A=%B%"}), "%B%");
    // An empty entry ends the environment, as in the system's block.
    EXPECT_EQ(ExpandEnvVars("%A%", false, {"", "A=x"}), "%A%");
}

TEST(MailClient, ExpandEnvVarsKeepsALongTail) {
    // Far longer than a short fixed buffer would hold, so a result cut to some limit would fail.
    const QString tail(5000, 'x');
    EXPECT_EQ(ExpandEnvVars("%A%" + tail, false, {"A=/a"}), "/a" + tail);
}

TEST(MailClient, ExpandEnvVarsUsesTheProcessEnvironmentByDefault) {
    // Set in capitals and looked up in small letters, so the letter case is ignored for the real
    // environment as well. It is unset again below to keep it from later tests.
    qputenv("DRELVAN_TEST_MAILDIR", "/srv/mail");
    EXPECT_EQ(ExpandEnvVars("%drelvan_test_maildir%/m", false), "/srv/mail/m");
    qunsetenv("DRELVAN_TEST_MAILDIR");
}

TEST(MailClient, CleanCommandLineCutsBackToAnExistingProgram) {
    DesktopTree tree;
    // Gives the case with %MAILROOT% something to expand, without touching the environment of the
    // test process.
    tree.Paths.Environment = {"MAILROOT=" + tree.Root() + "/opt"};
    const QString mailer = tree.MailerWithBlank();
    struct Case {
        const char* name;
        QString text, expected;
    };
    // An unquoted path with a blank in it is ambiguous: /opt/My Mail/mailer -mail %1 must be cut
    // after mailer, since /opt/My is no program. A name found through the search path comes back
    // as it was written, not as a full path. When nothing that can run is left, the result is
    // empty.
    const Case cases[] = {
        {"quoted path with an argument", '"' + mailer + "\" -mail", mailer},
        {"quoted path alone", '"' + mailer + '"', mailer},
        {"unquoted path with an argument", mailer + " -mail %1", mailer},
        {"name found in the search path", "fakemail %u", "fakemail"},
        {"name alone", "fakemail", "fakemail"},
        {"environment variable", "\"%MAILROOT%/My Mail/mailer\" -x", mailer},
        {"nothing that exists", "/no/such/mailer -mail", ""},
        {"name not in the search path", "nosuchmailer %u", ""},
        {"file in the search path that cannot run", "notexecutable", ""},
        {"a folder is not a program", tree.Root() + "/opt/My Mail", ""},
        {"empty", "", ""},
        {"blanks", "   ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CleanCommandLine(c.text, tree.Paths), c.expected) << c.name;
}

TEST(MailClient, CleanCommandLineCopesWithAVeryLongText) {
    DesktopTree tree;
    // The long argument has to be dropped to reach the program. The next line has no blank at all,
    // so there is no shorter command to fall back on and the result is empty.
    EXPECT_EQ(CleanCommandLine("fakemail " + QString(200000, 'a'), tree.Paths), "fakemail");
    EXPECT_EQ(CleanCommandLine('/' + QString(200000, 'a'), tree.Paths), "");
}

// The joined line is judged by QProcess::splitCommand, whose quoting differs from that of Exec
// values. Blanks and tabs would split an argument there, and a literal quote has to be written as
// three, which is why the cases mix them.
TEST(MailClient, JoinedCommandLinesSplitBackIntoTheirArguments) {
    const QStringList cases[] = {
        {"thunderbird"},
        {"/opt/My Mail/mailer", "-compose"},
        {"env", "A=b c", "/snap/bin/mailer"},
        {"say", "a\"b", "\"quoted\"", "end\""},
        {"tab\there", QString::fromUtf8("Příliš žluťoučký")},
    };
    for (const QStringList& args : cases) EXPECT_EQ(QProcess::splitCommand(JoinCommandLine(args)), args) << args.join('|').toStdString();
}

TEST(MailClient, DefaultClientFollowsTheSystemThenTheUser) {
    struct File {
        QString path; // below the tree's root
        QByteArray content;
    };
    struct Case {
        const char* name;
        std::vector<File> files;
        QString displayName, command; // "@R@" stands for the root
        // Empty unless a case sets it. Only the case with a list named after the desktop does.
        QStringList desktops = {};
    };
    // The first of each pair belongs to the system and the second to the user. An entry file may
    // also be placed in the folder of the other side.
    const QString sysList = "etc/xdg/mimeapps.list", userList = "home/.config/mimeapps.list";
    const QString sysApps = "usr/share/applications/", userApps = "home/.local/share/applications/";
    // Name and command are settled separately. A user entry with only Exec=othermail changes the
    // command but leaves the name Fake Mail. A missing Exec keeps the system's command, whereas an
    // Exec that names no existing program replaces it with nothing. An id may also stand for a
    // subfolder: vendor-mail.desktop is found as vendor/mail.desktop. A path with a blank loses
    // its quotes when it stands alone, but keeps them before an argument, as the line could not be
    // split correctly without them.
    const Case cases[] = {
        {"nothing registered", {}, "", ""},
        {"system default", {{sysList, DefaultList("fake.desktop")}, {sysApps + "fake.desktop", FakeEntry}},
         "Fake Mail", "fakemail"},
        {"user default replaces the system's",
         {{sysList, DefaultList("fake.desktop")}, {sysApps + "fake.desktop", FakeEntry},
          {userList, DefaultList("other.desktop")}, {userApps + "other.desktop", OtherEntry}},
         "Other Mail", "othermail -compose"},
        {"user default without a name keeps the system's name",
         {{sysList, DefaultList("fake.desktop")}, {sysApps + "fake.desktop", FakeEntry},
          {userList, DefaultList("other.desktop")}, {userApps + "other.desktop", "[Desktop Entry]\nExec=othermail\n"}},
         "Fake Mail", "othermail"},
        {"user default without Exec keeps the system's command",
         {{sysList, DefaultList("fake.desktop")}, {sysApps + "fake.desktop", FakeEntry},
          {userList, DefaultList("other.desktop")}, {userApps + "other.desktop", "[Desktop Entry]\nName=Other\n"}},
         "Other", "fakemail"},
        {"user command naming no program replaces the system's with nothing",
         {{sysList, DefaultList("fake.desktop")}, {sysApps + "fake.desktop", FakeEntry},
          {userList, DefaultList("other.desktop")},
          {userApps + "other.desktop", "[Desktop Entry]\nName=Other\nExec=/no/such/mailer %u\n"}},
         "Other", ""},
        {"system command naming no program",
         {{sysList, DefaultList("fake.desktop")}, {sysApps + "fake.desktop", "[Desktop Entry]\nName=Gone\nExec=gone %u\n"}},
         "Gone", ""},
        {"listed but not installed: the next one",
         {{sysList, DefaultList("missing.desktop;fake.desktop;")}, {sysApps + "fake.desktop", FakeEntry}},
         "Fake Mail", "fakemail"},
        {"user's hidden copy removes the system's entry",
         {{sysList, DefaultList("fake.desktop")}, {sysApps + "fake.desktop", FakeEntry},
          {userApps + "fake.desktop", "[Desktop Entry]\nHidden=true\n"}},
         "", ""},
        {"desktop's own list comes first",
         {{"etc/xdg/gnome-mimeapps.list", DefaultList("other.desktop")}, {sysList, DefaultList("fake.desktop")},
          {sysApps + "fake.desktop", FakeEntry}, {sysApps + "other.desktop", OtherEntry}},
         "Other Mail", "othermail -compose", {"gnome"}},
        {"config folders come before data folders",
         {{"usr/share/applications/mimeapps.list", DefaultList("other.desktop")}, {sysList, DefaultList("fake.desktop")},
          {sysApps + "fake.desktop", FakeEntry}, {sysApps + "other.desktop", OtherEntry}},
         "Fake Mail", "fakemail"},
        {"user's list in the data folder",
         {{"home/.local/share/applications/mimeapps.list", DefaultList("other.desktop")},
          {sysList, DefaultList("fake.desktop")}, {sysApps + "fake.desktop", FakeEntry},
          {sysApps + "other.desktop", OtherEntry}},
         "Other Mail", "othermail -compose"},
        {"entry in a vendor folder",
         {{sysList, DefaultList("vendor-mail.desktop")}, {sysApps + "vendor/mail.desktop", FakeEntry}},
         "Fake Mail", "fakemail"},
        {"quoted program path alone comes without quotes",
         {{sysList, DefaultList("m.desktop")},
          {sysApps + "m.desktop", "[Desktop Entry]\nName=M\nExec=\"@R@/opt/My Mail/mailer\" %u\n"}},
         "M", "@R@/opt/My Mail/mailer"},
        {"quoted program path keeps its argument",
         {{sysList, DefaultList("m.desktop")},
          {sysApps + "m.desktop", "[Desktop Entry]\nName=M\nExec=\"@R@/opt/My Mail/mailer\" -compose %U\n"}},
         "M", "\"@R@/opt/My Mail/mailer\" -compose"},
        {"a wrapper keeps what it runs",
         {{sysList, DefaultList("w.desktop")},
          {sysApps + "w.desktop", "[Desktop Entry]\nName=W\nExec=fakewrapper run org.mail @@u %u @@\n"}},
         "W", "fakewrapper run org.mail @@u @@"},
        // A broken entry seen in the wild: the command is dropped, the name still shows.
        {"Exec with a quote left open",
         {{sysList, DefaultList("m.desktop")}, {sysApps + "m.desktop", "[Desktop Entry]\nName=M\nExec=\"fakemail\n"}},
         "M", ""},
        {"only the Default Applications group counts",
         {{sysList, "[Added Associations]\nx-scheme-handler/mailto=fake.desktop\n"}, {sysApps + "fake.desktop", FakeEntry}},
         "", ""},
    };
    for (const Case& c : cases) {
        // A new tree for each case, so that files from one case cannot answer the lookup of the
        // next.
        DesktopTree tree;
        tree.Paths.Desktops = c.desktops;
        for (const File& f : c.files) tree.Put(f.path, f.content);
        // Filled beforehand to prove that both outputs are overwritten even when no client is
        // registered.
        QString name = "stale", command = "stale";
        GetDefaultClient("Mail", name, command, tree.Paths);
        EXPECT_EQ(name, c.displayName) << c.name;
        // Replaces in a copy, since the case is const and QString::replace changes the string it
        // is called on.
        EXPECT_EQ(command, QString(c.command).replace("@R@", tree.Root())) << c.name;
    }
}

TEST(MailClient, OnlyTheMailKindIsKnown) {
    DesktopTree tree;
    tree.Put("etc/xdg/mimeapps.list", DefaultList("fake.desktop"));
    tree.Put("usr/share/applications/fake.desktop", FakeEntry);
    QString name, command;
    // The kind is matched without regard to letter case: the cases above pass Mail and this one
    // mail.
    GetDefaultClient("mail", name, command, tree.Paths);
    EXPECT_EQ(command, "fakemail");
    // The outputs still hold the values of the call before. An unknown kind must clear them, or a
    // caller would take the mail program for a news reader.
    GetDefaultClient("News", name, command, tree.Paths);
    EXPECT_EQ(name, "");
    EXPECT_EQ(command, "");
}
