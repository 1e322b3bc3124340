/*
 * Runs one update check from the configured address to a saved file, as a chain of steps that each
 * end the check with their own outcome. CheckForUpdate fetches and parses the XML, has the
 * manifest's signature checked, and only then fills FInfo, which the events and Download read.
 * FetchInfo and Download each turn an asynchronous reply into a blocking call with a local event
 * loop, ended by the reply's finished signal. Timeouts and size limits abort the reply, which
 * raises that same signal, so a flag tells a failure from a normal end.
 */
#include "platform/WebUpdate.h"

#include "platform/UpdateSignature.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {

// Digits of a version part without leading zeros; compared by length, then text, so that
// any length works without overflow.
QString NumericPart(const QString& part) {
    // The leading digits are kept and then stripped of zeros: "007rc1" gives "7". "0", "rc" and a
    // missing part all give an empty text, so they compare as equal.
    int end = 0;
    while (end < part.size() && part[end] >= u'0' && part[end] <= u'9')
        ++end;
    int start = 0;
    while (start < end && part[start] == u'0')
        ++start;
    return part.mid(start, end - start);
}

// Applied to the configured address, the resolved download address and the address a reply finally
// came from.
bool IsWebUrl(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == u"http" || url.scheme() == u"https");
}

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        // Disconnecting comes first because abort() emits finished, which must not reach handlers
        // whose local variables are going away.
        reply->disconnect();
        if (!reply->isFinished()) reply->abort();
        reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

QNetworkRequest MakeRequest(const QUrl& url) {
    QNetworkRequest request(url);
    // Redirects are followed, but never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    return request;
}

// A reply without an HTTP status reads as 0 and fails. The reply's address is the one after
// redirects, so the end of the chain is checked too.
bool Succeeded(QNetworkReply& reply) {
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply.error() == QNetworkReply::NoError && status >= 200 && status < 300 &&
           IsWebUrl(reply.url());
}

} // namespace

int CompareVersions(const QString& a, const QString& b) {
    const QStringList pa = a.trimmed().split(u'.');
    const QStringList pb = b.trimmed().split(u'.');
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const QString x = i < pa.size() ? NumericPart(pa[i]) : QString();
        const QString y = i < pb.size() ? NumericPart(pb[i]) : QString();
        // With zeros stripped, more digits means a larger number: 1.10 against 1.9 compares "10"
        // with "9" and is newer, where a plain text comparison would say older.
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        if (const int c = QString::compare(x, y); c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}

QString UpdateSettingsPath(const QString& executable) {
    const QFileInfo exe(executable);
    // Only the last extension is dropped: "tray.bin" gives "tray.ini", but "tray-5.0.1" gives
    // "tray-5.0.ini".
    return exe.absolutePath() + u'/' + exe.completeBaseName() + QStringLiteral(".ini");
}

QString SafeDownloadPath(const QString& folder, const QString& name, const QString& ownExecutable) {
    // Blanks at the ends would be lost when the file is started as a command line.
    if (name.isEmpty() || name == u"." || name == u".." || folder.isEmpty() ||
        name.trimmed() != name)
        return {};
    for (const QChar c : name)
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f) return {};
    const QFileInfo target(QDir(folder).absoluteFilePath(name));
    // A link could point the write anywhere.
    if (target.isSymLink()) return {};
    if (!ownExecutable.isEmpty()) {
        // Neither the program nor its update settings, which hold the publisher's key.
        for (const QString& kept : {ownExecutable, UpdateSettingsPath(ownExecutable)}) {
            const QFileInfo own(kept);
            if (target.absoluteFilePath() == own.absoluteFilePath()) return {};
            // Catches the same file reached by another route, such as a linked folder. Both must
            // exist, because the canonical path of a missing file is empty and two missing files
            // would look equal.
            if (target.exists() && own.exists() &&
                target.canonicalFilePath() == own.canonicalFilePath())
                return {};
        }
    }
    return target.absoluteFilePath();
}

std::optional<TUpdateInfo> ParseUpdateInfo(const QByteArray& xml, const QString& versionTag,
                                           const QString& productNameTag,
                                           const QString& downloadTag,
                                           const QString& clientSideNameTag) {
    TUpdateInfo info;
    // The tag is held by reference; the two literal tags below are temporaries whose lifetime the
    // brace initialisation extends to that of the array.
    struct Field {
        const QString& tag;
        QString* value;
        bool seen;
    };
    QString sha256, signature;
    Field fields[] = {{versionTag, &info.Version, false},
                      {productNameTag, &info.ProductName, false},
                      {downloadTag, &info.Download, false},
                      {clientSideNameTag, &info.ClientSideName, false},
                      {QStringLiteral("SHA256"), &sha256, false},
                      {QStringLiteral("Signature"), &signature, false}};
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) continue;
        for (Field& field : fields) {
            // The first element of a name counts; a tag configured empty matches nothing.
            if (field.seen || field.tag.isEmpty() || reader.name() != field.tag) continue;
            // Reading the text moves the reader to the element's end, so nested elements are
            // consumed with it and never matched on their own. The break then keeps one element to
            // one field.
            field.seen = true;
            *field.value = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            break;
        }
    }
    // Only the version is required here. Other empty values pass, and UpdateManifest later refuses
    // an empty product, file name or digest.
    if (reader.hasError() || info.Version.isEmpty()) return std::nullopt;
    info.Sha256 = sha256.toLatin1();
    info.Signature = signature.toLatin1();
    return info;
}

// FOwnNetwork is declared before FNetwork, so it is already built when FNetwork takes its pointer;
// swapping the members would break this.
TWebUpdate::TWebUpdate(QNetworkAccessManager* network)
    : FOwnNetwork(network ? nullptr : std::make_unique<QNetworkAccessManager>()),
      FNetwork(network ? network : FOwnNetwork.get()) {}

// Defined here because destroying the owned manager needs its full type, which the header only
// declares.
TWebUpdate::~TWebUpdate() = default;

TUpdateOutcome TWebUpdate::CheckForUpdate() {
    // Cleared first, so a check that fails before verification leaves Info() empty instead of
    // showing the previous result.
    FInfo = {};
    const QUrl infoUrl(InfoUrl.trimmed());
    if (InfoUrl.trimmed().isEmpty() || !IsWebUrl(infoUrl)) return TUpdateOutcome::NoAddress;

    const std::optional<QByteArray> document = FetchInfo(infoUrl, InfoTimeoutMs);
    if (!document) return TUpdateOutcome::InfoFailed;
    const std::optional<TUpdateInfo> info =
        ParseUpdateInfo(*document, VersionTag, ProductNameTag, DownloadTag, ClientSideNameTag);
    if (!info) return TUpdateOutcome::InfoFailed;
    // Nothing of the information is shown or used before its manifest verifies.
    const QByteArray manifest =
        UpdateManifest(info->ProductName, info->Version, info->ClientSideName, info->Sha256);
    // The signature alone is not enough: a manifest correctly signed for another product must not
    // be installed as this one.
    if (manifest.isEmpty() || info->ProductName != ProductName ||
        !VerifyEd25519(manifest, info->Signature, PublicKey))
        return TUpdateOutcome::Unsigned;
    FInfo = *info;

    bool showInfo = true, checkForUpdate = true;
    if (OnBeforeShowInfo) OnBeforeShowInfo(*this, showInfo, checkForUpdate);
    if (!checkForUpdate) return TUpdateOutcome::Stopped;
    if (CompareVersions(FInfo.Version, CurrentVersion) <= 0) return TUpdateOutcome::UpToDate;

    bool canUpdate = false;
    if (OnUpdateAvailable) OnUpdateAvailable(*this, CurrentVersion, FInfo.Version, canUpdate);
    if (!canUpdate) return TUpdateOutcome::Declined;

    // A relative address is resolved against the information's own: "files/app" beside
    // "/up/info.xml" becomes "/up/files/app". The manifest does not cover this address; the signed
    // digest decides whether the fetched file is accepted.
    const QUrl download = infoUrl.resolved(QUrl(FInfo.Download.trimmed()));
    const QString path = SafeDownloadPath(TargetFolder, FInfo.ClientSideName, OwnExecutable);
    // An empty address would resolve to the information document itself and pass as a web address,
    // so it is tested separately.
    if (FInfo.Download.trimmed().isEmpty() || !IsWebUrl(download) || path.isEmpty())
        return TUpdateOutcome::UnsafeTarget;
    // The user's time at the question does not count against the download.
    if (const TUpdateOutcome saved = Download(download, path, DownloadTimeoutMs);
        saved != TUpdateOutcome::Downloaded)
        return saved;
    if (OnAfterDownload) OnAfterDownload(*this, path);
    return TUpdateOutcome::Downloaded;
}

std::optional<QByteArray> TWebUpdate::FetchInfo(const QUrl& url, qint64 deadlineMs) {
    ReplyPtr reply(FNetwork->get(MakeRequest(url)));
    QByteArray body;
    bool failed = false;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // The loop is the context object of these connections, so they end with it and cannot fire
    // after the function returns.
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        failed = true;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        body += reply->readAll();
        // Checked as data arrives, so an oversized document is cut off early instead of being
        // collected whole.
        if (body.size() > kMaxUpdateInfoBytes) {
            failed = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(int(deadlineMs));
    // A reply that has already finished would not emit finished again, and the loop would have
    // nothing to end it.
    if (!reply->isFinished()) loop.exec();
    if (failed || !Succeeded(*reply)) return std::nullopt;
    // Picks up bytes left unread when the reply finished, which is why the size is tested once
    // more.
    body += reply->readAll();
    if (body.size() > kMaxUpdateInfoBytes) return std::nullopt;
    return body;
}

TUpdateOutcome TWebUpdate::Download(const QUrl& url, const QString& path, qint64 deadlineMs) {
    // The download goes to a private file beside the target and replaces it only once it is
    // whole and verified: a refused file never costs the user the one it was named after.
    const QFileInfo target(path);
    // Being in the target's folder keeps the final rename within one file system. Until
    // auto-removal is switched off at the end, every early return deletes this file.
    QTemporaryFile file(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                        QStringLiteral(".XXXXXX"));
    if (!file.open()) return TUpdateOutcome::DownloadFailed;
    ReplyPtr reply(FNetwork->get(MakeRequest(url)));
    qint64 received = 0;
    bool failed = false;
    QCryptographicHash digest(QCryptographicHash::Sha256);
    QEventLoop loop;
    const auto fail = [&] {
        failed = true;
        reply->abort();
    };
    // The first timer bounds the whole transfer and is never restarted; the second restarts with
    // each arrival of data and catches a connection gone quiet.
    QTimer whole, stall;
    whole.setSingleShot(true);
    stall.setSingleShot(true);
    QObject::connect(&whole, &QTimer::timeout, &loop, fail);
    QObject::connect(&stall, &QTimer::timeout, &loop, fail);
    qint64 total = -1;
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        bool known = false;
        const qint64 length =
            reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        total = known ? length : -1;
        // Refuses an oversized file before its body is taken. An unknown length stays -1 and
        // passes, leaving the limit to the running count.
        if (total > MaxDownloadBytes) fail();
    });
    // Progress is raised from the data itself: the reply's own progress signal is throttled
    // and may stay silent while the transfer waits.
    const auto take = [&](const QByteArray& piece) {
        received += piece.size();
        // The limit is tested before writing, so the piece that crosses it never reaches the disk.
        // A short write, as on a full disk, also fails the download.
        if (received > MaxDownloadBytes || file.write(piece) != piece.size()) {
            fail();
            return;
        }
        digest.addData(piece);
        if (!piece.isEmpty() && OnDownload) OnDownload(*this, total, received);
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        stall.start(StallTimeoutMs);
        // An error page is not the file: no progress for it, nothing written.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status >= 300) {
            fail();
            return;
        }
        take(reply->readAll());
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    whole.start(int(deadlineMs));
    stall.start(StallTimeoutMs);
    if (!reply->isFinished()) loop.exec();
    if (failed || !Succeeded(*reply)) return TUpdateOutcome::DownloadFailed;
    // The last piece goes through the same limit, digest and progress steps. It can still fail
    // after the loop has ended, hence the second test of the flag.
    take(reply->readAll());
    // Buffered bytes must be in the file before the verify handler opens it by name and before it
    // takes the target's place.
    if (failed || !file.flush()) return TUpdateOutcome::DownloadFailed;
    // Both sides are lower-case hexadecimal: toHex() writes it so, and UpdateManifest accepted no
    // other form of the signed digest.
    if (digest.result().toHex() != FInfo.Sha256) return TUpdateOutcome::Rejected;
    if (OnVerifyDownload && !OnVerifyDownload(*this, file.fileName()))
        return TUpdateOutcome::Rejected;
    // rename(2) replaces an existing file in one step, where QFile::rename would refuse.
    if (std::rename(QFile::encodeName(file.fileName()).constData(),
                    QFile::encodeName(path).constData()) != 0)
        return TUpdateOutcome::DownloadFailed;
    // The temporary name no longer exists after the rename, so the destructor must not try to
    // remove it.
    file.setAutoRemove(false);
    return TUpdateOutcome::Downloaded;
}

} // namespace platform
