// The Debian package CPack makes from the install rules: exactly the programs, the menu entry
// and the icon, the libraries they use named as dependencies, and a menu entry that validates.
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>
#include <set>
#include <string>

namespace {

const auto* const QtEnvironment =
    testsupport::AddQtEnvironment<QCoreApplication>("test_PackageIntegrationTest");

struct TRun {
    int exitCode = -1;
    QString out;
    QString err;
};

TRun RunProgram(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    TRun run;
    // Stripping and compressing sanitizer builds takes a while.
    if (!process.waitForFinished(600000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// "Key=value" of a desktop entry's main group.
QString EntryValue(const QString& file, const QString& key) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return {};
    for (const QString& line : QString::fromUtf8(in.readAll()).split(u'\n'))
        if (line.startsWith(key + u'=')) return line.mid(key.size() + 1);
    return {};
}

} // namespace

TEST(Package, HoldsTheProgramsTheMenuEntryAndTheIconAndNamesTheirLibraries) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const TRun arch = RunProgram("dpkg", {"--print-architecture"});
    ASSERT_EQ(arch.exitCode, 0) << arch.err.toStdString();

    const TRun cpack = RunProgram(DRELVAN_CPACK, {"-G", "DEB", "--config", DRELVAN_BINARY_DIR "/CPackConfig.cmake",
                                           "-B", work.path()});
    ASSERT_EQ(cpack.exitCode, 0) << cpack.out.toStdString() << cpack.err.toStdString();
    const QString deb =
        work.filePath(QStringLiteral("drelvan_" DRELVAN_VERSION_TEXT "_%1.deb").arg(arch.out.trimmed()));
    ASSERT_TRUE(QFile::exists(deb)) << QDir(work.path()).entryList().join(' ').toStdString();

    // Files (not folders) with their mode and owner: what lands on the system, nothing more.
    const TRun contents = RunProgram("dpkg-deb", {"--contents", deb});
    ASSERT_EQ(contents.exitCode, 0) << contents.err.toStdString();
    std::map<std::string, std::string> files;
    for (const QString& line : contents.out.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList columns = line.split(u' ', Qt::SkipEmptyParts);
        if (columns.size() >= 6 && !columns[0].startsWith(u'd'))
            files[columns.last().toStdString()] = (columns[0] + u' ' + columns[1]).toStdString();
    }
    const std::map<std::string, std::string> expected = {
        {"./usr/bin/drelvan", "-rwxr-xr-x root/root"},
        {"./usr/bin/drelvan-msg", "-rwxr-xr-x root/root"},
        {"./usr/bin/drelvan-sign", "-rwxr-xr-x root/root"},
        {"./usr/share/applications/drelvan.desktop", "-rw-r--r-- root/root"},
        {"./usr/share/icons/hicolor/scalable/apps/drelvan.svg", "-rw-r--r-- root/root"},
    };
    EXPECT_EQ(files, expected);

    // The package names of the libraries, without versions or alternatives' order.
    const TRun depends = RunProgram("dpkg-deb", {"--field", deb, "Depends"});
    ASSERT_EQ(depends.exitCode, 0) << depends.err.toStdString();
    std::set<std::string> packages;
    for (const QString& item : depends.out.split(QRegularExpression(QStringLiteral("[,|]"))))
        packages.insert(item.trimmed().section(u' ', 0, 0).toStdString());
    for (const char* needed : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6",
                               "libqt6network6", "libqt6svg6", "libqt6dbus6", "libssl3", "libasound2", "libsecret-1-0"})
        EXPECT_TRUE(packages.count(needed)) << needed << " missing from: " << depends.out.toStdString();

    const QString root = work.filePath("root");
    const TRun extract = RunProgram("dpkg-deb", {"--extract", deb, root});
    ASSERT_EQ(extract.exitCode, 0) << extract.err.toStdString();
    const QString entry = root + "/usr/share/applications/drelvan.desktop";
    const TRun validate = RunProgram("desktop-file-validate", {entry});
    EXPECT_EQ(validate.exitCode, 0) << validate.err.toStdString();
    EXPECT_EQ(validate.out + validate.err, QString()); // not even a hint
    // The entry starts the packaged program and shows the packaged icon.
    EXPECT_TRUE(QFile::exists(root + "/usr/bin/" + EntryValue(entry, "Exec")));
    EXPECT_TRUE(QFile::exists(root + "/usr/share/icons/hicolor/scalable/apps/" +
                              EntryValue(entry, "Icon") + ".svg"));

    // The stripped program still runs.
    const TRun version = RunProgram(root + "/usr/bin/drelvan", {"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.err.toStdString();
    EXPECT_EQ(version.out, QStringLiteral("drelvan " DRELVAN_VERSION_TEXT "\n"));
}
