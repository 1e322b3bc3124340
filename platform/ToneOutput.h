#pragma once
// Tone output for the beeper: plain tones and rests that return when they have ended.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Sounds one tone or rest at a time; each call returns when its time has passed.
class IToneOutput {
public:
    virtual ~IToneOutput() = default;
    // Sounds frequencyHz for durationMs milliseconds and returns when the tone has ended.
    virtual void Play(unsigned frequencyHz, int durationMs) = 0;
    // Silence for durationMs milliseconds.
    virtual void Rest(int durationMs) = 0;
    // No note follows for now; the output may let go of its device until the next one.
    virtual void Idle() {}
};

// The tone output of this system: ALSA's "default" PCM, or a silent wait without a sound device.
std::unique_ptr<IToneOutput> MakeToneOutput();

// Mono 16-bit samples of a band-limited square wave at frequencyHz, durationMs long, with short
// fades at both ends so that notes do not click. Frequencies of 0 or from half the sample rate
// up give silence of the same length.
std::vector<std::int16_t> ToneSamples(unsigned frequencyHz, int durationMs, unsigned sampleRate);

// Plays tones through an ALSA PCM; where the PCM does not open, waits silently instead.
class TAlsaToneOutput final : public IToneOutput {
public:
    static constexpr unsigned SampleRate = 48000;

    // pcmName is looked up in the system's ALSA configuration, or in configFile when one is given.
    explicit TAlsaToneOutput(std::string pcmName = "default", std::string configFile = {});
    ~TAlsaToneOutput() override;
    TAlsaToneOutput(const TAlsaToneOutput&) = delete;
    TAlsaToneOutput& operator=(const TAlsaToneOutput&) = delete;

    void Play(unsigned frequencyHz, int durationMs) override;
    void Rest(int durationMs) override;
    // Closes the PCM, so the device is free between melodies; the next note opens it again.
    void Idle() override;
    // True while the PCM is open (after a note that could use it).
    bool IsOpen() const;

private:
    struct TState;
    void Sound(const std::vector<std::int16_t>& samples, int durationMs);
    std::unique_ptr<TState> FState;
};

// One call a TRecordingToneOutput received.
struct TToneCall {
    enum class TKind { Tone, Rest, Idle };
    TKind Kind = TKind::Tone;
    unsigned Frequency = 0;  // 0 for rests and Idle
    int Duration = 0;        // milliseconds as handed over
    bool Ended = false;      // the call has returned
    std::chrono::steady_clock::time_point Started, Finished;
};

// What a TRecordingToneOutput saw; shared so that a test can read it after the output is gone.
class TToneLog {
public:
    // Every call so far, in order.
    std::vector<TToneCall> Calls() const;
    // Tones and rests only, in order.
    std::vector<TToneCall> Notes() const;
    // Waits up to timeout until count notes have ended; true when they have.
    bool WaitForEnded(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits up to timeout until count notes have started; true when they have.
    bool WaitForStarted(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits up to timeout until Idle has been called count times; true when it has.
    bool WaitForIdle(std::size_t count, std::chrono::milliseconds timeout) const;
    // While held, each note stays "playing" after it has started, until Release.
    void Hold();
    void Release();

private:
    friend class TRecordingToneOutput;
    std::size_t Begin(TToneCall call);
    void End(std::size_t index);
    // Counts the calls that match, waiting up to timeout for at least count of them.
    template <class Match>
    bool WaitUntil(std::size_t count, std::chrono::milliseconds timeout, Match match) const;

    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    std::vector<TToneCall> FCalls;
    bool FHeld = false;
};

// Test double: records every call in a TToneLog. With realTime set each note also takes its
// duration, as a device would; otherwise it returns at once (unless the log is held).
class TRecordingToneOutput final : public IToneOutput {
public:
    explicit TRecordingToneOutput(std::shared_ptr<TToneLog> log, bool realTime = false);
    void Play(unsigned frequencyHz, int durationMs) override;
    void Rest(int durationMs) override;
    void Idle() override;

private:
    void Note(TToneCall::TKind kind, unsigned frequencyHz, int durationMs);
    std::shared_ptr<TToneLog> FLog;
    bool FRealTime;
};

} // namespace platform
