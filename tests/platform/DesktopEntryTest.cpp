/*
 * Tests the helpers that read one group of a key file and turn its Exec value into arguments and
 * back. Raw text passes through a chain: the group reader trims and unescapes values, SplitExec
 * breaks an Exec value into arguments, and RemoveFieldCodes strips the percent codes. The
 * round-trip test writes with the inverse helpers in the opposite order and then reads its own
 * output. Tests that need files make them in a temporary folder of their own.
 */
#include "platform/DesktopEntry.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Returns the path even when writing failed: ADD_FAILURE marks the test as failed but lets it run
// on. The QFile closes when it goes out of scope, so the bytes are on disk before a caller reads
// the file.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

} // namespace

TEST(DesktopEntry, ReadsOneGroupWithItsValuesUnescaped) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = WriteFile(dir, "mail.desktop",
                                   "# comment\r\n"
                                   "[Other]\n"
                                   "Name=not this one\n"
                                   "\n"
                                   "[Desktop Entry]\r\n"
                                   "  Name =  Po\xC5\xA1ta  \r\n"
                                   "Name[cs]=Po\xC5\xA1ta CZ\n"
                                   "Comment=a\\sb\\tc\\\\d\\;e\n"
                                   "Name=second Name is ignored\n"
                                   "junk line without equals\n"
                                   "=no key\n"
                                   "[Desktop Entry]\n"
                                   "Exec=from a repeated group\n");
    const auto group = ReadKeyFileGroup(file, "Desktop Entry");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->value("Name"), QString::fromUtf8("Pošta"));
    EXPECT_EQ(group->value("Name[cs]"), QString::fromUtf8("Pošta CZ"));
    // The file holds a\sb\tc\\d\;e. The first three escapes become a blank, a tab and one
    // backslash, while \; keeps its backslash.
    EXPECT_EQ(group->value("Comment"), "a b\tc\\d\\;e");
    EXPECT_FALSE(group->contains("Exec"));
    // Name, Name[cs] and Comment are the three keys. The second Name, the line without an equals
    // sign and the line without a key add nothing.
    EXPECT_EQ(group->size(), 3);

    EXPECT_FALSE(ReadKeyFileGroup(file, "Missing Group"));
    EXPECT_FALSE(ReadKeyFileGroup(dir.filePath("no-such-file"), "Desktop Entry"));
    EXPECT_FALSE(ReadKeyFileGroup(dir.path(), "Desktop Entry")); // a folder is not a key file
}

TEST(DesktopEntry, RefusesAFileLargerThanTheLimit) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The closing # opens a comment line, so the filler added below changes the size of the file
    // and not its values.
    QByteArray content = "[Desktop Entry]\nName=x\n#";
    // The text so far is 24 bytes, so MaxKeyFileSize - 24 filler bytes give a file of exactly the
    // limit, which must still be read. One more byte must be refused.
    const QString atLimit = WriteFile(dir, "limit.desktop", content + QByteArray(MaxKeyFileSize - content.size(), 'x'));
    EXPECT_TRUE(ReadKeyFileGroup(atLimit, "Desktop Entry"));
    const QString over = WriteFile(dir, "over.desktop", content + QByteArray(MaxKeyFileSize - content.size() + 1, 'x'));
    EXPECT_FALSE(ReadKeyFileGroup(over, "Desktop Entry"));
}

TEST(DesktopEntry, SplitsExecByTheQuotingRules) {
    struct Case {
        const char* name;
        QString exec; // unescaped value
        // nullopt means the text cannot be split, as with a quote left open. An empty text is
        // valid and gives an empty list instead.
        std::optional<QStringList> args;
    };
    const Case cases[] = {
        {"plain words", "thunderbird -compose %u", QStringList{"thunderbird", "-compose", "%u"}},
        {"blanks and tabs between", "  a \t b  ", QStringList{"a", "b"}},
        {"quoted path with blanks", "\"/opt/My Mail/mail\" %U", QStringList{"/opt/My Mail/mail", "%U"}},
        {"escapes inside quotes", R"("a\"b\`c\$d\\e")", QStringList{R"(a"b`c$d\e)"}},
        {"other backslash kept", R"("a\nb")", QStringList{R"(a\nb)"}},
        {"empty quoted argument", "prog \"\" x", QStringList{"prog", "", "x"}},
        {"empty", "", QStringList{}},
        // Hand-written entries sometimes glue quotes to a word; taken leniently.
        {"quotes inside a word", "--opt=\"a b\"", QStringList{"--opt=a b"}},
        {"quote left open", "\"/opt/mail", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitExec(c.exec), c.args) << c.name;
}

TEST(DesktopEntry, RemovesFieldCodes) {
    struct Case {
        const char* name;
        QStringList in, out;
    };
    const Case cases[] = {
        {"codes as arguments dropped", {"mail", "%u", "%U", "%f", "%F", "%i", "%c", "%k"}, {"mail"}},
        {"deprecated codes dropped", {"mail", "%d", "%D", "%n", "%N", "%v", "%m"}, {"mail"}},
        {"literal percent", {"mail", "100%%"}, {"mail", "100%"}},
        {"code inside an argument", {"mail", "--to=%u"}, {"mail", "--to="}},
        {"double percent is not a code", {"%%u"}, {"%u"}},
        {"lone percent at the end", {"mail", "50%"}, {"mail", "50"}},
    };
    // An argument that is nothing but a code disappears, while --to=%u stays as --to=. Pairs are
    // taken from the left, so %%u gives a percent sign followed by a plain u.
    for (const Case& c : cases) EXPECT_EQ(RemoveFieldCodes(c.in), c.out) << c.name;
}

TEST(DesktopEntry, QuotedArgumentsComeBackUnchanged) {
    struct Case {
        const char* name;
        QString argument;
        QString written; // the Exec value as it stands in the file
    };
    const Case cases[] = {
        {"plain path", "/usr/bin/drelvan", "/usr/bin/drelvan"},
        {"blanks", "/opt/My Apps/drelvan", "\"/opt/My Apps/drelvan\""},
        {"dollar", "/opt/$HOME/drelvan", R"("/opt/\\$HOME/drelvan")"},
        {"backslash", R"(/opt/a\b)", R"("/opt/a\\\\b")"},
        {"double quote", "/opt/a\"b", R"("/opt/a\\"b")"},
        {"percent", "/opt/100%/drelvan", "/opt/100%%/drelvan"},
        {"backtick and parentheses", "/opt/`x`(1)", R"x("/opt/\\`x\\`(1)")x"},
        {"new line", "/opt/a\nb", R"("/opt/a\nb")"},
        {"letters beyond ASCII", QString::fromUtf8("/opt/Příliš žluťoučký/drelvan"),
         QString::fromUtf8("\"/opt/Příliš žluťoučký/drelvan\"")},
        {"empty", "", "\"\""},
    };
    for (const Case& c : cases) {
        // Two layers of escaping apply, the Exec quoting first and the key file escaping over it.
        // The one backslash in /opt/a\b is doubled by the first and doubled again by the second,
        // so four stand in the file. Reading has to undo them in reverse order.
        const QString written = EscapeKeyFileValue(QuoteExecArgument(c.argument));
        EXPECT_EQ(written, c.written) << c.name;
        const auto args = SplitExec(UnescapeKeyFileValue(written));
        ASSERT_TRUE(args) << c.name;
        // The percent sign comes back only in this step: 100% was written as 100%%, which
        // SplitExec leaves alone.
        EXPECT_EQ(RemoveFieldCodes(*args), QStringList{c.argument}) << c.name;
    }
}

TEST(DesktopEntry, ValuesWithBlanksAtTheEndsSurviveTheTrim) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString value = " two  blanks \t";
    // The reader trims plain blanks around a value, so the ones at the ends survive only if
    // escaping writes them in another form.
    const QString file = WriteFile(dir, "e.desktop", "[Desktop Entry]\nName=" + EscapeKeyFileValue(value).toUtf8() + "\n");
    const auto group = ReadKeyFileGroup(file, "Desktop Entry");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->value("Name"), value);
}

TEST(DesktopEntry, UpperCasesOnlyAsciiLettersAndReadsBooleans) {
    // Only a to z change. The accented letters stay lower case, so příliš becomes PříLIš.
    EXPECT_EQ(UpperCaseAscii(QString::fromUtf8("/usr/bin/příliš-Ab1")), QString::fromUtf8("/USR/BIN/PříLIš-AB1"));
    EXPECT_TRUE(IsTrueValue("true"));
    // Blanks around the word and its letter case do not matter, but yes is still not a true value.
    EXPECT_TRUE(IsTrueValue(" True "));
    EXPECT_TRUE(IsTrueValue("1"));
    EXPECT_FALSE(IsTrueValue("false"));
    EXPECT_FALSE(IsTrueValue(""));
    EXPECT_FALSE(IsTrueValue("yes"));
}
