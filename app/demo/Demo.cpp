#include "app/demo/Demo.h"

#include "engine/Accounts.h"
#include "engine/Engine.h"
#include "engine/Prefs.h"
#include "engine/Settings.h"
#include "app/demo/DemoMessages.h"
#include "app/demo/DemoPop3Server.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <unistd.h>

namespace demo {

/// Sets environment variables and gives each its earlier value (or absence) back at the end.
class TEnvironmentOverride {
public:
    TEnvironmentOverride() = default;
    TEnvironmentOverride(const TEnvironmentOverride&) = delete;
    TEnvironmentOverride& operator=(const TEnvironmentOverride&) = delete;
    ~TEnvironmentOverride() {
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }

    /// Sets `name` to the folder `value`.
    void Set(const char* name, const QString& value) {
        FSaved.emplace_back(name, qEnvironmentVariableIsSet(name)
                                      ? std::optional<QByteArray>(qgetenv(name))
                                      : std::nullopt);
        qputenv(name, QFile::encodeName(value));
    }

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> FSaved;
};

namespace {

// The executable's base name, as the program names its accounts file after it. Before the
// application object exists, the kernel's link to the running executable tells it.
QString ExecutableBaseName() {
    const QString path = QCoreApplication::instance()
                             ? QCoreApplication::applicationFilePath()
                             : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString base = QFileInfo(path).completeBaseName();
    return base.isEmpty() ? QStringLiteral("drelvan") : base;
}

// The process id in the name of a demo profile folder, "drelvan-demo-<pid>-<six letters or
// digits>"; 0 for any other name. Read by hand: a regular expression (or a name filter, which
// Qt turns into one) would keep PCRE's compiler in memory for the whole session.
pid_t ProfileFolderPid(const QString& name) {
    const QString prefix = QStringLiteral("drelvan-demo-");
    if (!name.startsWith(prefix)) return 0;
    const QStringView rest = QStringView(name).mid(prefix.size());
    const qsizetype dash = rest.indexOf(u'-');
    constexpr qsizetype kMaxPidDigits = 9;
    constexpr qsizetype kSuffixLength = 6;
    if (dash < 1 || dash > kMaxPidDigits || rest.size() - dash - 1 != kSuffixLength) return 0;
    const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    const auto word = [&digit](QChar c) {
        return digit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
    };
    const QStringView pid = rest.left(dash);
    const QStringView suffix = rest.mid(dash + 1);
    if (!std::all_of(pid.begin(), pid.end(), digit) ||
        !std::all_of(suffix.begin(), suffix.end(), word))
        return 0;
    return pid_t(pid.toInt());
}

// Template of a demo profile folder: the process id in its name tells whose it is. A demo
// ended by a signal leaves its profile behind; the next one removes such leftovers of ours.
QString ProfileTemplate() {
    const QDir temp(QDir::tempPath());
    const QFileInfoList entries =
        temp.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const pid_t pid = ProfileFolderPid(entry.fileName());
        if (pid == 0 || entry.ownerId() != ::getuid()) continue;
        // Still running, or not ours to ask: it stays.
        if (pid < 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        QDir(entry.filePath()).removeRecursively();
    }
    return temp.filePath(QStringLiteral("drelvan-demo-%1-XXXXXX").arg(::getpid()));
}

engine::TAccount DemoAccount(std::uint16_t port) {
    engine::TAccount account{};
    engine::SetFieldText(account.Server, "127.0.0.1");
    engine::SetFieldText(account.UserName, kDemoUser);
    engine::SetFieldText(account.Password, kDemoPassword);
    account.Interval = 1;
    account.Active = 1;
    account.Port = port;
    engine::SetWordText(account.BlockedSenders[0], kDemoBlockedSender);
    account.BlockedSenders[0].Enabled = 1;
    return account;
}

// Everything on, so that the first start shows the notification, the sound and the window.
engine::TSettings DemoSettings() {
    engine::TSettings settings;
    settings.CheckAtStartup = true;
    settings.ShowDlg = true;
    settings.ShowErrors = true;
    settings.ShowDetails = true;
    settings.ShowBlocked = true;
    settings.UseSound = true;
    settings.ExpandTree = true;
    settings.ShowBalloons = true;
    settings.AutoCheckUpdate = false;
    return settings;
}

// Messages the first start of the demo finds new.
constexpr std::size_t kDemoNewMessages = 3;

} // namespace

TDemo::TDemo() : FFolder(ProfileTemplate()) {
    if (!FFolder.isValid())
        throw std::runtime_error("Cannot create the demo profile folder: " +
                                 FFolder.errorString().toStdString());
    const QDir home(FFolder.path());
    const QString config = home.filePath(QStringLiteral(".config"));
    const QString data = home.filePath(QStringLiteral(".local/share"));
    const QString cache = home.filePath(QStringLiteral(".cache"));
    // The program's profile folder is the one that holds the desktop folder.
    const QString desktop = home.filePath(QStringLiteral("Desktop"));
    for (const QString& folder : {config, data, cache, desktop})
        if (!QDir().mkpath(folder))
            throw std::runtime_error("Cannot create the demo folder " + folder.toStdString());

    // The display, session bus and runtime folder stay: the tray icon needs them.
    FEnvironment = std::make_unique<TEnvironmentOverride>();
    FEnvironment->Set("HOME", home.path());
    FEnvironment->Set("XDG_CONFIG_HOME", config);
    FEnvironment->Set("XDG_DATA_HOME", data);
    FEnvironment->Set("XDG_CACHE_HOME", cache);

    std::vector<TDemoMessage> messages = DemoMessages(QDateTime::currentDateTime());
    std::vector<std::string> seen;
    // The first start shows news as a morning brings it: all but the newest were seen before.
    for (std::size_t i = 0; i + kDemoNewMessages < messages.size(); ++i)
        seen.push_back(messages[i].UniqueId);
    FServer = std::make_unique<TDemoPop3Server>(std::move(messages), kDemoUser, kDemoPassword);

    const std::string profile = engine::ParentFolderOf(
        QFile::encodeName(
            QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)))
            .toStdString());
    FAccountsFile = profile + "/" + QFile::encodeName(ExecutableBaseName()).toStdString() + ".dlv";
    const engine::TAccount account = DemoAccount(FServer->Port());
    engine::SaveAccounts(FAccountsFile, {account});
    engine::TSeenIds memory;
    memory.Remember(engine::MailboxKey(account), std::move(seen));
    memory.Save(engine::SeenIdsFile(FAccountsFile));
    engine::WritePrefs(*engine::OpenPrefStore(), DemoSettings());
}

TDemo::~TDemo() = default;

std::uint16_t TDemo::Port() const {
    return FServer->Port();
}

std::string TDemo::ProfileFolder() const {
    return QFile::encodeName(FFolder.path()).toStdString();
}

} // namespace demo
