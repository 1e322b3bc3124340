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
    file.write(QByteArray(3000, 'r'));
    file.close();
    const TRun signature = RunTool({"sign", key, release});
    ASSERT_EQ(signature.exitCode, 0);
    EXPECT_TRUE(platform::VerifyFileEd25519(release, signature.out, made.out));

    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("x");
    file.close();
    EXPECT_FALSE(platform::VerifyFileEd25519(release, signature.out, made.out));
}

TEST(UpdateSignTool, RefusesWhatItCannotUse) {
    QTemporaryDir dir;
    const QString notKey = dir.filePath(QStringLiteral("not-a-key.pem"));
    QFile file(notKey);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("-----BEGIN PRIVATE KEY-----\nnonsense\n-----END PRIVATE KEY-----\n");
    file.close();
    EXPECT_NE(RunTool({"sign", notKey, notKey}).exitCode, 0);
    EXPECT_NE(RunTool({"sign", dir.filePath(QStringLiteral("missing.pem")), notKey}).exitCode, 0);
    EXPECT_NE(RunTool({"keygen", dir.filePath(QStringLiteral("no/such/folder.pem"))}).exitCode, 0);
    EXPECT_EQ(RunTool({}).exitCode, 2);
}

} // namespace
