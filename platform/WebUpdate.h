#pragma once
// The web update checker: update information, version comparison, download.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QUrl;

namespace platform {

/// Largest update information document accepted.
constexpr qint64 kMaxUpdateInfoBytes = 64 * 1024;
/// Largest download accepted; a bigger one is dropped.
constexpr qint64 kMaxUpdateDownloadBytes = 256LL * 1024 * 1024;
/// Time allowed for fetching the update information.
constexpr int kUpdateInfoTimeoutMs = 15 * 1000;
/// Time a download may go without receiving a byte.
constexpr int kUpdateStallTimeoutMs = 30 * 1000;
/// Time allowed for the whole download.
constexpr int kUpdateDownloadTimeoutMs = 10 * 60 * 1000;

/// Compares two dotted version texts part by part as numbers, a missing part counting as 0;
/// negative, zero or positive as `a` is older than, equal to or newer than `b`. A part that is
/// not a number counts by its leading digits (none gives 0).
int CompareVersions(const QString& a, const QString& b);

/// The update settings file of the program at `executable`: its path with the extension
/// replaced by ".ini".
QString UpdateSettingsPath(const QString& executable);

/// Full path of `name` in `folder` when `name` is a bare file name that is safe to write there
/// (no separators, not "." or "..", not empty, no blanks at either end, not the file
/// `ownExecutable` nor its update settings file); empty otherwise.
QString SafeDownloadPath(const QString& folder, const QString& name, const QString& ownExecutable);

/// What the update information says about the newest version.
struct TUpdateInfo {
    QString Version;        ///< newest version
    QString ProductName;    ///< product name
    QString Download;       ///< address of the file
    QString ClientSideName; ///< name to save the file under
    QByteArray Sha256;      ///< the file's SHA-256, lower-case hexadecimal
    QByteArray Signature;   ///< base64 Ed25519 signature of the manifest (UpdateManifest)
};

/// Reads the update information: an XML document whose elements named by the tags hold the
/// values, plus the elements "SHA256" and "Signature". Nothing when the document is not
/// well-formed or has no version. Nothing here is checked yet: see TWebUpdate.
std::optional<TUpdateInfo> ParseUpdateInfo(const QByteArray& xml, const QString& versionTag,
                                           const QString& productNameTag,
                                           const QString& downloadTag,
                                           const QString& clientSideNameTag);

/// How a check ended; the program shows none of these, tests look at them.
enum class TUpdateOutcome {
    NoAddress,    ///< no (http/https) address configured
    InfoFailed,   ///< the information could not be fetched or read
    Unsigned,     ///< its manifest is not signed by PublicKey, or is for another product
    Stopped,      ///< the before-show-info handler called the check off
    UpToDate,     ///< the newest version is not newer than ours
    Declined,     ///< the update-available handler said no
    UnsafeTarget, ///< the download address or file name was refused
    DownloadFailed,
    Rejected,   ///< the download is not the signed file; nothing was replaced
    Downloaded, ///< saved; the after-download event was raised
};

/// Fetches the update information, asks through its events, downloads the newer version into
/// the target folder. CheckForUpdate blocks (a local event loop) until all of that has ended.
/// The information may come over plain http, so it decides nothing unsigned: its product,
/// version, file name and SHA-256 must carry the publisher's signature (UpdateManifest) before
/// any event is raised, and the download must have the signed digest before it replaces
/// anything.
class TWebUpdate {
public:
    /// Uses `network` when given (not owned), else a manager of its own.
    explicit TWebUpdate(QNetworkAccessManager* network = nullptr);
    ~TWebUpdate();
    TWebUpdate(const TWebUpdate&) = delete;
    TWebUpdate& operator=(const TWebUpdate&) = delete;

    QString InfoUrl;           ///< address of the update information
    QString CurrentVersion;    ///< our version
    QString VersionTag;        ///< element holding the newest version
    QString ProductNameTag;    ///< element holding the product name
    QString DownloadTag;       ///< element holding the download address
    QString ClientSideNameTag; ///< element holding the file name
    QString TargetFolder;      ///< where the download is saved
    QString OwnExecutable;     ///< the running program, never overwritten (nor its ".ini")
    QByteArray PublicKey;      ///< the publisher's Ed25519 key, base64 of its raw 32 bytes
    QString ProductName;       ///< our product; the signed product must be the same

    qint64 MaxDownloadBytes = kMaxUpdateDownloadBytes;
    int InfoTimeoutMs = kUpdateInfoTimeoutMs;
    int StallTimeoutMs = kUpdateStallTimeoutMs;
    int DownloadTimeoutMs = kUpdateDownloadTimeoutMs;

    /// Raised when the signed information has arrived: ShowInfo (this checker shows nothing itself)
    /// and CheckForUpdate (false ends the check).
    std::function<void(TWebUpdate& Sender, bool& ShowInfo, bool& CheckForUpdate)> OnBeforeShowInfo;
    /// Raised when a newer version is offered; CanUpdate (false by default) lets it download.
    std::function<void(TWebUpdate& Sender, const QString& ActualVersion, const QString& NewVersion,
                       bool& CanUpdate)>
        OnUpdateAvailable;
    /// Raised as the download goes on; Total is -1 while unknown.
    std::function<void(TWebUpdate& Sender, qint64 Total, qint64 Downloaded)> OnDownload;
    /// Asked with the complete download that has the signed digest, still under a temporary
    /// name in the target folder, before it replaces anything; false drops it. Unset, every
    /// such download is kept.
    std::function<bool(TWebUpdate& Sender, const QString& FileName)> OnVerifyDownload;
    /// Raised with the full path of the saved file, which is the signed one.
    std::function<void(TWebUpdate& Sender, const QString& FileName)> OnAfterDownload;

    /// Runs the check to its end; failures are only reported by the outcome.
    TUpdateOutcome CheckForUpdate();

    /// The information of the last check once its signature has been verified (empty before).
    const TUpdateInfo& Info() const { return FInfo; }

private:
    std::optional<QByteArray> FetchInfo(const QUrl& url, qint64 deadlineMs);
    TUpdateOutcome Download(const QUrl& url, const QString& path, qint64 deadlineMs);

    std::unique_ptr<QNetworkAccessManager> FOwnNetwork;
    QNetworkAccessManager* FNetwork;
    TUpdateInfo FInfo;
};

} // namespace platform
