// The publisher's signing tool: its key and signature are the ones the update check accepts.
#include "platform/UpdateSignature.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>

namespace {

const auto* const kQt = testsupport::AddQtEnvironment<QCoreApplication>("UpdateSignToolTest");

struct TRun {
    int exitCode = -1;
    QByteArray out;
};

TRun RunTool(const QStringList& args) {
    QProcess tool;
    tool.start(QStringLiteral(DRELVAN_BINARY_DIR "/tools/drelvan-sign"), args);
    if (!tool.waitForFinished(30000)) return {};
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            tool.readAllStandardOutput().trimmed()};
}

TEST(UpdateSignTool, KeyAndSignatureVerifyInTheUpdateCheck) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString key = dir.filePath(QStringLiteral("release.pem"));
    const TRun made = RunTool({"keygen", key});
    ASSERT_EQ(made.exitCode, 0);
    EXPECT_EQ(std::filesystem::status(key.toStdString()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(RunTool({"pubkey", key}).out, made.out);
    EXPECT_NE(RunTool({"keygen", key}).exitCode, 0); // an existing key is never overwritten

    const QString release = dir.filePath(QStringLiteral("Drelvan-5.0.1"));
    QFile file(release);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();
    const TRun signedRelease = RunTool({"sign", key, "Drelvan", "5.0.1", release});
    ASSERT_EQ(signedRelease.exitCode, 0);
    // The two elements of the update information, ready to paste.
    const QList<QByteArray> lines = signedRelease.out.split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "<SHA256>ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
                        "</SHA256>");
    ASSERT_TRUE(lines[1].startsWith("<Signature>") && lines[1].endsWith("</Signature>"));
    const QByteArray signature = lines[1].mid(11, lines[1].size() - 11 - 12);
    // Written out here rather than built: the format is what publisher and program share.
    const QByteArray manifest =
        "product=Drelvan\nversion=5.0.1\nfile=Drelvan-5.0.1\n"
        "sha256=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n";
    EXPECT_TRUE(platform::VerifyEd25519(manifest, signature, made.out));
    EXPECT_FALSE(platform::VerifyEd25519(QByteArray(manifest).replace("5.0.1\nfile", "9.0.0\nfile"),
                                         signature, made.out));
    // A value that could fake a line is refused, not signed.
    EXPECT_NE(RunTool({"sign", key, "Drelvan", "5.0.1\nfile=drelvan.ini", release}).exitCode, 0);
    EXPECT_NE(RunTool({"sign", key, "Drelvan", " 5.0.1", release}).exitCode, 0);
}

TEST(UpdateSignTool, HelpPrintsTheUsageAndSucceeds) {
    for (const char* option : {"--help", "-h"}) {
        const TRun run = RunTool({QString::fromLatin1(option)});
        EXPECT_EQ(run.exitCode, 0) << option;
        EXPECT_TRUE(run.out.startsWith("usage: drelvan-sign keygen PRIVATE.pem\n")) << option;
        EXPECT_TRUE(run.out.contains("drelvan-sign sign PRIVATE.pem PRODUCT VERSION FILE")) << option;
    }
}

TEST(UpdateSignTool, RefusesWhatItCannotUse) {
    QTemporaryDir dir;
    const QString notKey = dir.filePath(QStringLiteral("not-a-key.pem"));
    QFile file(notKey);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("-----BEGIN PRIVATE KEY-----\nnonsense\n-----END PRIVATE KEY-----\n");
    file.close();
    EXPECT_NE(RunTool({"sign", notKey, "Drelvan", "5.0.1", notKey}).exitCode, 0);
    EXPECT_NE(
        RunTool({"sign", dir.filePath(QStringLiteral("missing.pem")), "Drelvan", "5.0.1", notKey})
            .exitCode,
        0);
    EXPECT_EQ(RunTool({"sign", notKey, notKey}).exitCode, 2); // the old form signs nothing
    EXPECT_NE(RunTool({"keygen", dir.filePath(QStringLiteral("no/such/folder.pem"))}).exitCode, 0);
    EXPECT_EQ(RunTool({}).exitCode, 2);
}

} // namespace
