#include "platform/ToneOutput.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numbers>
#include <thread>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Highest partial of the square wave: high enough to sound like a beep, low enough to stay
// far from the Nyquist limit.
constexpr double HarmonicLimitHz = 8000.0;
// Peak of the square wave before its ringing (about 18 % above it), as a share of full scale.
constexpr double Level = 0.25;
constexpr int FadeMs = 5;
// Latency asked of the device; small, so a note ends close to when its samples end.
constexpr unsigned LatencyUs = 50000;
// A device that has not played a note this long after its end is taken as stuck.
constexpr auto StuckDeviceSlack = std::chrono::seconds(1);

// ALSA reports failures on stderr by default; here a failed device just means silent waits.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaMessages() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(SilentAlsaError); });
}

} // namespace

std::vector<std::int16_t> ToneSamples(unsigned frequencyHz, int durationMs, unsigned sampleRate) {
    const std::size_t frames =
        static_cast<std::size_t>(std::max(durationMs, 0)) * sampleRate / 1000;
    std::vector<std::int16_t> samples(frames, 0);
    if (frequencyHz == 0 || 2ull * frequencyHz >= sampleRate)
        return samples;

    // Odd harmonics k of a square wave, each 1/k strong; the fundamental always sounds.
    const double limit = std::min(HarmonicLimitHz, sampleRate * 0.45);
    std::vector<int> harmonics{1};
    for (int k = 3; k * static_cast<double>(frequencyHz) < limit; k += 2)
        harmonics.push_back(k);

    const std::size_t fade =
        std::min(static_cast<std::size_t>(sampleRate) * FadeMs / 1000, frames / 4);
    const double step = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const double scale = Level * 32767.0 * 4.0 / std::numbers::pi;
    for (std::size_t n = 0; n < frames; ++n) {
        const double phase = step * static_cast<double>(n);
        double value = 0.0;
        for (int k : harmonics)
            value += std::sin(k * phase) / k;
        const std::size_t edge = std::min(n, frames - 1 - n);
        if (edge < fade)  // raised-cosine fade in and out
            value *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(edge) / fade);
        samples[n] = static_cast<std::int16_t>(std::lround(value * scale));
    }
    return samples;
}

struct TAlsaToneOutput::TState {
    std::string PcmName;
    snd_config_t* Config = nullptr;  // own configuration, when a file was given
    bool ConfigMissing = false;      // a file was given but did not load
    snd_pcm_t* Pcm = nullptr;
    bool OpenFailed = false;         // not tried again until Idle

    ~TState() {
        Close();
        if (Config)
            snd_config_delete(Config);
    }

    void LoadConfig(const std::string& file) {
        snd_input_t* input = nullptr;
        if (snd_config_top(&Config) < 0) {
            Config = nullptr;
            ConfigMissing = true;
            return;
        }
        if (snd_input_stdio_open(&input, file.c_str(), "r") < 0 ||
            snd_config_load(Config, input) < 0) {
            snd_config_delete(Config);
            Config = nullptr;
            ConfigMissing = true;
        }
        if (input)
            snd_input_close(input);
    }

    bool Open() {
        if (Pcm)
            return true;
        if (OpenFailed || ConfigMissing)
            return false;
        // Non-blocking, so that a stuck device cannot hold the worker (and the exit) forever.
        const int err = Config ? snd_pcm_open_lconf(&Pcm, PcmName.c_str(), SND_PCM_STREAM_PLAYBACK,
                                                    SND_PCM_NONBLOCK, Config)
                               : snd_pcm_open(&Pcm, PcmName.c_str(), SND_PCM_STREAM_PLAYBACK,
                                              SND_PCM_NONBLOCK);
        if (err < 0) {
            Pcm = nullptr;
            OpenFailed = true;
            return false;
        }
        if (snd_pcm_set_params(Pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                               SampleRate, 1, LatencyUs) < 0) {
            Close();
            OpenFailed = true;
            return false;
        }
        return true;
    }

    void Close() {
        if (Pcm)
            snd_pcm_close(Pcm);
        Pcm = nullptr;
    }

    // Hands the samples to the device and waits until it has played them; false on a failure.
    bool Write(const std::vector<std::int16_t>& samples, Clock::time_point deadline) {
        if (snd_pcm_state(Pcm) != SND_PCM_STATE_PREPARED && snd_pcm_prepare(Pcm) < 0)
            return false;
        std::size_t done = 0;
        while (done < samples.size()) {
            if (Clock::now() > deadline)
                return false;
            const snd_pcm_sframes_t written =
                snd_pcm_writei(Pcm, samples.data() + done, samples.size() - done);
            if (written == -EAGAIN)
                snd_pcm_wait(Pcm, 20);
            else if (written < 0) {
                if (snd_pcm_recover(Pcm, static_cast<int>(written), 1) < 0)
                    return false;
            } else
                done += static_cast<std::size_t>(written);
        }
        // Draining also starts a note shorter than the device's start threshold.
        int err = snd_pcm_drain(Pcm);
        while (err == -EAGAIN || snd_pcm_state(Pcm) == SND_PCM_STATE_DRAINING) {
            if (Clock::now() > deadline) {
                snd_pcm_drop(Pcm);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            err = 0;
        }
        return err >= 0;
    }
};

TAlsaToneOutput::TAlsaToneOutput(std::string pcmName, std::string configFile)
    : FState(std::make_unique<TState>()) {
    SilenceAlsaMessages();
    FState->PcmName = std::move(pcmName);
    if (!configFile.empty())
        FState->LoadConfig(configFile);
}

TAlsaToneOutput::~TAlsaToneOutput() = default;

void TAlsaToneOutput::Play(unsigned frequencyHz, int durationMs) {
    Sound(ToneSamples(frequencyHz, durationMs, SampleRate), durationMs);
}

// Silence goes through the device too, so that rests keep their place in its timeline.
void TAlsaToneOutput::Rest(int durationMs) {
    Sound(ToneSamples(0, durationMs, SampleRate), durationMs);
}

void TAlsaToneOutput::Idle() {
    FState->Close();
    FState->OpenFailed = false;
}

bool TAlsaToneOutput::IsOpen() const {
    return FState->Pcm != nullptr;
}

void TAlsaToneOutput::Sound(const std::vector<std::int16_t>& samples, int durationMs) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::milliseconds(std::max(durationMs, 0));
    if (!samples.empty() && FState->Open() && !FState->Write(samples, end + StuckDeviceSlack))
        FState->Close();  // the next note opens it afresh
    // Devices that take samples faster than they play (or no device) still take the full time.
    std::this_thread::sleep_until(end);
}

std::unique_ptr<IToneOutput> MakeToneOutput() {
    return std::make_unique<TAlsaToneOutput>();
}

// ---- test double ----

std::vector<TToneCall> TToneLog::Calls() const {
    std::lock_guard lock(FMutex);
    return FCalls;
}

std::vector<TToneCall> TToneLog::Notes() const {
    std::lock_guard lock(FMutex);
    std::vector<TToneCall> notes;
    for (const TToneCall& call : FCalls)
        if (call.Kind != TToneCall::TKind::Idle)
            notes.push_back(call);
    return notes;
}

template <class Match>
bool TToneLog::WaitUntil(std::size_t count, std::chrono::milliseconds timeout, Match match) const {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(FCalls.begin(), FCalls.end(), match)) >=
               count;
    });
}

bool TToneLog::WaitForEnded(std::size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil(count, timeout, [](const TToneCall& c) {
        return c.Kind != TToneCall::TKind::Idle && c.Ended;
    });
}

bool TToneLog::WaitForStarted(std::size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil(count, timeout,
                     [](const TToneCall& c) { return c.Kind != TToneCall::TKind::Idle; });
}

bool TToneLog::WaitForIdle(std::size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil(count, timeout,
                     [](const TToneCall& c) { return c.Kind == TToneCall::TKind::Idle; });
}

void TToneLog::Hold() {
    std::lock_guard lock(FMutex);
    FHeld = true;
}

void TToneLog::Release() {
    {
        std::lock_guard lock(FMutex);
        FHeld = false;
    }
    FChanged.notify_all();
}

std::size_t TToneLog::Begin(TToneCall call) {
    std::unique_lock lock(FMutex);
    call.Started = Clock::now();
    FCalls.push_back(call);
    const std::size_t index = FCalls.size() - 1;
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return !FHeld; });
    return index;
}

void TToneLog::End(std::size_t index) {
    {
        std::lock_guard lock(FMutex);
        FCalls[index].Ended = true;
        FCalls[index].Finished = Clock::now();
    }
    FChanged.notify_all();
}

TRecordingToneOutput::TRecordingToneOutput(std::shared_ptr<TToneLog> log, bool realTime)
    : FLog(std::move(log)), FRealTime(realTime) {}

void TRecordingToneOutput::Play(unsigned frequencyHz, int durationMs) {
    Note(TToneCall::TKind::Tone, frequencyHz, durationMs);
}

void TRecordingToneOutput::Rest(int durationMs) {
    Note(TToneCall::TKind::Rest, 0, durationMs);
}

void TRecordingToneOutput::Idle() {
    TToneCall call;
    call.Kind = TToneCall::TKind::Idle;
    FLog->End(FLog->Begin(call));
}

void TRecordingToneOutput::Note(TToneCall::TKind kind, unsigned frequencyHz, int durationMs) {
    TToneCall call;
    call.Kind = kind;
    call.Frequency = frequencyHz;
    call.Duration = durationMs;
    const std::size_t index = FLog->Begin(call);
    if (FRealTime)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(durationMs, 0)));
    FLog->End(index);
}

} // namespace platform
