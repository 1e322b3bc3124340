/*
 * Runs the start-up update check by configuring a web update checker and answering its events. The
 * constructor ties the checker's callbacks to the handlers here, and LoadUpdateSettings must fill
 * in address, tags and key before CheckForUpdate is called. During the check the handlers suppress
 * the information dialog, put the question to the user, show progress and hand over to the
 * downloaded program. The global Settings is shared with the rest of the program: RunPars is
 * written to it and ShowBalloons is read from it.
 */
#include "app/Update.h"

#include "app/Notifier.h"
#include "engine/Settings.h"
#include "platform/Dialogs.h"
#include "platform/UpdateSignature.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace app {

using namespace engine;

namespace {
// More than any settings file needs; the rest of a bigger file is not read.
constexpr qint64 kMaxIniBytes = 1024 * 1024;
// The product a signed update must be for.
const QString kProductName = QStringLiteral("Drelvan");
} // namespace

bool HasNoUpdateSwitch(const QStringList& args) {
    for (const QString& arg : args) {
        // The length test comes first, so an empty argument is never indexed. "/nuc" matches;
        // "--NUC" has five characters and does not.
        if (arg.size() == 4 && (arg[0] == u'-' || arg[0] == u'/' || arg[0] == u'\\') &&
            arg.mid(1).compare(u"NUC", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::map<QString, QString> ReadIniSection(const QString& path, const QString& section) {
    // Read by hand rather than with QSettings, which would take backslashes as escapes and
    // commas as list separators in values such as Windows paths.
    std::map<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return values;
    bool inSection = false;
    QByteArray content = file.read(kMaxIniBytes);
    if (content.startsWith("\xEF\xBB\xBF")) content.remove(0, 3); // editors on Windows add it
    for (QString line : QString::fromUtf8(content).split(u'\n')) {
        // Trimming also drops the carriage return that a Windows line end leaves after the split.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            // "[ update ]" matches "Update". A header without "]" gives -1 and closes the current
            // section, so the keys below it are skipped.
            inSection = close > 0 &&
                        line.mid(1, close - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        // Only the first "=" separates, so "Key=ab==" keeps the value "ab==". Position 0 would
        // mean an empty key.
        const qsizetype eq = line.indexOf(u'=');
        if (!inSection || eq <= 0) continue;
        const QString key = line.left(eq).trimmed().toLower();
        QString value = line.mid(eq + 1).trimmed();
        // At least two characters are needed, or a lone quote would count as both ends. Blanks
        // inside the quotes survive, as trimming is already done.
        if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
            value = value.mid(1, value.size() - 2);
        values.emplace(key, value); // the first of a repeated key counts
    }
    return values;
}

TUpdateCheck::TUpdateCheck(platform::ITrayIcon& tray, platform::IProcessLauncher& launcher,
                           std::function<void()> endProcess, QNetworkAccessManager* network)
    : FTray(tray), FLauncher(launcher), FEndProcess(std::move(endProcess)), FWebUpdate(network) {
    // The callbacks capture this, so the object must stay at its address while the checker can
    // call them.
    FWebUpdate.OnBeforeShowInfo = [this](platform::TWebUpdate& s, bool& show, bool& check) {
        WebUpdateBeforeShowInfo(s, show, check);
    };
    FWebUpdate.OnUpdateAvailable = [this](platform::TWebUpdate& s, const QString& actual,
                                          const QString& newer, bool& can) {
        WebUpdateUpdateAvailable(s, actual, newer, can);
    };
    FWebUpdate.OnDownload = [this](platform::TWebUpdate& s, qint64 total, qint64 downloaded) {
        WebUpdateDownload(s, total, downloaded);
    };
    FWebUpdate.OnAfterDownload = [this](platform::TWebUpdate& s, const QString& fileName) {
        WebUpdateAfterDownload(s, fileName);
    };
}

void TUpdateCheck::LoadUpdateSettings(const QString& executablePath,
                                      const QString& currentVersion) {
    const QFileInfo exe(executablePath);
    const std::map<QString, QString> ini =
        ReadIniSection(platform::UpdateSettingsPath(executablePath), QStringLiteral("Update"));
    // Map keys are in lower case, so the name is lowered before the lookup; a missing key reads as
    // empty text.
    const auto value = [&ini](const char* key) {
        const auto it = ini.find(QString::fromLatin1(key).toLower());
        return it == ini.end() ? QString() : it->second;
    };
    // Joined without a separator: "a/" and "b" give "a/b", so any slash has to be in one of the
    // values.
    FWebUpdate.InfoUrl = value("UpdateServer") + value("URL");
    FWebUpdate.CurrentVersion = currentVersion;
    FWebUpdate.VersionTag = value("VersionTag");
    FWebUpdate.ProductNameTag = value("ProductNameTag");
    FWebUpdate.DownloadTag = value("DownloadTag");
    FWebUpdate.ClientSideNameTag = value("ClientSideNameTag");
    FWebUpdate.TargetFolder = exe.absolutePath();
    FWebUpdate.OwnExecutable = exe.absoluteFilePath();
    FWebUpdate.PublicKey = value("PublicKey").toLatin1();
    FWebUpdate.ProductName = kProductName;
    Settings.RunPars = value("RunPars");
}

void TUpdateCheck::CheckForUpdate() {
    // The handlers run inside this call, so LastOutcome still gives the earlier result while they
    // do.
    FLastOutcome = FWebUpdate.CheckForUpdate();
}

void TUpdateCheck::WebUpdateBeforeShowInfo(platform::TWebUpdate&, bool& ShowInfo, bool&) {
    ShowInfo = false;
}

void TUpdateCheck::WebUpdateUpdateAvailable(platform::TWebUpdate&, const QString& ActualVersion,
                                            const QString& NewVersion, bool& CanUpdate) {
    // Both versions go into one arg call, so a "%2" inside the first would not be replaced again.
    CanUpdate = platform::AskYesNo(
        nullptr,
        QStringLiteral("Používáte verzi %1, ale k dispozici je verze %2\r\nChcete vaši aplikaci "
                       "nahradit touto novou verzí?")
            .arg(ActualVersion, NewVersion),
        QStringLiteral("Drelvan"));
}

void TUpdateCheck::WebUpdateDownload(platform::TWebUpdate&, qint64 Total, qint64 Downloaded) {
    // The size limit also keeps a zero or negative total out of the division below.
    if (Total <= 1000 || !Settings.ShowBalloons) return;
    // Rounded to the nearest whole: 512 of 2048 gives 25, and 1999 of 2000 already shows 100.
    const long percent = std::lround(double(Downloaded) / double(Total) * 100.0);
    FTray.setBalloon(QStringLiteral("Stahuji novou verzi...%1%").arg(percent), MainWindowCaption,
                     platform::BalloonKind::Information);
    FTray.showBalloon();
}

void TUpdateCheck::WebUpdateAfterDownload(platform::TWebUpdate& Sender, const QString& FileName) {
    // Only the publisher's signed file may run; anything else is removed and start-up goes on.
    // The checker verified the signed manifest before asking and the download's digest before
    // it replaced anything; the file is checked once more as it is about to run.
    const QByteArray signedDigest = Sender.Info().Sha256;
    // The order matters: an empty digest is refused before it could equal an empty hash, and the
    // file becomes executable only after its digest matches. A failed permission change removes it
    // too.
    if (signedDigest.isEmpty() || platform::FileSha256Hex(FileName) != signedDigest ||
        !QFile::setPermissions(FileName, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        QFile::remove(FileName);
        return;
    }
    // The new program is started first, since nothing after FEndProcess is sure to run.
    FLauncher.StartCommandLine(FileName);
    if (FEndProcess) FEndProcess();
}

} // namespace app
