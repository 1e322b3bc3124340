/*
 * These tests drive the ini-file preference store against real files in temporary folders, and its
 * double without any file. Where persistence matters, a test writes, flushes and then opens a
 * second store on the same path, so the values checked come from disk and not from the first
 * object. The error tests lay out a broken file or an impossible path first and watch ReadProblem
 * and Flush.
 */
#include "platform/PrefStore.h"
#include "platform/PrefStoreDouble.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// A file that cannot be opened reads as empty, so a missing file shows up as a failed contains()
// check in the caller.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(PrefStore, KeepsValuesPerSectionInAnIniFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder "sub" does not exist yet, so the test also needs the store to create it by the
    // time of the flush.
    const QString file = dir.filePath("sub/prefs.conf");
    {
        TSettingsPrefStore store(file);
        EXPECT_TRUE(store.Names("Main").isEmpty());
        EXPECT_FALSE(store.Read("Main", "MailClient").isValid());
        // Quotes, comma, semicolon, equals sign, backslash and a non-ASCII letter can all upset an
        // ini parser; the value must come back unchanged after reopening.
        store.Write("Main", "MailClient", QString::fromUtf8("\"/opt/Pošta/mail\" -x, a;b=c\\d"));
        store.Write("Main", "ShowDlg", true);
        store.Write("StatusView", "SortColumn", 2);
        store.Flush();
        EXPECT_TRUE(store.ReadProblem().isEmpty());
    }
    TSettingsPrefStore store(file);
    EXPECT_EQ(store.FileName(), file);
    EXPECT_EQ(store.Names("Main"), (QStringList{"MailClient", "ShowDlg"}));
    EXPECT_EQ(store.Read("Main", "MailClient").toString(), QString::fromUtf8("\"/opt/Pošta/mail\" -x, a;b=c\\d"));
    // An ini file holds text without types, so the bool is compared as "true" and the number is
    // converted with toInt().
    EXPECT_EQ(store.Read("Main", "ShowDlg").toString(), "true");
    EXPECT_EQ(store.Read("StatusView", "SortColumn").toInt(), 2);
    EXPECT_TRUE(ReadAll(file).contains("[Main]"));
    EXPECT_TRUE(ReadAll(file).contains("[StatusView]"));
}

TEST(PrefStore, WritingReplacesANameThatDiffersOnlyInCase) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("prefs.conf");
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    // Two spellings of one name stand beside an unrelated one. Writing ShowDlg must remove both,
    // which leaves ShowDlg and UseSound.
    raw.write("[Main]\nshowdlg=true\nSHOWDLG=true\nUseSound=true\n");
    raw.close();

    TSettingsPrefStore store(file);
    store.Write("Main", "ShowDlg", false);
    store.Flush();
    TSettingsPrefStore again(file);
    EXPECT_EQ(again.Names("Main"), (QStringList{"ShowDlg", "UseSound"}));
    EXPECT_EQ(again.Read("Main", "ShowDlg").toString(), "false");
}

TEST(PrefStore, ADamagedFileIsReportedAndRewrittenWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("prefs.conf");
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    // The third line lacks its closing bracket. The value before it must still be readable
    // although the file is reported as damaged.
    raw.write("[Main]\nShowDlg=true\n[broken\nUseSound=true\n");
    raw.close();

    TSettingsPrefStore store(file);
    EXPECT_TRUE(store.ReadProblem().contains(file));
    EXPECT_EQ(store.Read("Main", "ShowDlg").toString(), "true");
    store.Write("Main", "ShowDlg", false);
    EXPECT_NO_THROW(store.Flush());
    // The flush clears the reported problem and keeps the new value; the fresh store below shows
    // that the file itself parses again.
    EXPECT_TRUE(store.ReadProblem().isEmpty());
    EXPECT_EQ(store.Read("Main", "ShowDlg").toString(), "false");
    EXPECT_TRUE(TSettingsPrefStore(file).ReadProblem().isEmpty());
}

TEST(PrefStore, AFileThatCannotBeWrittenThrows) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TSettingsPrefStore store(dir.filePath("blocker/prefs.conf")); // a file where the folder should be
    // This write stands outside the try block: a bad path is expected to surface at Flush, not
    // here.
    store.Write("Main", "ShowDlg", true);
    try {
        store.Flush();
        FAIL() << "no error";
    } catch (const EPrefStoreError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QString::fromUtf8("Nastavení nelze uložit do souboru %1.").arg(dir.filePath("blocker/prefs.conf")));
    }
}

TEST(PrefStore, DoubleKeepsOrderAndFoldsCaseOnlyWhenWriting) {
    TPrefStoreDouble store;
    // Put keeps both spellings side by side, which lets a test set up a store with such
    // duplicates.
    store.Put("Main", "showdlg", "true");
    store.Put("Main", "ShowDlg", "false");
    EXPECT_EQ(store.Names("Main"), (QStringList{"showdlg", "ShowDlg"}));
    store.Write("Main", "B", 1);
    store.Write("Main", "A", 2);
    // "b" takes over the place of "B", so the order is b, A and not A, b. Writes still logs each
    // call under the spelling it was given.
    store.Write("Main", "b", 3);
    EXPECT_EQ(store.Names("Main"), (QStringList{"showdlg", "ShowDlg", "b", "A"}));
    EXPECT_EQ(store.Writes, (std::vector<QString>{"Main/B", "Main/A", "Main/b"}));
    EXPECT_EQ(store.Read("Main", "b").toInt(), 3);
    store.FailFlush = true;
    EXPECT_THROW(store.Flush(), EPrefStoreError);
    // The flush that threw is counted too.
    EXPECT_EQ(store.Flushes, 1);
}
