// The web update checker against a local HTTP server, version order, safe file names, the
// update information document and the Ed25519 check.
#include "platform/WebUpdate.h"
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

#include <functional>
#include <memory>

using platform::TUpdateOutcome;
using platform::TWebUpdate;
using testsupport::THttpTestServer;

namespace {

// Calls the version, file name, document and signature functions directly with tables of inputs,
// then runs whole checks through the WebUpdateCheck fixture. There a test publishes a signed
// information document, sets the answer for "/file" where a download matters, and calls
// CheckForUpdate. The outcome it returns is compared with what the callbacks recorded, what the
// server was asked for and what lies in the temporary folder. Answers and limits must be in place
// before the call. GoogleTest builds a fresh fixture for each test, but the rounds of a loop
// inside one test share its counters, files and server.
const auto* const kQt = testsupport::AddQtEnvironment<QCoreApplication>("WebUpdateTest");

using TTestKey = testsupport::TTestSigningKey;

// --- version order ---------------------------------------------------------------------------

TEST(CompareVersions, OrdersDottedPartsAsNumbers) {
    // The expected value is the exact result, not just its sign. For "5.10" against "5.9" the
    // second parts compare as 10 and 9 and give 1, where a comparison as text would give -1.
    struct Case {
        const char* name;
        const char* a;
        const char* b;
        int expected;
    } const cases[] = {
        {"shorter with more parts", "5.0.0.0", "5.0.1", -1},
        {"two digit part", "5.10", "5.9", 1},
        {"equal", "5.0.1", "5.0.1", 0},
        {"missing parts are zero", "5.0", "5.0.0.0", 0},
        {"older", "4.9.9", "5.0", -1},
        {"leading zeros", "05.01", "5.1", 0},
        {"longer than any integer", "5.0.99999999999999999999999", "5.0.100", 1},
        {"suffix after digits", "5.1b", "5.1", 0}, // seen on servers: "5.1b" for a beta
        {"no version of our own", "", "0.1", -1},
        {"blanks around", " 5.2 ", "5.1", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::CompareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)),
                  c.expected)
            << c.name;
        // Swapping the arguments must negate the result, so each row also covers the opposite
        // order: -1 becomes 1, and 0 stays 0.
        EXPECT_EQ(platform::CompareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a)),
                  -c.expected)
            << c.name << " (reversed)";
    }
}

// --- target file names -----------------------------------------------------------------------

TEST(SafeDownloadPath, KeepsOnlyBareNamesInsideTheFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString own = dir.filePath(QStringLiteral("drelvan"));
    // Puts an empty file where the running program would be. The unnamed QFile is destroyed at the
    // end of the statement, which closes it again.
    QFile(own).open(QIODevice::WriteOnly);
    // A symbolic link inside the folder that leads out of it to /tmp. If it could not be made, the
    // "existing link" row would only try a free name, so the test stops here.
    ASSERT_TRUE(QFile::link(QStringLiteral("/tmp"), dir.filePath(QStringLiteral("link"))));
    struct Case {
        const char* name;
        const char* file;
        bool accepted;
    } const cases[] = {
        {"plain name", "Drelvan-5.1.bin", true},
        {"dots inside", "a..b", true},
        {"parent folder", "../Drelvan", false},
        {"absolute", "/usr/bin/Drelvan", false},
        {"subfolder", "sub/Drelvan", false},
        {"windows separator", "..\\Drelvan", false}, // a Windows-style path from the server
        {"dot dot", "..", false},
        {"dot", ".", false},
        {"empty", "", false},
        {"the running program", "drelvan", false},
        {"the program's update settings", "drelvan.ini", false},
        {"another ini file", "Drelvan-5.1.ini", true},
        {"control character", "a\nb", false},
        {"blank at the end", "drelvan ", false},
        {"blank at the start", " Drelvan", false},
        {"existing link", "link", false},
    };
    for (const Case& c : cases) {
        // A refused name comes back as an empty path. An accepted one must be the folder joined
        // with the name exactly as given, so a silently corrected name fails too.
        const QString path = platform::SafeDownloadPath(dir.path(), QString::fromUtf8(c.file), own);
        if (c.accepted)
            EXPECT_EQ(path, QDir(dir.path()).absoluteFilePath(QString::fromUtf8(c.file))) << c.name;
        else
            EXPECT_TRUE(path.isEmpty()) << c.name << ": " << path.toStdString();
    }
}

// --- update information ----------------------------------------------------------------------

TEST(ParseUpdateInfo, ReadsTheConfiguredElements) {
    // The second ver element, 9.9, is there to be ignored, and the blanks around 5.1.0 must go.
    // Only four tag names are passed in below. The digest and the signature are found under SHA256
    // and Signature without being named by the caller.
    const QByteArray xml = "<?xml version=\"1.0\"?>\n<update>\n"
                           "  <ver> 5.1.0 </ver><name>Drelvan</name>\n"
                           "  <file>http://example.invalid/d.bin</file><local>d.bin</local>\n"
                           "  <SHA256>ab12</SHA256><Signature>c2ln</Signature><ver>9.9</ver>\n"
                           "</update>\n";
    const auto info = platform::ParseUpdateInfo(xml, "ver", "name", "file", "local");
    // Must stop the test on failure, because the lines below dereference the result.
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Version, "5.1.0"); // the first element of a name counts, trimmed
    EXPECT_EQ(info->ProductName, "Drelvan");
    EXPECT_EQ(info->Download, "http://example.invalid/d.bin");
    EXPECT_EQ(info->ClientSideName, "d.bin");
    EXPECT_EQ(info->Sha256, "ab12");
    EXPECT_EQ(info->Signature, "c2ln");
}

// A document without a usable version gives no result at all, not a partly filled one. A version
// of one blank is empty once trimmed, so it is refused like a missing one.
TEST(ParseUpdateInfo, RefusesBrokenOrVersionlessDocuments) {
    struct Case {
        const char* name;
        const char* xml;
    } const cases[] = {
        {"not closed", "<update><ver>5.1</ver>"},
        {"not xml", "HTTP error page"},
        {"no version", "<update><name>Drelvan</name></update>"},
        {"empty version", "<update><ver> </ver></update>"},
        {"other tag names", "<update><Version>5.1</Version></update>"}, // tags match exactly
    };
    for (const Case& c : cases)
        EXPECT_FALSE(platform::ParseUpdateInfo(c.xml, "ver", "name", "file", "local")) << c.name;
}

// --- signatures ------------------------------------------------------------------------------

TEST(VerifyEd25519, AcceptsOnlyTheKeysSignatureOfTheseBytes) {
    // The two objects must hold different key pairs, or the "other key" row below would verify.
    const TTestKey key, other;
    const QByteArray data = QByteArray(3000, 'x') + "release";
    const QByteArray signature = key.Sign(data);
    EXPECT_TRUE(platform::VerifyEd25519(data, signature, key.PublicBase64()));
    // Empty data is a valid message with a signature of its own. It is not treated as missing
    // input.
    EXPECT_TRUE(platform::VerifyEd25519({}, key.Sign({}), key.PublicBase64()));
    // Each row spoils one of the three inputs and leaves the other two valid, so a failure points
    // at that input. The cut rows are still base64 but decode to too few bytes: 40 characters give
    // 30 bytes where an Ed25519 signature has 64, and 20 characters give 15 where a public key has
    // 32.
    struct Case {
        const char* name;
        QByteArray data, signature, publicKey;
    } const cases[] = {
        {"changed byte", QByteArray(data).replace(5, 1, "y"), signature, key.PublicBase64()},
        {"other key", data, signature, other.PublicBase64()},
        {"no key", data, signature, {}},
        {"no signature", data, {}, key.PublicBase64()},
        {"signature not base64", data, "!!" + signature, key.PublicBase64()},
        {"short signature", data, signature.left(40), key.PublicBase64()},
        {"short key", data, signature, key.PublicBase64().left(20)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(platform::VerifyEd25519(c.data, c.signature, c.publicKey)) << c.name;
}

TEST(FileSha256Hex, DigestsAFilesWholeContent) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("update.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    // Closing writes out the buffered bytes. Without it the digest below could be taken of a file
    // that is still empty.
    file.close();
    // The SHA-256 of "abc" from FIPS 180-2.
    EXPECT_EQ(platform::FileSha256Hex(path),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A file that cannot be read gives an empty text, which differs from the digest of an empty
    // file, so the two cases stay distinguishable.
    EXPECT_EQ(platform::FileSha256Hex(dir.filePath(QStringLiteral("missing"))), "");
}

// --- the signed manifest ---------------------------------------------------------------------

const QByteArray kDigest(64, 'a');

// These bytes are what gets signed, so the order of the lines, the names before the equals signs
// and the line break after the last line are all fixed. A change in any of them makes existing
// signatures fail.
TEST(UpdateManifest, IsFourFixedLinesOfTheValues) {
    EXPECT_EQ(
        platform::UpdateManifest("Drelvan", "5.0.1", QStringLiteral("Drelvan-5.0.1"), kDigest),
        "product=Drelvan\nversion=5.0.1\nfile=Drelvan-5.0.1\nsha256=" + kDigest + "\n");
    // Blanks inside a value are kept, and the file name goes in as UTF-8: č is U+010D, the bytes
    // C4 8D. The dot after \x8D also ends the escape, which a hexadecimal digit there would
    // lengthen.
    EXPECT_EQ(
        platform::UpdateManifest("Drelvan", "5.1 beta", QStringLiteral("Drelvan-č.bin"), kDigest),
        "product=Drelvan\nversion=5.1 beta\nfile=Drelvan-\xC4\x8D.bin\nsha256=" + kDigest + "\n");
}

// The manifest has no escaping, so a value with a line break could add a line. The version
// "5.0\nfile=drelvan.ini" would put a second file line ahead of the real one. Such values give an
// empty manifest, as do empty ones and any digest other than 64 lower case hexadecimal digits.
TEST(UpdateManifest, RefusesValuesThatCouldFakeALine) {
    struct Case {
        const char* name;
        QString product, version, file;
        QByteArray sha256;
    } const cases[] = {
        {"line break in the version", "Drelvan", "5.0\nfile=drelvan.ini", "a", kDigest},
        {"carriage return", "Drelvan", "5.0\r", "a", kDigest},
        {"C1 control", "Drelvan", "5.0", QStringLiteral("a\u009b"), kDigest},
        {"empty product", "", "5.0", "a", kDigest},
        {"empty file name", "Drelvan", "5.0", "", kDigest},
        {"blank at the end", "Drelvan", "5.0 ", "a", kDigest},
        {"digest too short", "Drelvan", "5.0", "a", kDigest.left(63)},
        {"digest in capitals", "Drelvan", "5.0", "a", QByteArray(64, 'A')},
        {"digest not hexadecimal", "Drelvan", "5.0", "a", QByteArray(64, 'g')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::UpdateManifest(c.product, c.version, c.file, c.sha256), "") << c.name;
}

// --- the checker over HTTP -------------------------------------------------------------------

class WebUpdateCheck : public ::testing::Test {
protected:
    // Sets up a complete checker that accepts updates, so a test changes just the setting it is
    // about. A failed assertion here makes GoogleTest skip the test body.
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        Checker.InfoUrl = Server.Base() + QStringLiteral("/info.xml");
        Checker.CurrentVersion = QStringLiteral("5.0.0.0");
        Checker.VersionTag = QStringLiteral("Version");
        Checker.ProductNameTag = QStringLiteral("Product");
        Checker.DownloadTag = QStringLiteral("Download");
        Checker.ClientSideNameTag = QStringLiteral("FileName");
        Checker.TargetFolder = FDir.path();
        // Only the path is set and no such file is created, which is why tests can expect the
        // folder to be empty.
        Checker.OwnExecutable = FDir.filePath(QStringLiteral("drelvan"));
        Checker.PublicKey = Key.PublicBase64();
        Checker.ProductName = QStringLiteral("Drelvan");
        // Accept is read when the question comes, not here, so a test may still change it after
        // SetUp. The answer goes back through the reference `can`.
        Checker.OnUpdateAvailable = [this](TWebUpdate&, const QString&, const QString& newer,
                                           bool& can) {
            ++Asked;
            Offered = newer;
            can = Accept;
        };
        // Keeps every report as total first, then done. The tests look at the first and the last
        // of them.
        Checker.OnDownload = [this](TWebUpdate&, qint64 total, qint64 done) {
            Progress.push_back({total, done});
        };
        Checker.OnAfterDownload = [this](TWebUpdate&, const QString& file) {
            Saved.push_back(file);
        };
    }

    // What the update information says.
    struct TInfo {
        QByteArray product, version, fileName, sha256, signature;
    };
    // The information for `body` as `version` of `product`, its manifest signed by Key.
    TInfo Signed(const QByteArray& version, const QByteArray& body,
                 const QByteArray& fileName = "Drelvan-new",
                 const QByteArray& product = "Drelvan") const {
        // The digest has to be in lower case, as toHex gives it, because the manifest refuses
        // capitals.
        TInfo info{product, version, fileName, Sha256Hex(body), {}};
        // The signature covers product, version, file name and digest, but not the download
        // address. That is why TInfo has no address and Publish takes it separately.
        info.signature = Key.Sign(
            platform::UpdateManifest(QString::fromUtf8(product), QString::fromUtf8(version),
                                     QString::fromUtf8(fileName), info.sha256));
        return info;
    }
    // Sends the fields as they stand, without signing again, so a test can change one after Signed
    // and publish the mismatch. The values are joined into the XML unescaped and must therefore
    // hold no markup characters. A second call replaces the document for the next check.
    void Publish(const TInfo& info, const QByteArray& download) {
        Server.Set("/info.xml",
                   THttpTestServer::Plain(
                       "<update><Version>" + info.version + "</Version><Product>" + info.product +
                       "</Product><Download>" + download + "</Download><FileName>" + info.fileName +
                       "</FileName><SHA256>" + info.sha256 + "</SHA256><Signature>" +
                       info.signature + "</Signature></update>"));
    }
    // Offers `body` as `version`, signed, to be fetched from `download`.
    void Offer(const QByteArray& version, const QByteArray& download, const QByteArray& body,
               const QByteArray& fileName = "Drelvan-new") {
        // Only the digest of the body goes into the information. The test itself has to serve the
        // file at the download path, which also lets it serve different bytes.
        Publish(Signed(version, body, fileName), download);
    }
    static QByteArray Sha256Hex(const QByteArray& data) {
        return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    }
    // Replaces any earlier content. The assertion leaves only this helper, so the calling test
    // goes on after a failure, though it is marked as failed.
    void WriteFile(const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A missing file reads as empty. Comparing the result with "old version" therefore also
    // notices a deleted file.
    static QByteArray ReadFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The same name as the default fileName of Signed and Offer. The two must stay equal, or the
    // tests would look at the wrong file.
    QString Target() const { return FDir.filePath(QStringLiteral("Drelvan-new")); }
    // Hidden files are included so that a leftover temporary file with a leading dot is noticed.
    // The entries come sorted by name, which the comparisons with whole lists rely on.
    QStringList FolderEntries() const {
        return QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Members are destroyed in reverse order, so the server declared here outlives the checker
    // that talks to it.
    THttpTestServer Server;
    QTemporaryDir FDir;
    TTestKey Key;
    TWebUpdate Checker;
    bool Accept = true;
    int Asked = 0;
    QString Offered; // the new version the last question named
    std::vector<std::pair<qint64, qint64>> Progress;
    QStringList Saved;
};

TEST_F(WebUpdateCheck, NoAddressOrNoWebAddressFetchesNothing) {
    // Covers an empty address, two schemes other than HTTP, and a relative name with nothing to
    // resolve it against.
    for (const char* url : {"", "ftp://127.0.0.1/info.xml", "file:///etc/hostname", "info.xml"}) {
        Checker.InfoUrl = QString::fromLatin1(url);
        EXPECT_EQ(Checker.CheckForUpdate(), TUpdateOutcome::NoAddress) << url;
    }
    EXPECT_TRUE(Server.Requests.isEmpty());
    EXPECT_EQ(Asked, 0);
}

TEST_F(WebUpdateCheck, MissingOrOversizedInformationEndsQuietly) {
    EXPECT_EQ(Checker.CheckForUpdate(), TUpdateOutcome::InfoFailed); // 404
    // The padding alone fills the whole limit, so the tags around it push the document over. It is
    // well-formed and names a newer version, which leaves the size as the reason to fail.
    Server.Set("/info.xml", THttpTestServer::Plain("<update><Version>9</Version>" +
                                                   QByteArray(platform::kMaxUpdateInfoBytes, ' ') +
                                                   "</update>"));
    EXPECT_EQ(Checker.CheckForUpdate(), TUpdateOutcome::InfoFailed);
    // The body would parse, so here the status 500 has to end the check.
    Server.Set("/info.xml", THttpTestServer::Plain("<update><Version>9</Version></update>", 500));
    EXPECT_EQ(Checker.CheckForUpdate(), TUpdateOutcome::InfoFailed);
    EXPECT_EQ(Asked, 0);
}

TEST_F(WebUpdateCheck, SameOrOlderVersionAsksNothing) {
    for (const char* version : {"5.0", "4.99"}) {
        Offer(version, "/file", "old");
        EXPECT_EQ(Checker.CheckForUpdate(), TUpdateOutcome::UpToDate) << version;
    }
    EXPECT_EQ(Asked, 0);
    EXPECT_FALSE(Server.Requests.contains("/file"));
}

TEST_F(WebUpdateCheck, BeforeShowInfoCanCallTheCheckOff) {
    Offer("5.1", "/file", "new");
    // Clearing the last argument ends the check with an outcome of its own, before the user is
    // asked, even though a newer signed version is on offer.
    Checker.OnBeforeShowInfo = [](TWebUpdate&, bool&, bool& check) { check = false; };
    EXPECT_EQ(Checker.CheckForUpdate(), TUpdateOutcome::Stopped);
    EXPECT_EQ(Asked, 0);
}

TEST_F(WebUpdateCheck, DeclinedUpdateDownloadsNothing) {
    Offer("5.0.1", "/file", QByteArray(2000, 'b'));
    // The file is really there to fetch, so its absence from the requests below shows that the
    // refusal held it back.
    Server.Set("/file", THttpTestServer::Plain(QByteArray(2000, 'b')));
    Accept = false;
    EXPECT_EQ(Checker.CheckForUpdate(), TUpdateOutcome::Declined);
    EXPECT_EQ(Asked, 1);
    EXPECT_FALSE(Server.Requests.contains("/file"));
    EXPECT_TRUE(FolderEntries().isEmpty());
}

TEST_F(WebUpdateCheck, AcceptedUpdateOverwritesTheFileAndReportsProgress) {
    const QByteArray body(2000, 'b');
    Offer("5.0.1", "/file", body); // relative to the information's address
    // The rest follows only once the first piece has been reported.
    Server.Set("/file", THttpTestServer::Paused(body, 700, [this] { return !Progress.empty(); }));
    QFile old(Target());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old version");
    old.close();
    EXPECT_EQ(Checker.CheckForUpdate(), TUpdateOutcome::Downloaded);
    EXPECT_EQ(Saved, QStringList{Target()});
    QFile saved(Target());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), body);
    ASSERT_FALSE(Progress.empty());
    // The total is known from the first report on, while at most the 700 bytes sent so far can be
    // done. The last report must reach 2000 of 2000.
    EXPECT_EQ(Progress.front().first, 2000);
    EXPECT_LE(Progress.front().second, 700);
    EXPECT_EQ(Progress.back(), std::make_pair(qint64(2000), qint64(2000)));
    EXPECT_EQ(Offered, "5.0.1");
    EXPECT_EQ(Checker.Info().Sha256, Sha256Hex(body));
    // Exactly one file remains: the old one was replaced and no temporary file stays beside it.
    EXPECT_EQ(FolderEntries(), QStringList{"Drelvan-new"});
}

TEST_F(WebUpdateCheck, VerificationSeesTheWholeFileBeforeItReplacesAnything) {
    const QByteArray body(1500, 'v');
    Offer("5.0.1", "/file", body);
    Server.Set("/file", THttpTestServer::Plain(body));
    QFile old(Target());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old version");
    old.close();
    // The refusal has to come first. It must leave the old file in place, because the second round
    // again expects to find "old version" while it verifies.
    for (const bool genuine : {false, true}) {
        QString seenName;
        QByteArray seenContent, targetMeanwhile;
        // Set anew in each round because it captures that round's local variables by reference. It
        // reads both files during the call, the only moment when the new and the old content exist
        // side by side.
        Checker.OnVerifyDownload = [&](TWebUpdate&, const QString& file) {
            seenName = file;
            QFile f(file), t(Target());
            if (f.open(QIODevice::ReadOnly)) seenContent = f.readAll();
            if (t.open(QIODevice::ReadOnly)) targetMeanwhile = t.readAll();
            return genuine;
        };
        EXPECT_EQ(Checker.CheckForUpdate(),
                  genuine ? TUpdateOutcome::Downloaded : TUpdateOutcome::Rejected);
        // The file under verification lies in the target's own folder but under a different name.
        EXPECT_EQ(QFileInfo(seenName).absolutePath(), QFileInfo(Target()).absolutePath());
        EXPECT_NE(seenName, Target());
        EXPECT_EQ(seenContent, body);
        EXPECT_EQ(targetMeanwhile, "old version");
        QFile now(Target());
        ASSERT_TRUE(now.open(QIODevice::ReadOnly));
        EXPECT_EQ(now.readAll(), genuine ? body : QByteArray("old version"));
        EXPECT_EQ(FolderEntries(), QStringList{"Drelvan-new"}); // no temporary left
    }
    EXPECT_EQ(Saved, QStringList{Target()}); // the after-download event only for the kept file
}

TEST_F(WebUpdateCheck, RefusedTargetsDownloadNothing) {
    Server.Set("/file", THttpTestServer::Plain(QByteArray(100, 'b')));
    // Every row is newer and signed, so only the file name or the address can stop it. The program
    // file does not exist in this fixture, so "drelvan" has to be refused by its name alone.
    struct Case {
        const char* name;
        QByteArray download, fileName;
    } const cases[] = {
        {"parent folder", "/file", "../Drelvan-new"},
        {"absolute name", "/file", "/tmp/Drelvan-new"},
        {"own executable", "/file", "drelvan"},
        {"own update settings", "/file", "drelvan.ini"},
        {"not a web address", "file:///etc/hostname", "Drelvan-new"},
        {"no address", "", "Drelvan-new"},
    };
    for (const Case& c : cases) {
        Offer("6.0", c.download, QByteArray(100, 'b'), c.fileName);
        EXPECT_EQ(Checker.CheckForUpdate(), TUpdateOutcome::UnsafeTarget) << c.name;
    }
    EXPECT_FALSE(Server.Requests.contains("/file"));
    EXPECT_TRUE(Saved.isEmpty());
    EXPECT_TRUE(FolderEntries().isEmpty());
}

TEST_F(WebUpdateCheck, FailedDownloadsLeaveTheOldFileAlone) {
    // The signed body has 900 bytes, below the limit of 1000 set next, so the limit itself does
    // not rule out a good download.
    Offer("6.0", "/file", QByteArray(900, 'b'));
    Checker.MaxDownloadBytes = 1000;
    Checker.StallTimeoutMs = 200;
    // The first row is one byte over the limit and announces it. The second gives no length, so
    // the excess shows only while counting. The third ends after 300 of 900 bytes, and the fourth
    // stays open after 300 until the stall limit of 200 ms passes.
    struct Case {
        const char* name;
        THttpTestServer::TAnswer answer;
    } const cases[] = {
        {"announced too big", THttpTestServer::Plain(QByteArray(1001, 'b'))},
        {"too big without length", THttpTestServer::Unsized(QByteArray(1500, 'b'))},
        {"cut off", THttpTestServer::CutOff(QByteArray(900, 'b'), 300)},
        {"stalls", THttpTestServer::Paused(QByteArray(900, 'b'), 300, [] { return false; })},
        {"server error", THttpTestServer::Plain("oops", 503)},
    };
    QFile old(Target());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old version");
    old.close();
    for (const Case& c : cases) {
        Server.Set("/file", c.answer);
        EXPECT_EQ(Checker.CheckForUpdate(), TUpdateOutcome::DownloadFailed) << c.name;
        QFile kept(Target());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "old version") << c.name;
        EXPECT_EQ(FolderEntries(), QStringList{"Drelvan-new"}) << c.name; // no temporary left
    }
    EXPECT_TRUE(Saved.isEmpty());
}

TEST_F(WebUpdateCheck, ServersThatStopSendingAreCutOff) {
    const QByteArray info = "<update><Version>6.0</Version><Download>/file</Download>"
                            "<FileName>Drelvan-new</FileName></update>";
    // Only the first 10 bytes arrive and the condition never becomes true, so the time limit for
    // the information has to end the wait.
    Server.Set("/info.xml", THttpTestServer::Paused(info, 10, [] { return false; }));
    Checker.InfoTimeoutMs = 200;
    EXPECT_EQ(Checker.CheckForUpdate(), TUpdateOutcome::InfoFailed);
    EXPECT_EQ(Asked, 0);

    // The limit on the whole download holds on its own, the stall limit far away.
    Offer("6.0", "/file", QByteArray(900, 'b'));
    Server.Set("/file", THttpTestServer::Paused(QByteArray(900, 'b'), 300, [] { return false; }));
    // With 60 seconds allowed for a stall, only the 200 ms for the whole download can end this
    // within a reasonable time.
    Checker.StallTimeoutMs = 60 * 1000;
    Checker.DownloadTimeoutMs = 200;
    EXPECT_EQ(Checker.CheckForUpdate(), TUpdateOutcome::DownloadFailed);
    EXPECT_TRUE(FolderEntries().isEmpty());
}

TEST_F(WebUpdateCheck, DownloadAtTheSizeLimitIsKept) {
    Offer("6.0", "/file", QByteArray(1000, 'b'));
    Checker.MaxDownloadBytes = 1000;
    // The limit is inclusive: 1000 bytes pass, while 1001 fail in the test of failed downloads.
    // Without an announced length, the counted bytes decide.
    Server.Set("/file", THttpTestServer::Unsized(QByteArray(1000, 'b')));
    EXPECT_EQ(Checker.CheckForUpdate(), TUpdateOutcome::Downloaded);
    EXPECT_EQ(QFileInfo(Target()).size(), 1000);
}

TEST_F(WebUpdateCheck, InformationThatIsNotAsSignedDecidesNothing) {
    const QByteArray body(1200, 'n');
    // An ini file beside the program that holds the public key. Each row checks that it keeps its
    // content, since an update able to replace it could bring its own key.
    const QByteArray settings = "[Update]\nPublicKey=" + Key.PublicBase64() + "\n";
    WriteFile(Target(), "old version");
    WriteFile(FDir.filePath(QStringLiteral("drelvan.ini")), settings);
    Server.Set("/file", THttpTestServer::Plain(body));
    const TTestKey stranger;
    struct Case {
        const char* name;
        // A function, so that each document is built and signed when its row runs. The lambdas
        // capture `body` by reference and use the fixture's Signed.
        std::function<TInfo()> info;
        TUpdateOutcome outcome;
        int asked;
    };
    // The number of questions shows how far a check gets. A bad signature ends it before the user
    // is asked, an unsafe file name after the question, and a wrong digest only after the
    // download. The row for another product carries a valid signature, but its product is not the
    // one set in Checker.ProductName.
    const Case cases[] = {
        {"version raised after signing",
         [&] {
             // The signature covers the line version=6.0. A manifest rebuilt from the published
             // values says version=99, so the signature no longer fits.
             TInfo i = Signed("6.0", body);
             i.version = "99";
             return i;
         },
         TUpdateOutcome::Unsigned, 0},
        // A genuine old release, offered as the newest to bring back its flaws.
        {"downgrade: signed 4.9, offered as 99",
         [&] {
             TInfo i = Signed("4.9", body);
             i.version = "99";
             return i;
         },
         TUpdateOutcome::Unsigned, 0},
        {"file name changed after signing",
         [&] {
             TInfo i = Signed("6.0", body);
             i.fileName = "Drelvan-other";
             return i;
         },
         TUpdateOutcome::Unsigned, 0},
        {"digest changed after signing",
         [&] {
             // The new digest is well formed but belongs to other bytes. It must fail at the
             // signature, before any file is fetched.
             TInfo i = Signed("6.0", body);
             i.sha256 = Sha256Hex("other bytes");
             return i;
         },
         TUpdateOutcome::Unsigned, 0},
        {"product changed after signing",
         [&] {
             TInfo i = Signed("6.0", body);
             i.product = "Drelvan Tools";
             return i;
         },
         TUpdateOutcome::Unsigned, 0},
        {"signed for another product", [&] { return Signed("6.0", body, "Drelvan-new", "Other"); },
         TUpdateOutcome::Unsigned, 0},
        {"signature missing",
         [&] {
             TInfo i = Signed("6.0", body);
             i.signature.clear();
             return i;
         },
         TUpdateOutcome::Unsigned, 0},
        {"signed by another key",
         [&] {
             TInfo i = Signed("6.0", body);
             // The manifest matches the published values field for field, so the key is the only
             // thing wrong.
             i.signature =
                 stranger.Sign(platform::UpdateManifest("Drelvan", "6.0", "Drelvan-new", i.sha256));
             return i;
         },
         TUpdateOutcome::Unsigned, 0},
        {"the program's ini file, signed", [&] { return Signed("6.0", body, "drelvan.ini"); },
         TUpdateOutcome::UnsafeTarget, 1},
        {"served file is not the signed one", [&] { return Signed("6.0", "other bytes"); },
         TUpdateOutcome::Rejected, 1},
        {"old release as signed", [&] { return Signed("4.9", body); }, TUpdateOutcome::UpToDate, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter lives in the fixture and would otherwise add up over the rows.
        Asked = 0;
        Publish(c.info(), "/file");
        EXPECT_EQ(Checker.CheckForUpdate(), c.outcome);
        EXPECT_EQ(Asked, c.asked);
        // After a failed signature the checker must not hand out the claimed version through Info
        // either. Other outcomes are left out because their information was signed.
        if (c.outcome == TUpdateOutcome::Unsigned) {
            EXPECT_TRUE(Checker.Info().Version.isEmpty());
        }
        EXPECT_EQ(ReadFile(Target()), "old version");
        EXPECT_EQ(ReadFile(FDir.filePath(QStringLiteral("drelvan.ini"))), settings);
        EXPECT_EQ(FolderEntries(), (QStringList{"Drelvan-new", "drelvan.ini"}));
    }
    EXPECT_EQ(Server.Requests.count("/file"), 1); // only for the signed digest of other bytes
    EXPECT_TRUE(Saved.isEmpty());
}

TEST_F(WebUpdateCheck, WithoutAPublicKeyNothingIsOffered) {
    Offer("6.0", "/file", "new");
    // The offer is correctly signed, yet a missing key counts as a failed check and does not
    // switch the check off.
    Checker.PublicKey.clear();
    EXPECT_EQ(Checker.CheckForUpdate(), TUpdateOutcome::Unsigned);
    EXPECT_EQ(Asked, 0);
}

} // namespace
