// The start-up's update check end to end: settings file next to a stand-in executable, update
// information and download from a local HTTP server, the question answered by the dialogs
// double, balloons on the tray double, the hand-over recorded instead of done.
#include "app/Update.h"
#include "engine/Settings.h"
#include "platform/DialogsDouble.h"
#include "platform/ProcessDouble.h"
#include "platform/TrayIconDouble.h"
#include "platform/UpdateSignature.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/QtTestEnvironment.h"
#include "tests/support/TestSigningKey.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <memory>

using testsupport::THttpTestServer;

namespace {

const auto* const kQt = testsupport::AddQtEnvironment<QCoreApplication>("UpdateIntegrationTest");

using TPublisherKey = testsupport::TTestSigningKey;

const QString kQuestion =
    QStringLiteral("Používáte verzi 5.0.0.0, ale k dispozici je verze 5.0.1\r\n"
                   "Chcete vaši aplikaci nahradit touto novou verzí?");

class UpdateIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Settings = engine::TSettings{};
        engine::Settings.AutoCheckUpdate = true;
        ASSERT_TRUE(FDir.isValid());
    }

    QString Exe() const { return FDir.filePath(QStringLiteral("drelvan")); }
    QString Target() const { return FDir.filePath(QStringLiteral("Drelvan-5.0.1")); }

    void WriteIni(const QByteArray& server, const QByteArray& publicKey) {
        QFile file(FDir.filePath(QStringLiteral("drelvan.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Update]\nUpdateServer=" + server +
                   "\nURL=/drelvan/update.xml\n"
                   "VersionTag=LatestVersion\nProductNameTag=Product\nDownloadTag=DownloadURL\n"
                   "ClientSideNameTag=FileName\nRunPars=\nPublicKey=" +
                   publicKey + "\n");
    }
    static QByteArray Sha256Hex(const QByteArray& data) {
        return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    }
    // The signature `key` gives the manifest of `body` as version 5.0.1 named `fileName`.
    static QByteArray SignRelease(const TPublisherKey& key, const QByteArray& body,
                                  const QByteArray& fileName = "Drelvan-5.0.1") {
        return key.Sign(platform::UpdateManifest("Drelvan", "5.0.1", QString::fromUtf8(fileName),
                                                 Sha256Hex(body)));
    }
    // Offers version 5.0.1 of `body` as `fileName`, to be fetched from /files/new, with
    // `signature`.
    void Offer(const QByteArray& body, const QByteArray& signature,
               const QByteArray& fileName = "Drelvan-5.0.1") {
        Server.Set("/drelvan/update.xml",
                   THttpTestServer::Plain(
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DrelvanUpdate>\n"
                       " <LatestVersion>5.0.1</LatestVersion>\n <Product>Drelvan</Product>\n"
                       " <DownloadURL>" +
                       Server.Base().toLatin1() +
                       "/files/new</DownloadURL>\n"
                       " <FileName>" +
                       fileName +
                       "</FileName>\n"
                       " <SHA256>" +
                       Sha256Hex(body) +
                       "</SHA256>\n"
                       " <Signature>" +
                       signature + "</Signature>\n</DrelvanUpdate>\n"));
    }
    void Serve(const QByteArray& body) {
        Offer(body, SignRelease(Key, body));
        Server.Set("/files/new", THttpTestServer::Plain(body));
    }
    void Run() {
        Check.LoadUpdateSettings(Exe(), QStringLiteral("5.0.0.0"));
        Check.CheckForUpdate();
    }
    bool Downloaded() const { return Server.Requests.contains("/files/new"); }
    std::vector<std::string> Balloons() const {
        std::vector<std::string> out;
        std::copy_if(Tray.calls.begin(), Tray.calls.end(), std::back_inserter(out),
                     [](const std::string& call) { return call.rfind("setBalloon(", 0) == 0; });
        return out;
    }
    void WriteTarget(const QByteArray& content) {
        QFile file(Target());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Empty when there is no such file.
    static QByteArray ReadFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray TargetContent() const { return ReadFile(Target()); }
    QStringList FolderFiles() const {
        QStringList files = QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden);
        files.removeAll(QStringLiteral("drelvan.ini"));
        return files;
    }

    QTemporaryDir FDir;
    THttpTestServer Server;
    TPublisherKey Key;
    platform::DialogsDouble Dialogs;
    platform::ScopedDialogs ScopedDialogs{Dialogs};
    platform::TrayIconDouble Tray;
    platform::TProcessLauncherDouble Launcher;
    int Ended = 0;
    app::TUpdateCheck Check{Tray, Launcher, [this] { ++Ended; }};
};

TEST_F(UpdateIntegrationTest, NoSettingsFileOrEmptyAddressShowsNothing) {
    Serve(QByteArray(2000, 'n'));
    Run(); // no drelvan.ini at all
    WriteIni("", Key.PublicBase64());
    {
        QFile file(FDir.filePath(QStringLiteral("drelvan.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Update]\nUpdateServer=\nURL=\n");
    }
    Run();
    EXPECT_TRUE(Server.Requests.isEmpty());
    EXPECT_TRUE(Dialogs.calls.empty());
    EXPECT_TRUE(Tray.calls.empty());
    EXPECT_EQ(Check.LastOutcome(), platform::TUpdateOutcome::NoAddress);
}

TEST_F(UpdateIntegrationTest, AnswerNoDownloadsNothing) {
    WriteIni(Server.Base().toLatin1(), Key.PublicBase64());
    Serve(QByteArray(2000, 'n'));
    Dialogs.AnswerMessage(platform::MsgResult::No);
    Run();
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].text, kQuestion);
    EXPECT_EQ(Dialogs.calls[0].title, "Drelvan");
    EXPECT_FALSE(Downloaded());
    EXPECT_TRUE(FolderFiles().isEmpty());
    EXPECT_TRUE(Launcher.Started.empty());
    EXPECT_EQ(Ended, 0);
}

TEST_F(UpdateIntegrationTest, SignedDownloadShowsProgressThenStartsAndEnds) {
    WriteIni(Server.Base().toLatin1(), Key.PublicBase64());
    const QByteArray body(2000, 'u');
    Offer(body, SignRelease(Key, body));
    // The server stops at half the file until the balloon for that half has been shown.
    Server.Set("/files/new", THttpTestServer::Paused(body, 1000, [this] {
                   return Tray.balloonText == QStringLiteral("Stahuji novou verzi...50%");
               }));
    Check.WebUpdate().StallTimeoutMs = 5000; // a missing balloon fails fast
    WriteTarget("old version");
    Dialogs.AnswerMessage(platform::MsgResult::Yes);
    Run();
    EXPECT_EQ(TargetContent(), body); // the genuine file replaces the old one
    const std::vector<std::string> balloons = Balloons();
    EXPECT_NE(std::find(balloons.begin(), balloons.end(),
                        "setBalloon(Stahuji novou verzi...50%|Drelvan|information)"),
              balloons.end());
    ASSERT_FALSE(balloons.empty());
    EXPECT_EQ(balloons.back(), "setBalloon(Stahuji novou verzi...100%|Drelvan|information)");
    EXPECT_EQ(Tray.iconSetName, QString()); // the tray state is left alone
    EXPECT_EQ(Launcher.Started, std::vector<QString>{Target()});
    EXPECT_EQ(Ended, 1);
    EXPECT_EQ(std::filesystem::status(Target().toStdString()).permissions(),
              std::filesystem::perms::owner_all); // 0700
}

TEST_F(UpdateIntegrationTest, SmallDownloadShowsNoBalloon) {
    WriteIni(Server.Base().toLatin1(), Key.PublicBase64());
    Serve(QByteArray(500, 's'));
    Dialogs.AnswerMessage(platform::MsgResult::Yes);
    Run();
    EXPECT_TRUE(Balloons().empty());
    EXPECT_EQ(Launcher.Started, std::vector<QString>{Target()});
    EXPECT_EQ(Ended, 1);
}

TEST_F(UpdateIntegrationTest, BalloonsOffStillAsks) {
    engine::Settings.ShowBalloons = false;
    WriteIni(Server.Base().toLatin1(), Key.PublicBase64());
    Serve(QByteArray(2000, 'q'));
    Dialogs.AnswerMessage(platform::MsgResult::Yes);
    Run();
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].text, kQuestion);
    EXPECT_TRUE(Tray.calls.empty());
    EXPECT_EQ(Ended, 1);
}

TEST_F(UpdateIntegrationTest, UnverifiedDownloadIsRemovedAndNotStarted) {
    const QByteArray body(2000, 'v');
    const QByteArray other = body.left(1999);
    const TPublisherKey stranger;
    // An information that does not verify asks nothing; a file that is not the signed one is
    // downloaded and dropped.
    struct Case {
        const char* name;
        QByteArray signedBody, signature, publicKey;
        platform::TUpdateOutcome outcome;
    } const cases[] = {
        {"signed by another key", body, SignRelease(stranger, body), Key.PublicBase64(),
         platform::TUpdateOutcome::Unsigned},
        {"signed digest of other bytes", other, SignRelease(Key, other), Key.PublicBase64(),
         platform::TUpdateOutcome::Rejected},
        {"no signature", body, "", Key.PublicBase64(), platform::TUpdateOutcome::Unsigned},
        {"garbage signature", body, "not base64 at all", Key.PublicBase64(),
         platform::TUpdateOutcome::Unsigned},
        {"no public key set", body, SignRelease(Key, body), "", platform::TUpdateOutcome::Unsigned},
    };
    for (const bool oldFileThere : {false, true}) {
        for (const Case& c : cases) {
            if (oldFileThere) WriteTarget("old version");
            WriteIni(Server.Base().toLatin1(), c.publicKey);
            Offer(c.signedBody, c.signature);
            Server.Set("/files/new", THttpTestServer::Plain(body));
            if (c.outcome == platform::TUpdateOutcome::Rejected)
                Dialogs.AnswerMessage(platform::MsgResult::Yes);
            Run();
            EXPECT_EQ(Check.LastOutcome(), c.outcome) << c.name;
            // A file of that name that was there before is never touched.
            EXPECT_EQ(TargetContent(), oldFileThere ? "old version" : "") << c.name;
            EXPECT_EQ(FolderFiles(), oldFileThere ? QStringList{"Drelvan-5.0.1"} : QStringList{})
                << c.name;
        }
    }
    EXPECT_EQ(Dialogs.calls.size(), 2u); // only where the information verified
    EXPECT_EQ(Server.Requests.count("/files/new"), 2);
    EXPECT_TRUE(Launcher.Started.empty());
    EXPECT_EQ(Ended, 0);
    EXPECT_TRUE(Dialogs.unexpected.empty());
}

TEST_F(UpdateIntegrationTest, UnsafeFileNamesDownloadNothing) {
    WriteIni(Server.Base().toLatin1(), Key.PublicBase64());
    const QByteArray settings = ReadFile(FDir.filePath(QStringLiteral("drelvan.ini")));
    const QByteArray body(700, 'x');
    Server.Set("/files/new", THttpTestServer::Plain(body));
    struct Case {
        QByteArray name;
        platform::TUpdateOutcome outcome;
    } const cases[] = {
        {"../Drelvan-5.0.1", platform::TUpdateOutcome::UnsafeTarget},
        {"/tmp/Drelvan-5.0.1", platform::TUpdateOutcome::UnsafeTarget},
        {"sub/Drelvan", platform::TUpdateOutcome::UnsafeTarget},
        {"drelvan", platform::TUpdateOutcome::UnsafeTarget},     // the running program
        {"drelvan.ini", platform::TUpdateOutcome::UnsafeTarget}, // its settings and key
        {"", platform::TUpdateOutcome::Unsigned},                // no manifest names no file
    };
    for (const Case& c : cases) {
        Offer(body, SignRelease(Key, body, c.name), c.name);
        if (c.outcome == platform::TUpdateOutcome::UnsafeTarget)
            Dialogs.AnswerMessage(platform::MsgResult::Yes);
        Run();
        EXPECT_EQ(Check.LastOutcome(), c.outcome) << c.name.data();
    }
    EXPECT_FALSE(Downloaded());
    EXPECT_TRUE(FolderFiles().isEmpty());
    EXPECT_EQ(ReadFile(FDir.filePath(QStringLiteral("drelvan.ini"))), settings);
    EXPECT_TRUE(Launcher.Started.empty());
    EXPECT_EQ(Ended, 0);
}

TEST_F(UpdateIntegrationTest, FailedDownloadGoesOnQuietly) {
    WriteIni(Server.Base().toLatin1(), Key.PublicBase64());
    Offer(QByteArray(2000, 'f'), SignRelease(Key, QByteArray(2000, 'f'))); // not served: 404
    Dialogs.AnswerMessage(platform::MsgResult::Yes);
    Run();
    EXPECT_EQ(Check.LastOutcome(), platform::TUpdateOutcome::DownloadFailed);
    EXPECT_EQ(Dialogs.calls.size(), 1u); // the question only, no message of our own
    EXPECT_TRUE(FolderFiles().isEmpty());
    EXPECT_EQ(Ended, 0);
}

} // namespace
