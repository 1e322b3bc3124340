/*
 * Drives the notifying engine through scripted mail server answers and checks what the user would
 * notice: tray icon, tooltip, balloon, melody and status window. The fixture joins a fake
 * transport, a recording tone output and a tray double to one engine; a test scripts the server,
 * calls cmCheck and then reads the doubles. Table tests build a fresh tray and engine for each row
 * but share the fixture's beeper, so played notes are counted from mark to mark. Preferences are
 * global to the process, so guards save and restore them. The text that describes failing accounts
 * is checked on its own, without an engine.
 */
#include "app/Notifier.h"

#include "engine/Settings.h"
#include "platform/ToneOutput.h"
#include "platform/TrayIconDouble.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace app;
using namespace engine;
using platform::BalloonKind;
using platform::TrayIconDouble;
using testsupport::TFakeTransport;

namespace {

// Menus are widgets and the icon sets are pictures: both need a GUI application. Tests never
// reach the developer's desktop: no display, no session bus.
const auto* const QtEnvironment = testsupport::AddQtEnvironment<QApplication>(
    "test_NotifierTest", testsupport::TQtDesktop::Isolated);

// A frequency no preset uses; a tone of it marks a point in the beeper's queue.
constexpr std::uint16_t MarkFrequency = 4321;

// Puts the process-wide preferences back after each test.
class TSettingsGuard {
public:
    // The guard copies the whole global at construction and writes it back in the destructor, so
    // the old values return even when an ASSERT leaves the test early.
    TSettingsGuard() : FSaved(Settings) {}
    ~TSettingsGuard() { Settings = FSaved; }
    // A copied guard would write its saved settings back a second time, possibly over changes made
    // in between.
    TSettingsGuard(const TSettingsGuard&) = delete;
    TSettingsGuard& operator=(const TSettingsGuard&) = delete;

private:
    TSettings FSaved;
};

// Members are built in the order they are declared, not in the order of the initialiser list, and
// destroyed in reverse. Moving one can hand the engine or the beeper something that does not exist
// yet.
class NotifierTest : public ::testing::Test {
protected:
    NotifierTest()
        : Beeper(std::make_unique<platform::TRecordingToneOutput>(ToneLog)),
          Engine(Tray, Beeper, &Menu, [this] { ++IconCommands; },
                 std::make_unique<pop3::TVopPOP>(Fake.MakeTransport())) {
        Menu.setObjectName(QStringLiteral("TrayMenu"));
        // SettingsGuard is already built when this body runs, so it holds the values from before
        // the reset. Each test therefore starts from default preferences plus the count rule,
        // whatever ran earlier.
        Settings = TSettings{};
        // The passes here follow the count rule (a preferences file from before exact news).
        Settings.ReportCountChanges = true;
    }

    // Notes played since the last call: a mark tone is queued behind them and, the queue
    // being played in order, every note before the mark has ended once the mark has.
    std::size_t NotesSinceLastMark() {
        // The mark goes in behind whatever the engine has queued, so call this after the pass to
        // be measured. Each call adds one mark to the log, which the next call has to skip.
        Beeper.PlayTone(MarkFrequency, 0);
        std::size_t n = NotesBefore + 1;
        for (;; ++n) {
            // n counts notes from 1 and is waited for before the log is read, so Notes()[n - 1]
            // exists by then. On a timeout NotesBefore keeps its old value.
            if (!ToneLog->WaitForEnded(n, std::chrono::seconds(5))) {
                ADD_FAILURE() << "the beeper did not reach the mark";
                return 0;
            }
            if (ToneLog->Notes()[n - 1].Frequency == MarkFrequency)
                break;
        }
        // The mark itself is not counted. With NotesBefore 0, three notes and then the mark give n
        // = 4, so 4 - 1 - 0 = 3, and NotesBefore becomes 4. If nothing is played after that, the
        // next mark is note 5 and the result is 5 - 1 - 4 = 0.
        const std::size_t notes = n - 1 - NotesBefore;
        NotesBefore = n;
        return notes;
    }

    // Being the first member it is destroyed last, so the preferences are put back after the
    // engine and the beeper are gone.
    TSettingsGuard SettingsGuard;
    TFakeTransport Fake; // before the engine: it checks its script when the test ends
    // Shared between the fixture and the tone output inside Beeper: one side records, the other
    // reads. It must stay above Beeper, whose initialiser passes it on.
    std::shared_ptr<platform::TToneLog> ToneLog = std::make_shared<platform::TToneLog>();
    TbtBeeper Beeper;
    TrayIconDouble Tray;
    QMenu Menu;
    int IconCommands = 0;
    // Declared after Tray, Beeper, Menu and IconCommands because it is given all of them, the last
    // through a lambda; it is also destroyed before them.
    TNotifyingEngine Engine;
    // How many log entries earlier calls have dealt with, marks included.
    std::size_t NotesBefore = 0;
};

// The password is derived from the user name, so the scripted Login("joe", "pw-joe") matches
// Account("joe"). Change both together.
TAccount Account(const std::string& user) {
    TAccount a{};
    SetFieldText(a.Server, "pop.example.cz");
    SetFieldText(a.UserName, user);
    SetFieldText(a.Password, "pw-" + user);
    a.Active = true;
    a.Interval = 5;
    a.Port = 110;
    return a;
}

} // namespace

// ---- tray states --------------------------------------------------------------------------

TEST_F(NotifierTest, TrayStates) {
    struct Step {
        std::uint8_t state;
        int count;
    };
    // One row is a list of states set in order on a new engine and the tray expected after the
    // last. A frame of -1 means that no icon set has been assigned.
    struct Case {
        const char* name;
        bool balloons;
        std::vector<Step> steps; // the last one is checked
        const char* toolTip;
        const char* iconSet; // "" while the program's own icon shows
        int frameCount;
        int frameTime;
        bool animating;
        int frame;
        int balloonsShown; // over all steps
        const char* balloonText; // nullptr: the last step sets no balloon
        BalloonKind balloonKind;
    };
    // The rows pin down several rules at once. Idle stops the animation at frame 0 but keeps the
    // last icon set, and the frame time is 250 only while checking. The Czech wording follows the
    // count: 1 takes "novou zprávu", 2 to 4 take "nové zprávy", 0 and 7 take "nových zpráv". With
    // balloons switched off the text is still set, but the shown count stays 0.
    const Case cases[] = {
        {"idle before any set keeps the own icon", true, {{tsIdle, 0}},
         "Drelvan je aktivní", "", 0, 1000, false, -1, 0, nullptr, BalloonKind::Information},
        {"new mail shows the count and an information balloon", true, {{tsNewMail, 3}},
         "Drelvan zaznamenal 3 nové zprávy", "ilFound", 2, 1000, true, 0, 1,
         "Drelvan zaznamenal 3 nové zprávy", BalloonKind::NewMail},
        {"new mail repeated from an earlier pass shows 0", true, {{tsNewMail, 0}},
         "Drelvan zaznamenal 0 nových zpráv", "ilFound", 2, 1000, true, 0, 1,
         "Drelvan zaznamenal 0 nových zpráv", BalloonKind::NewMail},
        {"new mail without balloons sets but does not show one", false, {{tsNewMail, 7}},
         "Drelvan zaznamenal 7 nových zpráv", "ilFound", 2, 1000, true, 0, 0,
         "Drelvan zaznamenal 7 nových zpráv", BalloonKind::NewMail},
        {"trouble shows a warning balloon", true, {{tsError, 0}},
         "Drelvan má problémy", "ilError", 2, 1000, true, 0, 1, "Drelvan má problémy",
         BalloonKind::Warning},
        {"trouble without balloons", false, {{tsError, 0}},
         "Drelvan má problémy", "ilError", 2, 1000, true, 0, 0, "Drelvan má problémy",
         BalloonKind::Warning},
        {"checking animates faster", true, {{tsChecking, 0}},
         "Drelvan kontroluje schránky...", "ilChecking", 7, 250, true, 0, 0, nullptr,
         BalloonKind::Information},
        {"inactive stops at frame 1 of the trouble set", true, {{tsInactive, 0}},
         "Drelvan NENÍ aktivní", "ilError", 2, 1000, false, 1, 0, nullptr,
         BalloonKind::Information},
        {"idle after new mail keeps the found set at frame 0", true, {{tsNewMail, 2}, {tsIdle, 0}},
         "Drelvan je aktivní", "ilFound", 2, 1000, false, 0, 1, nullptr, BalloonKind::Information},
        {"idle after checking: frame 0 of the checking set, normal frame time", true,
         {{tsChecking, 0}, {tsIdle, 0}},
         "Drelvan je aktivní", "ilChecking", 7, 1000, false, 0, 0, nullptr,
         BalloonKind::Information},
        {"idle after inactive goes back to frame 0", true, {{tsInactive, 0}, {tsIdle, 0}},
         "Drelvan je aktivní", "ilError", 2, 1000, false, 0, 0, nullptr, BalloonKind::Information},
        {"new mail after a pass leaves the checking pace", true, {{tsChecking, 0}, {tsNewMail, 1}},
         "Drelvan zaznamenal 1 novou zprávu", "ilFound", 2, 1000, true, 0, 1,
         "Drelvan zaznamenal 1 novou zprávu", BalloonKind::NewMail},
        {"new mail again shows a new balloon", true, {{tsNewMail, 2}, {tsNewMail, 2}},
         "Drelvan zaznamenal 2 nové zprávy", "ilFound", 2, 1000, true, 0, 2,
         "Drelvan zaznamenal 2 nové zprávy", BalloonKind::NewMail},
        {"trouble again shows a new balloon", true, {{tsError, 0}, {tsError, 0}},
         "Drelvan má problémy", "ilError", 2, 1000, true, 0, 2, "Drelvan má problémy",
         BalloonKind::Warning},
        {"trouble after new mail", true, {{tsNewMail, 4}, {tsError, 0}},
         "Drelvan má problémy", "ilError", 2, 1000, true, 0, 2, "Drelvan má problémy",
         BalloonKind::Warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the preferences at the end of every row, so ShowBalloons does not leak into the
        // next one.
        TSettingsGuard guard;
        Settings.ShowBalloons = c.balloons;
        TrayIconDouble tray;
        TNotifyingEngine engine(tray, Beeper, nullptr, nullptr);
        for (const Step& step : c.steps) {
            // After the loop the call log holds the last step only. The balloon count is not
            // cleared: the row with new mail twice expects 2.
            tray.clearCalls();
            engine.SetTrayState(step.state, step.count);
        }
        EXPECT_EQ(engine.FTrayState, c.steps.back().state);
        EXPECT_EQ(tray.toolTip, QString::fromUtf8(c.toolTip));
        EXPECT_EQ(tray.iconSetName, QString::fromUtf8(c.iconSet));
        EXPECT_EQ(tray.frameCount, c.frameCount);
        EXPECT_EQ(tray.frameTime, c.frameTime);
        EXPECT_EQ(tray.animating, c.animating);
        EXPECT_EQ(tray.frame, c.frame);
        EXPECT_EQ(tray.balloonsShown, c.balloonsShown);
        // Looks in the log instead of at balloonText, which may still hold the text of an earlier
        // step. In the row "idle after new mail" step one sets a balloon and step two must not.
        bool balloonSet = false;
        for (const std::string& call : tray.calls)
            balloonSet = balloonSet || call.starts_with("setBalloon(");
        ASSERT_EQ(balloonSet, c.balloonText != nullptr);
        // Rows without a balloon text still name a BalloonKind to fill the field; it is not
        // compared.
        if (c.balloonText) {
            EXPECT_EQ(tray.balloonText, QString::fromUtf8(c.balloonText));
            EXPECT_EQ(tray.balloonTitle, QStringLiteral("Drelvan"));
            EXPECT_EQ(tray.balloonKind, c.balloonKind);
        }
    }
}

TEST_F(NotifierTest, InitTrayAttachesMenuAndDoubleClick) {
    Engine.InitTray();
    EXPECT_TRUE(Tray.visible);
    EXPECT_EQ(Tray.toolTip, QStringLiteral("Drelvan"));
    EXPECT_EQ(Tray.menu, &Menu);
    EXPECT_EQ(Tray.frame, -1); // the own icon until a set is assigned
    // doubleClick() tells whether a handler was attached and runs it, which is why the command
    // counter stands at 1 on the next line.
    EXPECT_TRUE(Tray.doubleClick());
    EXPECT_EQ(IconCommands, 1);
}

// The real icon shows the program's own picture until the first set, also through tsIdle.
TEST_F(NotifierTest, RealTrayIconKeepsOwnIconUntilASetIsAssigned) {
    // Declared before the engine that uses it, so the icon is destroyed after the engine.
    const std::unique_ptr<platform::TrayIcon> icon = CreateTrayIcon();
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Drelvan"));
    EXPECT_FALSE(icon->shownIcon().isNull());
    Settings.ShowBalloons = false; // no desktop to show them on
    TNotifyingEngine engine(*icon, Beeper, &Menu, nullptr);
    engine.InitTray();
    engine.SetTrayState(tsIdle, 0);
    EXPECT_EQ(icon->currentFrame(), -1);
    EXPECT_EQ(icon->attachedMenu(), &Menu);

    engine.SetTrayState(tsChecking, 0);
    EXPECT_EQ(icon->iconSetName(), QStringLiteral("ilChecking"));
    EXPECT_TRUE(icon->isTimerRunning());
    EXPECT_EQ(icon->frameTime(), 250);
    // Two steps take the animation away from frame 0; without them the check for frame 0 after
    // going idle would prove nothing.
    icon->nextFrame();
    icon->nextFrame();
    engine.SetTrayState(tsIdle, 0);
    EXPECT_EQ(icon->currentFrame(), 0);
    EXPECT_FALSE(icon->isTimerRunning());

    // Inactive borrows the trouble set but stands still on its frame 1, while trouble itself
    // animates from frame 0.
    engine.SetTrayState(tsInactive, 0);
    EXPECT_EQ(icon->iconSetName(), QStringLiteral("ilError"));
    EXPECT_EQ(icon->currentFrame(), 1);
    EXPECT_FALSE(icon->isTimerRunning());
}

// ---- reaction to a pass -------------------------------------------------------------------

namespace {

// How the server answers in one pass, and how the user leaves the status window if it opens.
enum class Srv { Count, Fail };
// The status command in the test compares these by name. Client and Deleted set the tray to idle,
// HeaderLoadFails runs a failing header load, and Zavrit leaves the state as the pass set it.
enum class Close { None, Zavrit = 2, Client = 1, Deleted = 6, HeaderLoadFails };

// The first three fields are the input of a pass, the rest what must hold after it.
struct TPass {
    Srv server;
    int count;         // with Srv::Count
    Close close;       // what the status window does if it opens
    bool opens;        // the status window opened
    bool melody;       // the whistle was queued
    std::uint8_t end;  // tray state after the reaction
    bool wasError;     // FWasError after the pass
};

// All passes of a sequence run on one engine, since what is tested is how an earlier pass changes
// the reaction to a later one. The three preferences hold for the whole sequence.
struct TSequence {
    const char* name;
    bool showErrors;
    bool showDlg;
    bool useSound;
    std::vector<TPass> passes;
};

} // namespace

TEST_F(NotifierTest, ReactionSequences) {
    // A failure opens the window only with ShowErrors on and no trouble carried over from the pass
    // before; going idle through the mail client clears that memory. The melody does not depend on
    // the window. News follows the count: 0, then 3, then 3 again gives idle, new mail, idle,
    // while 3 and then 4 is news both times.
    const TSequence sequences[] = {
        {"two failing passes open the window after the first only", true, false, true,
         {{Srv::Fail, 0, Close::Zavrit, true, true, tsError, true},
          {Srv::Fail, 0, Close::Zavrit, false, true, tsError, true}}},
        {"leaving with the mail client makes the next failure open it again", true, false, true,
         {{Srv::Fail, 0, Close::Client, true, true, tsIdle, false},
          {Srv::Fail, 0, Close::Zavrit, true, true, tsError, true},
          {Srv::Fail, 0, Close::Zavrit, false, true, tsError, true}}},
        {"a failure after a successful pass opens it again", true, false, true,
         {{Srv::Fail, 0, Close::Zavrit, true, true, tsError, true},
          {Srv::Count, 0, Close::None, false, false, tsIdle, false},
          {Srv::Fail, 0, Close::Zavrit, true, true, tsError, true}}},
        {"without ShowErrors a failure plays the melody but opens nothing", false, true, true,
         {{Srv::Fail, 0, Close::None, false, true, tsError, true}}},
        {"without sound a failure opens the window silently", true, false, false,
         {{Srv::Fail, 0, Close::Zavrit, true, false, tsError, true}}},
        {"ShowDlg closed with Zavrit stays in new mail", false, true, true,
         {{Srv::Count, 3, Close::Zavrit, true, true, tsNewMail, false}}},
        {"ShowDlg closed with the mail client returns to idle", false, true, true,
         {{Srv::Count, 3, Close::Client, true, true, tsIdle, false}}},
        {"ShowDlg closed after deleting returns to idle", false, true, false,
         {{Srv::Count, 3, Close::Deleted, true, false, tsIdle, false}}},
        {"ShowDlg opens after every pass with news", false, true, true,
         {{Srv::Count, 3, Close::Zavrit, true, true, tsNewMail, false},
          {Srv::Count, 4, Close::Zavrit, true, true, tsNewMail, false}}},
        {"new mail without ShowDlg opens nothing", true, false, true,
         {{Srv::Count, 2, Close::None, false, true, tsNewMail, false}}},
        {"a pass ending in idle plays nothing and opens nothing", true, true, true,
         {{Srv::Count, 0, Close::None, false, false, tsIdle, false},
          {Srv::Count, 3, Close::Zavrit, true, true, tsNewMail, false},
          {Srv::Count, 3, Close::None, false, false, tsIdle, false}}},
        // The header load of the window fails: the pass counts as failed, so the next one is
        // the failure going on and opens nothing.
        {"a header load failing in the window counts as a failed pass", true, true, true,
         {{Srv::Count, 3, Close::HeaderLoadFails, true, true, tsError, true},
          {Srv::Fail, 0, Close::Zavrit, false, true, tsError, true}}},
    };

    for (const TSequence& seq : sequences) {
        SCOPED_TRACE(seq.name);
        TSettingsGuard guard;
        Settings.ShowErrors = seq.showErrors;
        Settings.ShowDlg = seq.showDlg;
        Settings.UseSound = seq.useSound;
        Settings.ShowBalloons = false;

        // A new transport for each sequence, declared before the engine so that it outlives it.
        TFakeTransport fake;
        TrayIconDouble tray;
        TNotifyingEngine engine(tray, Beeper, &Menu, nullptr,
                                std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
        engine.FAccounts = {Account("joe")};
        engine.InitTray();

        // The status command captures close and opened by reference, so both live outside the pass
        // loop and are set anew before each cmCheck.
        Close close = Close::None;
        int opened = 0;
        engine.SetStatusCommand([&] {
            // As the status command does: the tray is held while the window is shown.
            ++opened;
            engine.SuspendTray();
            EXPECT_EQ(tray.menu, nullptr);
            if (close == Close::HeaderLoadFails) {
                // The refusal has to be scripted before LoadHeaders, which connects again while
                // the window is supposed to be open.
                fake.RefuseOpen();
                EXPECT_TRUE(engine.LoadHeaders());
            }
            // Both ways of leaving set idle while the tray is still held, which is why the table
            // expects tsIdle and no remembered error after them.
            if (close == Close::Client || close == Close::Deleted)
                engine.SetTrayState(tsIdle, 0);
            engine.ResumeTray();
        });

        for (std::size_t i = 0; i < seq.passes.size(); ++i) {
            SCOPED_TRACE("pass " + std::to_string(i + 1));
            const TPass& pass = seq.passes[i];
            // The server's part is queued before the pass starts. For a count the script is a full
            // session: greeting, login, STAT, LAST and QUIT.
            if (pass.server == Srv::Fail)
                fake.RefuseOpen();
            else
                fake.Greeting().Login("joe", "pw-joe").Stat(pass.count).Last(0).Quit();
            close = pass.close;
            opened = 0;

            engine.cmCheck();

            EXPECT_EQ(opened, pass.opens ? 1 : 0);
            EXPECT_EQ(engine.FTrayState, pass.end);
            EXPECT_EQ(engine.FWasError, pass.wasError);
            // Runs for silent passes too, because every call moves the mark on. Skipping one would
            // add that pass's notes to the next, even across sequences, as the beeper is shared.
            EXPECT_EQ(NotesSinceLastMark(), pass.melody ? PresetNotes(psWhisle).size() : 0u);
            // The whole script must have been used up, so a pass that stops talking to the server
            // too early fails here.
            EXPECT_TRUE(fake.Done());
            EXPECT_EQ(tray.menu, &Menu); // attached again after the pass and the window
        }
    }
}

TEST_F(NotifierTest, AnUncheckedAccountsOldOutcomeIsNeverAnnouncedAgain) {
    Settings.ShowDlg = true;
    Settings.ShowErrors = true;
    Settings.UseSound = true;
    TAccount kept = Account("kept");
    // Inactive accounts stay in the list with their old status, so a reaction that looked at every
    // account would find both news and trouble here.
    kept.Active = false; // not checked, keeps its news from before
    kept.Status = asNewMail;
    TAccount failed = Account("failed");
    failed.Active = false; // and its trouble
    failed.Status = asError;
    TAccount joe = Account("joe");
    joe.Interval = 10;
    Engine.FAccounts = {kept, failed, joe};
    int opened = 0;
    Engine.SetStatusCommand([&] { ++opened; });
    // Two passes, so that the old outcomes are shown to stay quiet on a repeat as well as the
    // first time.
    for (int pass = 1; pass <= 2; ++pass) {
        // Only joe's session is scripted; the two inactive accounts must not be contacted.
        Fake.Greeting().Login("joe", "pw-joe").Stat(0).Last(0).Quit();
        Tray.balloonsShown = 0;
        Engine.cmCheck();
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(Engine.FTrayState, tsIdle);
        EXPECT_EQ(Tray.balloonsShown, 0);
        EXPECT_EQ(NotesSinceLastMark(), 0u) << "no melody";
        EXPECT_EQ(Tray.toolTip, QStringLiteral("Drelvan je aktivní"));
        // The interval is in minutes and the timer in milliseconds: joe's 10 × 60 × 1000 = 600000.
        // The inactive accounts have an interval of 5, which would give 300000 if they counted.
        EXPECT_EQ(Engine.TimerInterval(), 600000u) << "the accounts' own interval, no trouble cycle";
    }
}

TEST_F(NotifierTest, WithoutStatusCommandNothingOpens) {
    Settings.ShowErrors = true;
    Settings.ShowDlg = true;
    // No status command is set, though both preferences ask for the window. The pass must still
    // finish and record the trouble.
    Engine.FAccounts = {Account("joe")};
    Fake.RefuseOpen();
    Engine.cmCheck();
    EXPECT_EQ(Engine.FTrayState, tsError);
    EXPECT_TRUE(Engine.FWasError);
}

TEST_F(NotifierTest, PassDetachesMenuAndDoubleClick) {
    Engine.FAccounts = {Account("joe")};
    Engine.InitTray();
    // Proves that the hook ran at all; otherwise the checks inside it could be skipped without
    // anyone noticing.
    bool checkedDuringPass = false;
    // The hook fires in the middle of cmCheck, the one moment when the held tray can be seen. A
    // double click must then find no handler, so IconCommands is still 0 after the pass.
    Fake.SetOnProcessEvents([&] {
        checkedDuringPass = true;
        EXPECT_EQ(Tray.menu, nullptr);
        EXPECT_FALSE(Tray.doubleClick());
        EXPECT_EQ(Tray.toolTip, QStringLiteral("Drelvan kontroluje schránky..."));
    });
    Fake.Greeting().Login("joe", "pw-joe").Stat(1).Last(0).Quit();
    Engine.cmCheck();
    // The hook refers to a local variable of this test, while Fake lives on in the fixture, so it
    // is removed before the variable goes.
    Fake.SetOnProcessEvents(nullptr);
    EXPECT_TRUE(checkedDuringPass);
    EXPECT_EQ(IconCommands, 0);
    EXPECT_EQ(Tray.menu, &Menu);
    EXPECT_TRUE(Tray.doubleClick());
    EXPECT_EQ(IconCommands, 1);
}

TEST(TroubleText, NamesTheFirstFailingAccountItsReasonAndHowManyMore) {
    // Status and error are separate arguments because either one alone counts as trouble. Checked
    // is set to 1, as if the pass had visited the account.
    auto account = [](const char* server, const char* user, std::uint8_t status, bool error,
                      const std::string& text) {
        TAccount a{};
        SetFieldText(a.Server, server);
        SetFieldText(a.UserName, user);
        a.Status = status;
        a.Error = error;
        a.Checked = 1;
        SetFieldText(a.ErrorText, text);
        return a;
    };
    // Takes the account by value and returns the changed copy, so a row can wrap account(...) in
    // place.
    auto unchecked = [&](TAccount a) {
        a.Checked = 0;
        return a;
    };
    const std::string longText(200, 'x');
    struct Case {
        const char* name;
        TAccounts accounts;
        // Greatest length of the whole text, counted as QString::size() does, line breaks
        // included.
        int limit;
        QString text;
    };
    // The last row adds up to exactly 127: the heading is 19 and its line break 1, "a.cz: anna – "
    // is 13, then 81 of the 200 x, the ellipsis 1, another line break 1 and "a další (1)" 11. The
    // closing line is thus kept whole and the reason is what gives way. Other rows show the server
    // name trimmed and a line break inside the reason turned into one space.
    const Case cases[] = {
        {"nobody fails", {account("a.cz", "anna", asNone, false, "")}, 127,
         QStringLiteral("Drelvan má problémy")},
        {"the first failing one, with the server's words on one line",
         {account("a.cz", "anna", asNone, false, ""),
          account(" pop.b.cz ", "bob", asError, true, "Server odmítl přihlášení.\r\nServer: -ERR no")},
         127, QStringLiteral("Drelvan má problémy\npop.b.cz: bob – Server odmítl přihlášení. Server: -ERR no")},
        {"no text of its own", {account("a.cz", "anna", asError, true, "")}, 127,
         QStringLiteral("Drelvan má problémy\na.cz: anna – Nelze se připojit k serveru. Zkontrolujte nastavení.")},
        {"an earlier pass's trouble counts, and so does the header load's",
         {account("a.cz", "anna", asError, false, "Connection refused"),
          account("b.cz", "bob", asNone, true, "x"), account("c.cz", "carl", asError, true, "y")},
         127, QStringLiteral("Drelvan má problémy\na.cz: anna – Connection refused\na další (2)")},
        {"an account this pass left alone keeps its old trouble to itself",
         {unchecked(account("a.cz", "anna", asError, false, "old")), account("b.cz", "bob", asError, true, "now")},
         127, QStringLiteral("Drelvan má problémy\nb.cz: bob – now")},
        {"a long reason is cut to fit: 127 characters in all",
         {account("a.cz", "anna", asError, true, longText), account("b.cz", "bob", asError, true, "y")},
         127,
         QStringLiteral("Drelvan má problémy\na.cz: anna – ") + QString(81, u'x') +
             QStringLiteral("…\na další (1)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = TroubleText(c.accounts, c.limit);
        EXPECT_EQ(text, c.text);
        EXPECT_LE(text.size(), c.limit);
    }
}

TEST_F(NotifierTest, WaitingForTheNetworkIsIdleWithItsOwnTooltip) {
    TSettingsGuard guard;
    Settings.ShowBalloons = true;
    TrayIconDouble tray;
    TNotifyingEngine engine(tray, Beeper, nullptr, nullptr);
    TAccount account{};
    account.Active = 1;
    account.Interval = 10;
    engine.FAccounts.push_back(account);
    // Starts from trouble, with its balloon and moving icon, so that going offline has something
    // to stop. The balloon count of 1 below comes from this line.
    engine.SetTrayState(tsError, 0);
    engine.SetOnline(false);
    EXPECT_EQ(engine.FTrayState, tsIdle);
    EXPECT_EQ(tray.toolTip, QStringLiteral("Drelvan čeká na připojení k síti"));
    EXPECT_FALSE(tray.animating);
    EXPECT_EQ(tray.balloonsShown, 1) << "only the trouble's own";
    // Coming back online changes the tooltip again without a pass being run.
    engine.SetOnline(true);
    EXPECT_EQ(tray.toolTip, QStringLiteral("Drelvan je aktivní"));
}
