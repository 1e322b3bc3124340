// The update check's pieces: the switch that skips it, its settings file, and the handlers of
// the checker's events called directly.
#include "app/Update.h"
#include "engine/Settings.h"
#include "platform/DialogsDouble.h"
#include "platform/ProcessDouble.h"
#include "platform/TrayIconDouble.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace {

const auto* const kQt = testsupport::AddQtEnvironment<QCoreApplication>("UpdateTest");

TEST(HasNoUpdateSwitch, MatchesOnePrefixAndExactlyNucInAnyCase) {
    struct Case {
        const char* arg;
        bool skips;
    } const cases[] = {
        {"-NUC", true},  {"/nuc", true},   {"\\Nuc", true},  {"-nUc", true},
        {"NUC", false},  {"--NUC", false}, {"-NUCX", false}, {"-NU", false},
        {"+NUC", false}, {"/nuc ", false}, {"", false},      {"-N U C", false},
    };
    for (const Case& c : cases) {
        const QStringList args{QStringLiteral("/usr/bin/drelvan"), QString::fromLatin1(c.arg)};
        EXPECT_EQ(app::HasNoUpdateSwitch(args), c.skips) << c.arg;
    }
    EXPECT_FALSE(app::HasNoUpdateSwitch({}));
    EXPECT_TRUE(app::HasNoUpdateSwitch({"drelvan", "-x", "/NUC"}));
}

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Settings = engine::TSettings{};
        ASSERT_TRUE(FDir.isValid());
    }

    QString Exe() const { return FDir.filePath(QStringLiteral("drelvan")); }
    void WriteIni(const QByteArray& text) {
        QFile file(FDir.filePath(QStringLiteral("drelvan.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QTemporaryDir FDir;
    platform::TrayIconDouble Tray;
    platform::TProcessLauncherDouble Launcher;
    int Ended = 0;
    app::TUpdateCheck Check{Tray, Launcher, [this] { ++Ended; }};
};

TEST_F(UpdateCheckTest, SettingsComeFromTheIniFileNextToTheExecutable) {
    // Saved with a byte order mark, as Windows editors do.
    WriteIni("\xEF\xBB\xBF[update]\r\n"
             "UpdateServer = http://127.0.0.1:8080\r\n"
             "url=/drelvan/info.xml\r\n"
             "VersionTag=ver\nProductNameTag=name\nDownloadTag=file\nClientSideNameTag=local\n"
             "; a comment\n"
             "RunPars=C:\\Program Files\\Drelvan,/quiet\n" // a Windows path, kept as written
             "PublicKey=\"S2V5\"\n"
             "[Other]\nUpdateServer=http://wrong\n");
    Check.LoadUpdateSettings(Exe(), QStringLiteral("5.0.0.1"));
    const platform::TWebUpdate& web = Check.WebUpdate();
    EXPECT_EQ(web.InfoUrl, "http://127.0.0.1:8080/drelvan/info.xml");
    EXPECT_EQ(web.CurrentVersion, "5.0.0.1");
    EXPECT_EQ(web.VersionTag, "ver");
    EXPECT_EQ(web.ProductNameTag, "name");
    EXPECT_EQ(web.DownloadTag, "file");
    EXPECT_EQ(web.ClientSideNameTag, "local");
    EXPECT_EQ(web.TargetFolder, FDir.path());
    EXPECT_EQ(web.OwnExecutable, Exe());
    EXPECT_EQ(engine::Settings.RunPars, "C:\\Program Files\\Drelvan,/quiet");
    EXPECT_EQ(Check.PublicKey(), "S2V5");
}

TEST_F(UpdateCheckTest, MissingFileOrSectionGivesEmptyValues) {
    engine::Settings.RunPars = QStringLiteral("left over");
    Check.LoadUpdateSettings(Exe(), QStringLiteral("5.0"));
    EXPECT_TRUE(Check.WebUpdate().InfoUrl.isEmpty());
    EXPECT_TRUE(engine::Settings.RunPars.isEmpty());
    WriteIni("[Main]\nURL=/x\n");
    Check.LoadUpdateSettings(Exe(), QStringLiteral("5.0"));
    EXPECT_TRUE(Check.WebUpdate().InfoUrl.isEmpty());
    EXPECT_TRUE(Check.WebUpdate().VersionTag.isEmpty());
}

TEST_F(UpdateCheckTest, BeforeShowInfoTurnsTheCheckersOwnDialogOff) {
    bool show = true, check = true;
    Check.WebUpdateBeforeShowInfo(Check.WebUpdate(), show, check);
    EXPECT_FALSE(show);
    EXPECT_TRUE(check);
}

TEST_F(UpdateCheckTest, UpdateAvailableAsksWithBothVersions) {
    platform::DialogsDouble dialogs;
    platform::ScopedDialogs scoped(dialogs);
    for (const platform::MsgResult answer : {platform::MsgResult::Yes, platform::MsgResult::No}) {
        dialogs.AnswerMessage(answer);
        bool can = answer == platform::MsgResult::No;
        Check.WebUpdateUpdateAvailable(Check.WebUpdate(), "5.0.0.0", "5.0.1", can);
        EXPECT_EQ(can, answer == platform::MsgResult::Yes);
    }
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[0].kind, platform::MsgKind::Question);
    EXPECT_EQ(dialogs.calls[0].buttons, platform::MsgButtons::YesNo);
    EXPECT_EQ(dialogs.calls[0].title, "Drelvan");
    EXPECT_EQ(dialogs.calls[0].text,
              QStringLiteral("Používáte verzi 5.0.0.0, ale k dispozici je verze 5.0.1\r\n"
                             "Chcete vaši aplikaci nahradit touto novou verzí?"));
    EXPECT_TRUE(dialogs.unexpected.empty());
}

TEST_F(UpdateCheckTest, DownloadProgressBalloonsAboveOneThousandBytes) {
    struct Case {
        const char* name;
        qint64 total, downloaded;
        const char* balloon; // nullptr: none shown
    } const cases[] = {
        {"half of 2000", 2000, 1000, "Stahuji novou verzi...50%"},
        {"99.5 rounds up", 2000, 1990, "Stahuji novou verzi...100%"},
        {"0.45 rounds down", 2000, 9, "Stahuji novou verzi...0%"},
        {"just above the limit", 1001, 1001, "Stahuji novou verzi...100%"},
        {"at the limit", 1000, 500, nullptr},
        {"small file", 500, 250, nullptr},
        {"size unknown", -1, 4000, nullptr},
    };
    for (const Case& c : cases) {
        Tray = {};
        Check.WebUpdateDownload(Check.WebUpdate(), c.total, c.downloaded);
        if (!c.balloon) {
            EXPECT_TRUE(Tray.calls.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(Tray.calls, (std::vector<std::string>{"setBalloon(" + std::string(c.balloon) +
                                                            "|Drelvan|information)",
                                                        "showBalloon()"}))
            << c.name;
    }
}

TEST_F(UpdateCheckTest, NoProgressBalloonsWhenBalloonsAreOff) {
    engine::Settings.ShowBalloons = false;
    Check.WebUpdateDownload(Check.WebUpdate(), 2000, 1000);
    EXPECT_TRUE(Tray.calls.empty());
}

} // namespace
