/*
 * Checks how the preferences and the status window's sort order are stored and read back, with a
 * test double and with real INI files in a temporary folder. Tests write values and read them into
 * a structure that starts out different, or lay down hand-made file text and read it over known
 * values; either way a field left alone can be told from one that was read. Two tests look at
 * where the user's own file lies and who may open it, and for that they change process-wide path
 * settings.
 */
#include "engine/Prefs.h"

#include "platform/PrefStoreDouble.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace engine;
using platform::EPrefStoreError;
using platform::TPrefStoreDouble;
using platform::TSettingsPrefStore;

namespace {

// In the order in which WritePrefs must write them. A new preference belongs here at its place, or
// both the order test and the round trip fail.
const QStringList MainNames = {"MailClient", "CheckAtStartup", "ShowDlg",  "ShowErrors",   "ShowDetails",
                               "ShowBlocked", "UseSound",      "ExpandTree", "ShowBalloons", "AutoCheckUpdate",
                               "ReportCountChanges", "NoticeCountOnly"};

// Every field with its own value, so that a swap of two fields shows.
TSettings Distinct(bool first) {
    // Neighbouring Booleans get opposite values, and the two variants together put both true and
    // false through every stored Boolean.
    TSettings s;
    // The quotes, comma, semicolon, backslash and hash can have a meaning of their own in an INI
    // file, so they show whether the text is escaped properly.
    s.MailClient = first ? QString::fromUtf8("\"/opt/Pošta pro mě/mail\" -x, a;b=c\\d #1") : "thunderbird";
    s.CheckAtStartup = first;
    s.ShowDlg = !first;
    s.ShowErrors = first;
    s.ShowDetails = !first;
    s.ShowBlocked = first;
    s.UseSound = !first;
    s.ExpandTree = first;
    s.ShowBalloons = !first;
    s.AutoCheckUpdate = first;
    s.ReportCountChanges = !first;
    s.NoticeCountOnly = first;
    // The same in both variants: reading must leave this field alone, so the comparison holds
    // without its being stored.
    s.RunPars = "not stored";
    return s;
}

// Compares field by field, so a field added to TSettings goes unnoticed until it gets a line here.
void ExpectSame(const TSettings& a, const TSettings& b) {
    EXPECT_EQ(a.MailClient, b.MailClient);
    EXPECT_EQ(a.CheckAtStartup, b.CheckAtStartup);
    EXPECT_EQ(a.ShowDlg, b.ShowDlg);
    EXPECT_EQ(a.ShowErrors, b.ShowErrors);
    EXPECT_EQ(a.ShowDetails, b.ShowDetails);
    EXPECT_EQ(a.ShowBlocked, b.ShowBlocked);
    EXPECT_EQ(a.UseSound, b.UseSound);
    EXPECT_EQ(a.ExpandTree, b.ExpandTree);
    EXPECT_EQ(a.ShowBalloons, b.ShowBalloons);
    EXPECT_EQ(a.AutoCheckUpdate, b.AutoCheckUpdate);
    EXPECT_EQ(a.ReportCountChanges, b.ReportCountChanges);
    EXPECT_EQ(a.NoticeCountOnly, b.NoticeCountOnly);
    EXPECT_EQ(a.RunPars, b.RunPars);
}

class Prefs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    // The folders on this path do not exist at first, so a write also shows that they get created.
    QString File() const { return Dir.filePath("Orvane/Drelvan/5.x.conf"); }
    // Opening for writing empties the file, so a case sees nothing of the one before.
    void WriteRaw(const QByteArray& content) const {
        QFile file(Dir.filePath("raw.conf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QTemporaryDir Dir;
};

} // namespace

TEST_F(Prefs, FirstRunChecksAtStartUpWithExactNewsAndLeavesTheRestBeforeReading) {
    TSettingsPrefStore store(File());
    TSettings s;
    // Set against the expected result, so that the false below must have been put there by
    // ReadPrefs.
    s.ReportCountChanges = true;
    ReadPrefs(store, s);
    TSettings expected;
    // The one field in which a first run differs from a default-made TSettings.
    expected.CheckAtStartup = true;
    ExpectSame(s, expected);
    EXPECT_EQ(s.MailClient, "");
    // A new user sees the waiting messages in the status window.
    EXPECT_TRUE(s.ShowBalloons && s.ShowDetails && s.ExpandTree);
    EXPECT_FALSE(s.ReportCountChanges) << "only arrivals are news";
    EXPECT_FALSE(s.ShowDlg || s.ShowErrors || s.ShowBlocked || s.UseSound || s.AutoCheckUpdate || s.NoticeCountOnly);
    EXPECT_FALSE(QFile::exists(File())); // reading writes nothing
}

TEST_F(Prefs, AFileFromBeforeTheNewsChoiceKeepsTheCountRuleUntilItIsChanged) {
    struct Case {
        const char* name;
        QByteArray content;
        bool countRule;
        bool checkAtStartup;
    };
    // What counts is whether the Main section has entries. With some but no ReportCountChanges the
    // count rule holds, and a missing CheckAtStartup stays false; without any, the values of a
    // first run apply.
    const Case cases[] = {
        {"written before the choice existed", "[Main]\nCheckAtStartup=false\nShowBalloons=true\n", true, false},
        {"the choice made: exact news", "[Main]\nCheckAtStartup=false\nReportCountChanges=false\n", false, false},
        {"the choice made: the count rule", "[Main]\nreportcountchanges=true\n", true, false},
        {"only other sections: a new profile", "[StatusView]\nSortColumn=2\n", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRaw(c.content);
        TSettings s;
        ReadPrefs(TSettingsPrefStore(Dir.filePath("raw.conf")), s);
        EXPECT_EQ(s.ReportCountChanges, c.countRule);
        EXPECT_EQ(s.CheckAtStartup, c.checkAtStartup);
    }
}

TEST_F(Prefs, RoundTripThroughTheFile) {
    for (const bool first : {true, false}) {
        TSettingsPrefStore store(File());
        WritePrefs(store, Distinct(first));
        // Starts from the opposite variant, so a Boolean that was not read keeps a wrong value and
        // fails the comparison.
        TSettings read = Distinct(!first);
        ReadPrefs(TSettingsPrefStore(File()), read);
        ExpectSame(read, Distinct(first));
    }
    QStringList stored = TSettingsPrefStore(File()).Names("Main");
    QStringList expected = MainNames;
    // Both lists are sorted because the order of the names in the file does not matter here; the
    // next test looks at the order of writing.
    stored.sort();
    expected.sort();
    EXPECT_EQ(stored, expected); // RunPars is not among them
}

TEST_F(Prefs, WritesTheNamesInTheirOrderThenFlushes) {
    TPrefStoreDouble store;
    WritePrefs(store, Distinct(true));
    std::vector<QString> expected;
    for (const QString& name : MainNames) expected.push_back("Main/" + name);
    EXPECT_EQ(store.Writes, expected);
    // One flush for the whole set, not one for each value.
    EXPECT_EQ(store.Flushes, 1);
    EXPECT_EQ(store.Read("Main", "MailClient").toString(), Distinct(true).MailClient);
    EXPECT_EQ(store.Read("Main", "ShowBalloons"), QVariant(false));
}

TEST_F(Prefs, NamesAreMatchedWithoutRegardToCase) {
    WriteRaw("[Main]\nmailclient=evolution\nSHOWDLG=true\nshowBalloons=false\nUnknown=true\n"
             "[Other]\nUseSound=true\n");
    TSettings s;
    // The default is true, so this shows that a missing name does not bring the default back.
    s.ExpandTree = false; // not stored: stays
    ReadPrefs(TSettingsPrefStore(Dir.filePath("raw.conf")), s);
    EXPECT_EQ(s.MailClient, "evolution");
    EXPECT_TRUE(s.ShowDlg);
    EXPECT_FALSE(s.ShowBalloons);
    EXPECT_FALSE(s.ExpandTree);
    EXPECT_FALSE(s.UseSound); // another section's value is not a preference
}

TEST_F(Prefs, HandEditedValuesReadAsTheirTypeOrLeaveTheField) {
    struct Case {
        const char* name;
        QByteArray line;
        bool showDlg;          // starts true
        QString mailClient;    // starts "before"
    };
    // ShowDlg starts true, so a false can come only from the file. An unquoted comma makes
    // QSettings read a list, whose parts are joined again with a comma and a blank: "a,b" becomes
    // "a, b". Quoted text stays as it is, and an empty client is a value of its own, not a missing
    // one.
    const Case cases[] = {
        {"false", "ShowDlg=false", false, "before"},
        {"capitals", "ShowDlg=FALSE", false, "before"},
        {"number zero", "ShowDlg=0", false, "before"},
        // Hand-edited files: a value that is no Boolean leaves the field.
        {"word", "ShowDlg=no", true, "before"},
        {"empty", "ShowDlg=", true, "before"},
        {"unquoted comma in the client", "MailClient=mail --to a,b", true, "mail --to a, b"},
        {"quoted client", "MailClient=\"mail , x\"", true, "mail , x"},
        {"empty client", "MailClient=", true, ""},
    };
    for (const Case& c : cases) {
        WriteRaw("[Main]\n" + c.line + "\n");
        TSettings s;
        s.ShowDlg = true;
        s.MailClient = "before";
        ReadPrefs(TSettingsPrefStore(Dir.filePath("raw.conf")), s);
        EXPECT_EQ(s.ShowDlg, c.showDlg) << c.name;
        EXPECT_EQ(s.MailClient, c.mailClient) << c.name;
    }
}

TEST_F(Prefs, StoreGivingOtherTypesIsReadToo) {
    TPrefStoreDouble store;
    store.Put("Main", "ShowDlg", true);
    // A number is taken as a Boolean: 1 reads as true.
    store.Put("Main", "UseSound", 1);
    store.Put("Main", "ExpandTree", QVariant()); // stored without a value: left
    TSettings s;
    s.ExpandTree = false;
    ReadPrefs(store, s);
    EXPECT_TRUE(s.ShowDlg);
    EXPECT_TRUE(s.UseSound);
    EXPECT_FALSE(s.ExpandTree);
}

TEST_F(Prefs, ADamagedStoreIsReportedAfterReadingWhatItCould) {
    // The third line lacks its closing bracket, which makes the file malformed after one good
    // value.
    WriteRaw("[Main]\nShowDlg=true\n[broken\nUseSound=true\n");
    TSettingsPrefStore store(Dir.filePath("raw.conf"));
    TSettings s;
    // The exception comes after the fields have been filled, so a caller that catches it still has
    // the usable part in s.
    EXPECT_THROW(ReadPrefs(store, s), EPrefStoreError);
    EXPECT_TRUE(s.ShowDlg);
    WritePrefs(store, s); // saving repairs the file
    TSettings again, fresh;
    // Reads through the same store object, which must not go on reporting the old damage; the
    // second read below opens the file afresh to show that it is whole on disk.
    EXPECT_NO_THROW(ReadPrefs(store, again));
    EXPECT_TRUE(again.ShowDlg);
    EXPECT_NO_THROW(ReadPrefs(TSettingsPrefStore(Dir.filePath("raw.conf")), fresh));
    EXPECT_TRUE(fresh.ShowDlg);
}

TEST_F(Prefs, AStoreThatCannotBeWrittenThrows) {
    TPrefStoreDouble store;
    // Values may be accepted and still not reach the disk, so a failed flush has to surface as an
    // exception.
    store.FailFlush = true;
    EXPECT_THROW(WritePrefs(store, TSettings{}), EPrefStoreError);
}

TEST(PrefsLocation, IsOrvaneDrelvan5xInTheUsersConfigFolder) {
    // Moves Qt's standard paths into a test folder, away from the user's real configuration. It
    // holds for the whole process, which is why the next test switches it off and then back.
    QStandardPaths::setTestModeEnabled(true);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    EXPECT_TRUE(config.contains("qttest"));
    EXPECT_EQ(PrefStoreFileName(), config + "/Orvane/Drelvan/5.x.conf");
    const auto store = OpenPrefStore();
    // The cast relies on OpenPrefStore giving a file-backed store, as the interface has no file
    // name to ask for.
    EXPECT_EQ(static_cast<TSettingsPrefStore&>(*store).FileName(), PrefStoreFileName());
}

// It holds the security choices and the servers seen speaking TLS.
TEST(PrefsLocation, TheFileIsTheUsersAloneAfterEverySave) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const bool testMode = QStandardPaths::isTestModeEnabled();
    // Kept apart from the value, since qgetenv gives an empty array both for an unset variable and
    // for an empty one.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // In test mode Qt ignores XDG_CONFIG_HOME, so it must be off for the temporary folder to take
    // effect.
    QStandardPaths::setTestModeEnabled(false);
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const QString file = PrefStoreFileName();
    // Stops before the first save if the redirection did not work, so the user's real file is not
    // touched.
    ASSERT_TRUE(file.startsWith(config.path()));
    // Keeps the permission bits without the file type. A file that cannot be examined gives 0,
    // which cannot pass for 0600.
    const auto mode = [&file] {
        struct stat st {};
        return ::stat(file.toLocal8Bit().constData(), &st) == 0 ? st.st_mode & 0777u : 0u;
    };
    // The store is destroyed when the lambda returns, so the mode is looked at after it has been
    // closed.
    const auto save = [] {
        const auto store = OpenPrefStore();
        WritePrefs(*store, TSettings{});
    };

    save();
    EXPECT_EQ(mode(), 0600u) << "a new file";
    ::chmod(file.toLocal8Bit().constData(), 0644);
    // Saving must also narrow a file that already exists: 0644 becomes 0600.
    save();
    EXPECT_EQ(mode(), 0600u) << "an older file, written as everybody's";

    if (wasSet)
        qputenv("XDG_CONFIG_HOME", saved);
    else
        qunsetenv("XDG_CONFIG_HOME");
    QStandardPaths::setTestModeEnabled(testMode);
}

TEST_F(Prefs, StatusViewSortRoundTripsAndIgnoresBadValues) {
    {
        TSettingsPrefStore store(File());
        TStatusViewSort sort;
        LoadStatusView(store, sort);
        // With nothing stored the defaults stay: -1 for no column, and ascending.
        EXPECT_EQ(sort.SortColumn, -1);
        EXPECT_FALSE(sort.Descending);
        SaveStatusView(store, {2, true});
    }
    TStatusViewSort sort;
    LoadStatusView(TSettingsPrefStore(File()), sort);
    EXPECT_EQ(sort.SortColumn, 2);
    EXPECT_TRUE(sort.Descending);

    struct Case {
        const char* name;
        QByteArray section;
        int column;
        bool descending; // starts 1, false
    };
    // Direction 1 means descending, and -1 is a valid column that stands for none. Below that, -2
    // and direction 2 are out of range, and 99999999999 does not fit a 32-bit int.
    const Case cases[] = {
        {"no column", "SortColumn=-1\nSortDirection=1", -1, true},
        {"any letter case", "sortcolumn=3\nSORTDIRECTION=1", 3, true},
        // Hand-edited files: values that are no column or direction leave the field.
        {"below no column", "SortColumn=-2\nSortDirection=2", 1, false},
        {"not numbers", "SortColumn=abc\nSortDirection=up", 1, false},
        {"too large", "SortColumn=99999999999", 1, false},
    };
    for (const Case& c : cases) {
        WriteRaw("[StatusView]\n" + c.section + "\n");
        // Column 1 differs from the default of -1, so a field left alone can be told from one that
        // was reset.
        TStatusViewSort s{1, false};
        LoadStatusView(TSettingsPrefStore(Dir.filePath("raw.conf")), s);
        EXPECT_EQ(s.SortColumn, c.column) << c.name;
        EXPECT_EQ(s.Descending, c.descending) << c.name;
    }
}

TEST(PrefsMailClient, EditTextIsTrimmedOfBlanksAndControlCharacters) {
    // Only the ends are trimmed. The blank inside the quoted path and the one before -x belong to
    // the command.
    EXPECT_EQ(TrimmedMailClient(" \t\"/opt/a b/mail\" -x \r\n\x7f"), "\"/opt/a b/mail\" -x");
    EXPECT_EQ(TrimmedMailClient(QString::fromUtf8("\x01pošta\x1f")), QString::fromUtf8("pošta"));
    // Text made of nothing but blanks and control characters ends up empty.
    EXPECT_EQ(TrimmedMailClient(" \n "), "");
}
