/*
 * Turns requests for melodies and single tones into notes on a locked queue, which one worker
 * thread empties into a tone output. The beeper's callers merely append; the worker takes a note,
 * releases the lock, plays the note and comes back, sleeping on the queue's condition when nothing
 * is left. Stopping relies on order: the flag is set, the sleeper is woken, and the thread is
 * joined before the queue and the output it refers to are destroyed.
 */
#include "sound/btOdeum.h"

#include <algorithm>
#include <array>

namespace {

// A rest travels through the queue as an ordinary note, so it keeps its place in the melody; the
// worker tells it apart by its frequency.
constexpr TCmd R(std::int32_t duration) { return {RestFrequency, duration}; }

constexpr TCmd OK[] = {{932, 100}, {988, 100}, {1046, 100}};
// Played as 150 ms of tone, 200 ms of silence and 500 ms of a lower tone, 850 ms in all.
constexpr TCmd Error[] = {{92, 150}, R(200), {65, 500}};
constexpr TCmd Welcome[] = {{932, 100}, {988, 100}, {1046, 100}, R(100),
                            {1046, 100}, {988, 100}, {932, 100}};
constexpr TCmd Emergency[] = {{698, 200}, {494, 200}, {698, 200}, {494, 200},
                              {698, 200}, {494, 200}, {698, 200}, {494, 200}};
constexpr TCmd Wrong[] = {{261, 150}, {247, 50}, {233, 50}, {220, 50}, {207, 50},
                          {196, 50},  {189, 50}, {174, 50}, {165, 50}, {155, 50},
                          {149, 50},  {138, 50}, {131, 100}, {65, 200}};
constexpr TCmd Call[] = {{196, 650}, R(100), {165, 500}};
constexpr TCmd Official[] = {{196, 200}, R(50), {196, 200}, R(50), {196, 200}, R(50),
                             {165, 700}, R(100), {261, 200}, R(50), {261, 200}, R(50),
                             {261, 200}, R(50), {131, 700}};
constexpr TCmd Daze[] = {{329, 100}, {311, 100}, {293, 100}, {311, 100},
                         {329, 100}, {311, 100}, {293, 100}, {311, 100},
                         {329, 100}, {311, 100}, {293, 100}, {311, 100}};
constexpr TCmd Fall[] = {{329, 100}, {311, 100}, {293, 100}, {311, 100},
                         {349, 100}, {329, 100}, {311, 100}, {329, 100},
                         {370, 100}, {349, 100}, {329, 100}, {349, 100}};
constexpr TCmd Chord[] = {{494, 80}, {466, 80}, {440, 80}, {415, 80}, {392, 80}, {370, 80},
                          {349, 80}, {329, 80}, {311, 80}, {293, 80}, {277, 80}, {261, 80}};
constexpr TCmd Whisle[] = {{523, 80}, {698, 80}, {784, 80}, {1046, 80}};
constexpr TCmd Hanging[] = {{784, 80}, {1046, 80}, {830, 80},  {1109, 80},
                            {880, 80}, {1174, 80}, {932, 80},  {1244, 80},
                            {988, 80}, {1318, 80}, {1046, 80}, {1397, 80}};
constexpr TCmd Climb[] = {{261, 80}, {277, 80}, {293, 80}, {311, 80}, {329, 80}, {349, 80},
                          {370, 80}, {392, 80}, {415, 80}, {440, 80}, {466, 80}, {494, 80}};

// Indexed by TPresetSound.
constexpr std::array<std::span<const TCmd>, 13> Presets = {
    OK, Error, Welcome, Emergency, Wrong, Call, Official,
    Daze, Fall, Chord, Whisle, Hanging, Climb};

// PlayTone applies this, turning -5 into 0 and 25000 into 10000. Preset notes do not pass through
// it; the longest of them lasts 700 ms.
constexpr std::int32_t ClampDuration(std::int32_t duration) {
    return std::clamp(duration, std::int32_t{0}, MaxNoteDuration);
}

} // namespace

// The spans point into constant tables that live as long as the program, so callers may keep them.
// The table's order must follow the enumeration, or a preset would play another's melody.
std::span<const TCmd> PresetNotes(TPresetSound sound) {
    const auto index = static_cast<std::size_t>(sound);
    return index < Presets.size() ? Presets[index] : std::span<const TCmd>{};
}

std::int32_t BeatLengthOf(TBeatDuration duration) {
    switch (duration) {
    case bd_500: return 500;
    case bd_1000: return 1000;
    case bd_1500: return 1500;
    case bd_2000: return 2000;
    }
    return 1000;
}

// ---- TQueueList ----

void TQueueList::Push(const TCmd& note) {
    // The span points at the caller's note, which is enough because the notes are copied into the
    // list before Push returns.
    Push(std::span<const TCmd>(&note, 1));
}

void TQueueList::Push(std::span<const TCmd> notes) {
    // An unknown preset arrives here as an empty span and leaves the worker asleep.
    if (notes.empty())
        return;
    {
        std::lock_guard lock(FLock.Native());
        FList.insert(FList.end(), notes.begin(), notes.end());
    }
    // Notifying after the lock is released spares the woken worker from blocking on it at once.
    FWakeUp.notify_one();
}

// Never waits for a note: an empty result is how the worker learns that a run of notes has ended.
std::optional<TCmd> TQueueList::Pop() {
    std::lock_guard lock(FLock.Native());
    if (FList.empty())
        return std::nullopt;
    TCmd note = FList.front();
    FList.pop_front();
    return note;
}

void TQueueList::WaitForNote(const std::atomic<bool>& stop) {
    std::unique_lock lock(FLock.Native());
    // The condition is tested before sleeping and after each wake-up, so a note pushed since the
    // last Pop returns at once and a spurious wake-up goes back to sleep. The note stays in the
    // list for Pop.
    FWakeUp.wait(lock, [&] { return !FList.empty() || stop; });
}

// The stop flag must be set before this call; otherwise the sleeper finds its condition still
// false and sleeps on.
void TQueueList::Wake() {
    // Taking the lock orders this after a sleeper's test of its stop flag, so it cannot miss it.
    { std::lock_guard lock(FLock.Native()); }
    FWakeUp.notify_all();
}

// The note being played is not counted, since Pop has already removed it.
std::size_t TQueueList::Count() {
    std::lock_guard lock(FLock.Native());
    return FList.size();
}

// ---- TSoundThread ----

TSoundThread::TSoundThread(TQueueList& queue, platform::IToneOutput& output)
    : FQueue(queue), FOutput(output), FThread([this] { Execute(); }) {}

TSoundThread::~TSoundThread() {
    Terminate();
    WaitFor();
}

void TSoundThread::Terminate() {
    FTerminated = true;
    FQueue.Wake();
}

void TSoundThread::WaitFor() {
    // The test lets the destructor follow an explicit WaitFor, as a thread can be joined once.
    if (FThread.joinable())
        FThread.join();
}

void TSoundThread::Execute() {
    bool played = false;
    // The flag is read between notes, so stopping leaves the rest of the queue unplayed.
    while (!FTerminated) {
        if (std::optional<TCmd> note = FQueue.Pop()) {
            // The note plays outside the queue's lock, so callers never wait for it. A failing
            // output must not end the program: the note is dropped and the worker goes on.
            try {
                if (note->Frequency == RestFrequency)
                    FOutput.Rest(note->Duration);
                else
                    FOutput.Play(note->Frequency, note->Duration);
            } catch (...) {
            }
            // Set even when the output threw, so that Idle still follows the attempt.
            played = true;
            continue;
        }
        // Idle runs once after each run of notes, when the queue is first found empty, and not
        // before the first note.
        if (played) {
            try {
                FOutput.Idle();
            } catch (...) {
            }
            played = false;
        }
        FQueue.WaitForNote(FTerminated);
    }
}

// ---- TbtBeeper ----

TbtBeeper::TbtBeeper() : TbtBeeper(platform::MakeToneOutput()) {}

// The output must not be null: it is dereferenced to start the worker. The thread is the last
// member, so the output and queue exist before it runs.
TbtBeeper::TbtBeeper(std::unique_ptr<platform::IToneOutput> output)
    : FOutput(std::move(output)),
      FQueue(std::make_unique<TQueueList>()),
      FThread(std::make_unique<TSoundThread>(*FQueue, *FOutput)) {}

TbtBeeper::~TbtBeeper() {
    // The worker never waits on the caller's thread, so it can be joined straight away.
    FThread->Terminate();
    // Joins the worker, which must happen before the queue it refers to is freed.
    FThread.reset();
    FQueue.reset();  // with the notes never played
}

void TbtBeeper::SetBeatDuration(TBeatDuration value) {
    if (value == FBeatDuration)
        return;
    FBeatDuration = value;
    // Kept in step with the enumeration value, so BeatLength needs no conversion when read.
    FBeatLength = BeatLengthOf(value);
}

void TbtBeeper::PlayPresetSound(TPresetSound sound) {
    // One Push for the whole melody: melodies asked for from several threads never interleave.
    FQueue->Push(PresetNotes(sound));
}

void TbtBeeper::PlayTone(std::uint16_t frequency, std::int32_t duration) {
    FQueue->Push(TCmd{frequency, ClampDuration(duration)});
}
