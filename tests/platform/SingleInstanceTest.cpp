// Where the single-instance guard keeps its lock and socket when the session has no runtime
// folder: a private folder of the user, never one that someone else prepared.
#include "platform/SingleInstance.h"

#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const auto* const QtEnvironment =
    testsupport::AddQtEnvironment<QCoreApplication>("test_SingleInstanceTest");

// Sets an environment variable (unsets it for nothing) until the end of the scope.
class TScopedEnv {
public:
    TScopedEnv(const char* name, std::optional<QString> value) : FName(name) {
        if (qEnvironmentVariableIsSet(name)) FOld = qEnvironmentVariable(name);
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }
    ~TScopedEnv() {
        if (FOld)
            qputenv(FName, QFile::encodeName(*FOld));
        else
            qunsetenv(FName);
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    const char* FName;
    std::optional<QString> FOld;
};

struct stat Stat(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

class SingleInstanceFolder : public ::testing::Test {
protected:
    QString Own() const { return QStringLiteral("drelvan-%1").arg(::geteuid()); }
    // Where the files go when the temporary folder's name is usable, and where otherwise.
    QString InTemp() const { return QDir(Temp.path()).filePath(Own()); }
    QString InCache() const { return QDir(Cache.path()).filePath(Own()); }
    static QString FolderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

    QTemporaryDir Temp, Cache, Elsewhere;
    TScopedEnv NoRuntime{"XDG_RUNTIME_DIR", std::nullopt};
    TScopedEnv TempDir{"TMPDIR", Temp.path()};
    TScopedEnv CacheHome{"XDG_CACHE_HOME", Cache.path()};
};

TEST_F(SingleInstanceFolder, WithoutARuntimeFolderAPrivateFolderIsMade) {
    platform::TSingleInstance instance(QStringLiteral("profile"));
    EXPECT_EQ(FolderOf(instance.LockPath()), InTemp());
    EXPECT_EQ(FolderOf(instance.SocketPath()), InTemp());
    const struct stat info = Stat(InTemp());
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_TRUE(instance.Start({QStringLiteral("drelvan")}));
    EXPECT_TRUE(QFileInfo::exists(instance.LockPath()));
    // A later start finds the same folder and the same names.
    EXPECT_EQ(platform::TSingleInstance(QStringLiteral("profile")).LockPath(), instance.LockPath());
}

TEST_F(SingleInstanceFolder, AFolderSomeoneElsePreparedIsNotUsed) {
    struct Case {
        const char* name;
        std::function<bool(const QString& path)> plant;
    };
    const auto folderWithMode = [](mode_t mode) {
        return [mode](const QString& path) {
            return QDir().mkdir(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
        };
    };
    std::vector<Case> cases = {
        // Even to a folder that is the user's and private: the link's owner chose where.
        {"link to a private folder",
         [&](const QString& path) { return QFile::link(Elsewhere.path(), path); }},
        {"folder open to all", folderWithMode(0777)},
        {"folder others can read", folderWithMode(0755)},
        {"folder the group can enter", folderWithMode(0710)},
        {"a file",
         [](const QString& path) {
             QFile file(path);
             return file.open(QIODevice::WriteOnly);
         }},
    };
    // Only root can give a folder to another user.
    if (::geteuid() == 0)
        cases.push_back({"private folder of another user", [](const QString& path) {
                             return QDir().mkdir(path) &&
                                    ::chmod(QFile::encodeName(path).constData(), 0700) == 0 &&
                                    ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
                         }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temp, cache;
        TScopedEnv tempDir("TMPDIR", temp.path());
        TScopedEnv cacheHome("XDG_CACHE_HOME", cache.path());
        const QString planted = QDir(temp.path()).filePath(Own());
        ASSERT_TRUE(c.plant(planted));
        const struct stat before = Stat(planted);

        platform::TSingleInstance instance(QStringLiteral("profile"));
        EXPECT_TRUE(instance.Start({QStringLiteral("drelvan")}));
        // The files went to the user's cache folder instead, private as well.
        EXPECT_EQ(FolderOf(instance.LockPath()), QDir(cache.path()).filePath(Own()));
        EXPECT_EQ(Stat(FolderOf(instance.LockPath())).st_mode & 07777, 0700u);
        // Nothing was put into or changed on what was planted.
        EXPECT_TRUE(QDir(Elsewhere.path()).isEmpty());
        EXPECT_EQ(Stat(planted).st_mode, before.st_mode);
        EXPECT_EQ(Stat(planted).st_uid, before.st_uid);
    }
}

TEST_F(SingleInstanceFolder, ARuntimeFolderIsUsedOnlyWhenPrivate) {
    QTemporaryDir runtime;
    TScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path());
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    EXPECT_EQ(FolderOf(platform::TSingleInstance(QStringLiteral("p")).LockPath()), runtime.path());
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0777), 0);
    EXPECT_EQ(FolderOf(platform::TSingleInstance(QStringLiteral("p")).LockPath()), InTemp());
}

TEST_F(SingleInstanceFolder, WithNoPrivateFolderAtAllEveryStartRuns) {
    ASSERT_TRUE(QFile::link(Elsewhere.path(), InTemp()));
    ASSERT_TRUE(QFile::link(Elsewhere.path(), InCache()));
    platform::TSingleInstance first(QStringLiteral("profile"));
    platform::TSingleInstance second(QStringLiteral("profile"));
    EXPECT_TRUE(first.LockPath().isEmpty());
    EXPECT_TRUE(first.Start({QStringLiteral("drelvan")}));
    EXPECT_TRUE(second.Start({QStringLiteral("drelvan")}));
    EXPECT_TRUE(QDir(Elsewhere.path()).isEmpty());
}

} // namespace
