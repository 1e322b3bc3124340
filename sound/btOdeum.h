#pragma once
// The beeper: short melodies of plain tones, played one note after another on a worker thread
// of its own, so that asking for a melody never makes the caller wait.
#include "platform/ToneOutput.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

enum TPresetSound {
    psOK, psError, psWelcome, psEmergency, psWrong, psCall, psOfficial,
    psDaze, psFall, psChord, psWhisle, psHanging, psClimb
};

enum TBeatDuration { bd_500, bd_1000, bd_1500, bd_2000 };

// The frequency that marks a rest.
inline constexpr std::uint16_t RestFrequency = 1;
// Longest note the beeper plays, in milliseconds; longer ones are cut to it, so that closing
// the program (which waits for the note being played) never waits long.
inline constexpr std::int32_t MaxNoteDuration = 10000;

// One note: a frequency in hertz (RestFrequency for a rest) and a duration in milliseconds.
struct TCmd {
    std::uint16_t Frequency = RestFrequency;
    std::int32_t Duration = 0;
    friend bool operator==(const TCmd&, const TCmd&) = default;
};

// The notes of a preset in playing order; empty for a value outside the enumeration.
std::span<const TCmd> PresetNotes(TPresetSound sound);

// Milliseconds of one beat of the given length; 1000 for a value outside the enumeration.
std::int32_t BeatLengthOf(TBeatDuration duration);

// The unit's lock: a thin wrapper over std::mutex.
class TCriticalSection {
public:
    void Enter() { FMutex.lock(); }
    void Leave() { FMutex.unlock(); }
    // The mutex itself, for waits on a condition under this lock.
    std::mutex& Native() { return FMutex; }

private:
    std::mutex FMutex;
};

// A lock and the ordered list it guards.
class TProtected {
public:
    // The lock that guards the list.
    TCriticalSection& Lock() { return FLock; }

protected:
    TCriticalSection FLock;
    std::deque<TCmd> FList;
};

// The note queue between the callers and the worker; every read and change is under its lock.
class TQueueList : public TProtected {
public:
    // Appends a note and wakes the worker if it sleeps.
    void Push(const TCmd& note);
    // Appends notes as one unbroken run (no other caller's notes come between them).
    void Push(std::span<const TCmd> notes);
    // Removes and returns the first note; nothing when the queue is empty.
    std::optional<TCmd> Pop();
    // Sleeps while the queue is empty and stop is not set; the test and the sleep are one step
    // under the lock, so a Push in between cannot be missed.
    void WaitForNote(const std::atomic<bool>& stop);
    // Wakes a sleeping worker so that it reads its stop flag again.
    void Wake();
    // Notes waiting.
    std::size_t Count();

private:
    std::condition_variable FWakeUp;
};

// The worker: plays the queue's notes in order until it is told to stop.
class TSoundThread {
public:
    // Starts the worker, which sleeps until the first note arrives.
    TSoundThread(TQueueList& queue, platform::IToneOutput& output);
    // Stops the worker and waits for it (after the note being played, if any).
    ~TSoundThread();
    TSoundThread(const TSoundThread&) = delete;
    TSoundThread& operator=(const TSoundThread&) = delete;

    // Sets the stop flag and wakes the worker; the note being played still ends.
    void Terminate();
    // Waits until the worker's loop has ended (call Terminate first).
    void WaitFor();
    // True once Terminate has been called.
    bool Terminated() const { return FTerminated; }

private:
    void Execute();

    TQueueList& FQueue;
    platform::IToneOutput& FOutput;
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

// Plays preset melodies and single tones on its own thread; every call returns at once.
class TbtBeeper {
public:
    // A beeper on this system's tone output.
    TbtBeeper();
    // A beeper on the given tone output.
    explicit TbtBeeper(std::unique_ptr<platform::IToneOutput> output);
    // Waits for the note being played, then discards the notes still queued.
    ~TbtBeeper();
    TbtBeeper(const TbtBeeper&) = delete;
    TbtBeeper& operator=(const TbtBeeper&) = delete;

    // Length of a beat; setting it also sets BeatLength. Preset notes do not depend on it.
    TBeatDuration BeatDuration() const { return FBeatDuration; }
    void SetBeatDuration(TBeatDuration value);
    // Milliseconds of a beat: 500, 1000, 1500 or 2000.
    std::int32_t BeatLength() const { return FBeatLength; }
    // A preset for callers to use; the beeper itself does not read it.
    TPresetSound DefaultSound() const { return FDefaultSound; }
    void SetDefaultSound(TPresetSound value) { FDefaultSound = value; }

    // Queues the notes of a preset, after anything already queued; nothing for a value
    // outside the enumeration.
    void PlayPresetSound(TPresetSound sound);
    // Queues one note (RestFrequency for a rest). Negative durations become 0 and durations
    // over MaxNoteDuration become MaxNoteDuration.
    void PlayTone(std::uint16_t frequency, std::int32_t duration);

    // The note queue.
    TQueueList& Queue() { return *FQueue; }

private:
    TBeatDuration FBeatDuration = bd_1000;
    std::int32_t FBeatLength = 1000;
    TPresetSound FDefaultSound = psOK;
    std::unique_ptr<platform::IToneOutput> FOutput;
    std::unique_ptr<TQueueList> FQueue;
    std::unique_ptr<TSoundThread> FThread;
};
