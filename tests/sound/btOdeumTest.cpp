/*
 * Tests the path from TbtBeeper through its queue and worker thread to a tone output, which here
 * records calls in a shared TToneLog instead of sounding them. The test thread pushes notes, waits
 * on the log until enough of them have started or ended, or the output has gone idle, and only
 * then compares what was recorded. Hold keeps a note sounding until Release, so that a test can
 * act in the middle of it. The last tests cover shutdown, one of them driving TSoundThread
 * directly with a queue of its own.
 */
#include "sound/btOdeum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <limits>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::TRecordingToneOutput;
using platform::TToneCall;
using platform::TToneLog;

namespace {

constexpr auto Deadline = 10s;

// What the output was handed, as notes (a rest comes back as RestFrequency).
std::vector<TCmd> Handed(const std::vector<TToneCall>& calls) {
    std::vector<TCmd> notes;
    for (const TToneCall& call : calls)
        notes.push_back({call.Kind == TToneCall::TKind::Rest
                             ? RestFrequency
                             : static_cast<std::uint16_t>(call.Frequency),
                         call.Duration});
    return notes;
}

std::vector<TCmd> Notes(TPresetSound sound) {
    const auto notes = PresetNotes(sound);
    return {notes.begin(), notes.end()};
}

// Each test gets a fresh log, so the counts it waits for start at zero. log is declared first
// because beeper's initializer uses it.
struct BeeperTest : ::testing::Test {
    std::shared_ptr<TToneLog> log = std::make_shared<TToneLog>();
    std::unique_ptr<TbtBeeper> beeper =
        std::make_unique<TbtBeeper>(std::make_unique<TRecordingToneOutput>(log));
};

} // namespace

TEST(Presets, HaveTheirNotesInOrder) {
    struct Case {
        const char* name;
        TPresetSound sound;
        // Rests are counted in notes as well: psError has 3 entries, one of them a rest, and 150 +
        // 200 + 500 ms make its 850.
        std::size_t notes, rests;
        std::int32_t totalMs;
        TCmd first, last;
    };
    const Case cases[] = {
        {"psOK", psOK, 3, 0, 300, {932, 100}, {1046, 100}},
        {"psError", psError, 3, 1, 850, {92, 150}, {65, 500}},
        {"psWelcome", psWelcome, 7, 1, 700, {932, 100}, {932, 100}},
        {"psEmergency", psEmergency, 8, 0, 1600, {698, 200}, {494, 200}},
        {"psWrong", psWrong, 14, 0, 1000, {261, 150}, {65, 200}},
        {"psCall", psCall, 3, 1, 1250, {196, 650}, {165, 500}},
        {"psOfficial", psOfficial, 15, 7, 3000, {196, 200}, {131, 700}},
        {"psDaze", psDaze, 12, 0, 1200, {329, 100}, {311, 100}},
        {"psFall", psFall, 12, 0, 1200, {329, 100}, {349, 100}},
        {"psChord", psChord, 12, 0, 960, {494, 80}, {261, 80}},
        {"psWhisle", psWhisle, 4, 0, 320, {523, 80}, {1046, 80}},
        {"psHanging", psHanging, 12, 0, 960, {784, 80}, {1397, 80}},
        {"psClimb", psClimb, 12, 0, 960, {261, 80}, {494, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto notes = PresetNotes(c.sound);
        ASSERT_EQ(notes.size(), c.notes);
        EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                                [](const TCmd& n) { return n.Frequency == RestFrequency; }),
                  static_cast<std::ptrdiff_t>(c.rests));
        EXPECT_EQ(std::accumulate(notes.begin(), notes.end(), 0,
                                  [](int sum, const TCmd& n) { return sum + n.Duration; }),
                  c.totalMs);
        EXPECT_EQ(notes.front(), c.first);
        EXPECT_EQ(notes.back(), c.last);
    }
    EXPECT_EQ(Notes(psWhisle), (std::vector<TCmd>{{523, 80}, {698, 80}, {784, 80}, {1046, 80}}));
    EXPECT_TRUE(PresetNotes(static_cast<TPresetSound>(13)).empty());
}

TEST_F(BeeperTest, StartsWithItsDefaults) {
    EXPECT_EQ(beeper->BeatDuration(), bd_1000);
    EXPECT_EQ(beeper->BeatLength(), 1000);
    EXPECT_EQ(beeper->DefaultSound(), psOK);
    beeper->SetDefaultSound(psWhisle);
    EXPECT_EQ(beeper->DefaultSound(), psWhisle);
}

TEST_F(BeeperTest, WhisleHandsOverItsFourNotesThenLetsTheDeviceGo) {
    beeper->PlayPresetSound(psWhisle);
    ASSERT_TRUE(log->WaitForIdle(1, Deadline));
    const auto calls = log->Calls();
    // Four notes and one closing Idle; an Idle between two notes would raise the count.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls.back().Kind, TToneCall::TKind::Idle);
    EXPECT_EQ(Handed(log->Notes()), Notes(psWhisle));
}

TEST_F(BeeperTest, TwoMelodiesInARowPlayOneAfterTheOther) {
    log->Hold();  // both melodies are queued while the first note still sounds
    beeper->PlayPresetSound(psOK);
    beeper->PlayPresetSound(psWhisle);
    ASSERT_TRUE(log->WaitForStarted(1, Deadline));
    log->Release();
    ASSERT_TRUE(log->WaitForEnded(7, Deadline));

    const auto notes = log->Notes();
    std::vector<TCmd> expected = Notes(psOK);
    for (const TCmd& n : Notes(psWhisle))
        expected.push_back(n);
    EXPECT_EQ(Handed(notes), expected);
    // Order alone does not rule out overlap, so each note's start is also compared with the end of
    // the one before; equal times are allowed.
    for (std::size_t i = 1; i < notes.size(); ++i)
        EXPECT_GE(notes[i].Started, notes[i - 1].Finished) << "note " << i << " overlaps";
}

TEST_F(BeeperTest, RestsReachTheOutputAsSilence) {
    beeper->PlayPresetSound(psError);
    // A rest can come from inside a preset or straight from PlayTone, and both must arrive as Rest
    // calls: entries 1 and 3 of the four.
    beeper->PlayTone(RestFrequency, 250);
    ASSERT_TRUE(log->WaitForEnded(4, Deadline));
    const auto notes = log->Notes();
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[1].Kind, TToneCall::TKind::Rest);
    EXPECT_EQ(notes[1].Duration, 200);
    EXPECT_EQ(notes[3].Kind, TToneCall::TKind::Rest);
    EXPECT_EQ(notes[3].Duration, 250);
    EXPECT_EQ(Handed(notes).back(), (TCmd{RestFrequency, 250}));
}

TEST_F(BeeperTest, BeatDurationSetsBeatLengthButNotHowPresetsSound) {
    const struct {
        TBeatDuration duration;
        std::int32_t length;
    } cases[] = {{bd_500, 500}, {bd_1500, 1500}, {bd_1000, 1000}, {bd_2000, 2000}};
    for (const auto& c : cases) {
        beeper->SetBeatDuration(c.duration);
        EXPECT_EQ(beeper->BeatDuration(), c.duration);
        EXPECT_EQ(beeper->BeatLength(), c.length);
    }
    // The loop leaves the beat at 2000 ms, yet psWhisle must still arrive with its own 80 ms
    // notes.
    beeper->PlayPresetSound(psWhisle);
    ASSERT_TRUE(log->WaitForEnded(4, Deadline));
    EXPECT_EQ(Handed(log->Notes()), Notes(psWhisle));
}

TEST_F(BeeperTest, DurationsAreKeptBetweenZeroAndTheLongestNote) {
    const struct {
        const char* name;
        std::int32_t asked, handed;
    } cases[] = {
        {"negative", -5, 0},
        {"zero", 0, 0},
        {"at the limit", MaxNoteDuration, MaxNoteDuration},
        {"just over", MaxNoteDuration + 1, MaxNoteDuration},
        {"largest", std::numeric_limits<std::int32_t>::max(), MaxNoteDuration},
    };
    // Even zero-length notes are handed over, so five calls give five records and index i in the
    // log matches case i.
    for (const auto& c : cases)
        beeper->PlayTone(440, c.asked);
    ASSERT_TRUE(log->WaitForEnded(std::size(cases), Deadline));
    const auto notes = log->Notes();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(notes[i].Duration, cases[i].handed) << cases[i].name;
}

TEST_F(BeeperTest, PresetOutsideTheEnumerationQueuesNothing) {
    beeper->PlayPresetSound(static_cast<TPresetSound>(13));
    beeper->PlayPresetSound(static_cast<TPresetSound>(15));
    // This tone follows the two rejected values, so once the output has gone idle, a note queued
    // by either would already be in the log.
    beeper->PlayTone(440, 10);
    ASSERT_TRUE(log->WaitForIdle(1, Deadline));
    EXPECT_EQ(Handed(log->Notes()), (std::vector<TCmd>{{440, 10}}));
}

TEST_F(BeeperTest, EveryPushWakesTheWorkerAgain) {
    // The worker goes to sleep between these notes; a wake-up lost on the way would stall here.
    for (int i = 0; i < 200; ++i) {
        // Zero length lets the worker run dry at once, and the wait below holds back the next push
        // until this note has ended.
        beeper->PlayTone(static_cast<std::uint16_t>(100 + i), 0);
        ASSERT_TRUE(log->WaitForEnded(static_cast<std::size_t>(i) + 1, Deadline)) << i;
    }
}

TEST_F(BeeperTest, ManyThreadsPushingAtOnceLoseAndMixNothing) {
    constexpr int Threads = 8, Calls = 20;
    std::latch start(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // A tone's frequency names its sender: thread 3, call 7 sends 2307. The range 2001 to
            // 2719 stays clear of psWhisle's notes, 523 to 1046.
            for (int i = 0; i < Calls; ++i) {
                if (i % 5 == 0)
                    beeper->PlayPresetSound(psWhisle);
                else
                    beeper->PlayTone(static_cast<std::uint16_t>(2000 + 100 * t + i), 1);
            }
        });
    for (auto& thread : threads)
        thread.join();

    constexpr int Melodies = Calls / 5;
    // Each thread pushes 4 melodies of 4 notes and 16 single tones: 8 * (16 + 16) = 256.
    const std::size_t total = Threads * (Melodies * 4 + (Calls - Melodies));
    ASSERT_TRUE(log->WaitForEnded(total, Deadline));
    const auto notes = Handed(log->Notes());
    ASSERT_EQ(notes.size(), total);

    const auto whisle = Notes(psWhisle);
    std::vector<int> lastOfThread(Threads, -1);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (notes[i].Frequency == whisle[0].Frequency) {
            // A melody is never split by another thread's notes.
            ASSERT_LE(i + whisle.size(), notes.size());
            EXPECT_TRUE(std::equal(whisle.begin(), whisle.end(), notes.begin() + i)) << i;
            // Moves to the melody's last note; the loop's own increment then steps past it.
            i += whisle.size() - 1;
            continue;
        }
        // Undoes the numbering above: 2307 gives t = 3 and n = 7. A stray melody note such as 698
        // gives t = -13 and is stopped before it can index lastOfThread.
        const int t = (notes[i].Frequency - 2000) / 100, n = (notes[i].Frequency - 2000) % 100;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, Threads);
        EXPECT_GT(n, lastOfThread[t]) << "thread " << t << " out of order";
        lastOfThread[t] = n;
    }
}

TEST(SoundThread, StopDuringANoteLetsItEndAndLeavesTheRestQueued) {
    auto log = std::make_shared<TToneLog>();
    TRecordingToneOutput output(log);
    TQueueList queue;
    log->Hold();
    auto worker = std::make_unique<TSoundThread>(queue, output);
    const TCmd notes[] = {{440, 500}, {660, 100}, {880, 100}};
    queue.Push(notes);
    ASSERT_TRUE(log->WaitForStarted(1, Deadline));

    // Terminate has to precede Release: with the first note let go earlier, the worker could take
    // the second before it saw the stop.
    worker->Terminate();
    log->Release();
    worker.reset();

    const auto played = log->Notes();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_TRUE(played[0].Ended);
    EXPECT_EQ(Handed(played)[0], notes[0]);
    // Three were pushed and one taken; stopping the thread does not empty the queue.
    EXPECT_EQ(queue.Count(), 2u);
}

TEST(Beeper, DestructionDuringALongNoteWaitsForItAndDiscardsTheRest) {
    auto log = std::make_shared<TToneLog>();
    auto beeper = std::make_unique<TbtBeeper>(
        std::make_unique<TRecordingToneOutput>(log, /*realTime=*/true));
    for (int i = 0; i < 4; ++i)
        beeper->PlayTone(static_cast<std::uint16_t>(440 + i), 800);
    ASSERT_TRUE(log->WaitForStarted(1, Deadline));
    beeper.reset();

    const auto played = log->Notes();
    // Not exactly one: the test thread may be held up long enough for a second 800 ms note to
    // start before the destructor runs.
    EXPECT_LT(played.size(), 4u);
    for (const TToneCall& note : played)
        EXPECT_TRUE(note.Ended) << note.Frequency << " was still sounding";
}

// Covers a worker that has never had a note and one that has played and gone idle; a destructor
// that failed to wake it would hang here.
TEST(Beeper, DestructionOfAnIdleBeeperReturns) {
    { TbtBeeper untouched(std::make_unique<TRecordingToneOutput>(std::make_shared<TToneLog>())); }
    auto log = std::make_shared<TToneLog>();
    {
        TbtBeeper beeper(std::make_unique<TRecordingToneOutput>(log));
        beeper.PlayPresetSound(psOK);
        ASSERT_TRUE(log->WaitForIdle(1, Deadline));
    }
    EXPECT_EQ(log->Notes().size(), 3u);
}
