/*
 * Tests tone synthesis and the ALSA output that plays it, with no sound card. ToneSamples is
 * checked by itself for length, silence, fades and pitch, the pitch being read back from zero
 * crossings. The device test then runs a preset through TbtBeeper and TAlsaToneOutput into a PCM
 * that writes to a file, and splits that file back into notes by their durations. The file may be
 * read only after the output has gone idle, which the test learns from a log written behind the
 * real output.
 */
#include "platform/ToneOutput.h"
#include "sound/btOdeum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>

using namespace std::chrono_literals;
using platform::TAlsaToneOutput;
using platform::ToneSamples;

namespace {

// The frame counts expected below hold at 48000 samples a second, 48 to the millisecond: 80 ms
// make 3840.
constexpr unsigned Rate = TAlsaToneOutput::SampleRate;

// Frequency of a stretch of samples, from the first to the last upward zero crossing
// (each placed between its two samples).
double MeasuredFrequency(const std::int16_t* samples, std::size_t count, unsigned rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t n = 1; n < count; ++n) {
        if (samples[n - 1] < 0 && samples[n] >= 0) {
            // Linear interpolation places the crossing between the two samples: -300 followed by
            // 100 gives n - 1 + 0.75. The divisor cannot be zero, as the first sample is negative
            // and the second is not.
            const double at = static_cast<double>(n - 1) +
                              static_cast<double>(samples[n - 1]) / (samples[n - 1] - samples[n]);
            if (crossings++ == 0)
                first = at;
            last = at;
        }
    }
    // One crossing marks no full period, and first and last would coincide and divide by zero.
    // Crossings at 0, 100 and 200 span two periods, so at 48000 samples a second the result is 480
    // Hz.
    if (crossings < 2)
        return 0;
    return (crossings - 1) / ((last - first) / rate);
}

bool AllSilent(const std::int16_t* samples, std::size_t count) {
    return std::all_of(samples, samples + count, [](std::int16_t s) { return s == 0; });
}

// A tone output that plays through another one and records each call once it has returned.
class TObservedOutput final : public platform::IToneOutput {
public:
    TObservedOutput(std::unique_ptr<platform::IToneOutput> inner,
                    std::shared_ptr<platform::TToneLog> log)
        : FInner(std::move(inner)), FRecorder(std::move(log)) {}
    void Play(unsigned f, int d) override { FInner->Play(f, d); FRecorder.Play(f, d); }
    void Rest(int d) override { FInner->Rest(d); FRecorder.Rest(d); }
    // Recording must come second: the test reads the captured file once the log shows Idle, so the
    // inner Idle has to be finished by then.
    void Idle() override { FInner->Idle(); FRecorder.Idle(); }

private:
    std::unique_ptr<platform::IToneOutput> FInner;
    platform::TRecordingToneOutput FRecorder;
};

// A private folder with an ALSA configuration that defines a PCM writing raw samples to a
// file and passing them on to a null device, so the real output path runs without a card.
struct CaptureDevice {
    std::filesystem::path folder, config, samples;
    static constexpr const char* Name = "drelvan_capture";

    CaptureDevice() {
        std::string pattern = (std::filesystem::temp_directory_path() / "drelvan_alsaXXXXXX");
        // mkdtemp overwrites the six X's in place, so pattern holds the real folder name only
        // after this call.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder");
        folder = pattern;
        config = folder / "asound.conf";
        samples = folder / "samples.raw";
        // The temporary stream is closed at the end of this statement, so the configuration is
        // written out before a PCM is opened from it.
        std::ofstream(config) << "pcm." << Name << " {\n"
                              << "  type file\n"
                              << "  slave { pcm { type null } }\n"
                              << "  file \"" << samples.string() << "\"\n"
                              << "  format raw\n"
                              << "}\n";
    }
    ~CaptureDevice() { std::filesystem::remove_all(folder); }

    std::vector<std::int16_t> Read() const {
        std::ifstream in(samples, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        std::vector<std::int16_t> out(bytes.size() / 2);
        // Going through unsigned char keeps a low byte of 0x80 or more from being sign-extended
        // over the high byte: 0x18, 0xFC becomes 0xFC18, which is -1000.
        for (std::size_t i = 0; i < out.size(); ++i)  // S16_LE
            out[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                               (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
        return out;
    }
};

} // namespace

TEST(ToneSamples, LengthSilenceAndFades) {
    const struct {
        const char* name;
        unsigned frequency;
        int durationMs;
        std::size_t frames;
        bool silent;
    } cases[] = {
        {"plain tone", 440, 80, 3840, false},
        {"no frequency", 0, 50, 2400, true},
        {"at half the sample rate", Rate / 2, 10, 480, true},
        {"above half the sample rate", 30000, 10, 480, true},
        {"highest that sounds", Rate / 2 - 1, 10, 480, false},
        {"empty", 440, 0, 0, true},
        {"negative duration", 440, -5, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = ToneSamples(c.frequency, c.durationMs, Rate);
        ASSERT_EQ(samples.size(), c.frames);
        EXPECT_EQ(AllSilent(samples.data(), samples.size()), c.silent);
        // front and back need at least one sample, and a silent tone has no fades to look at.
        if (c.silent || samples.empty())
            continue;
        // Faded in and out: both ends start near zero instead of with a click.
        EXPECT_EQ(samples.front(), 0);
        EXPECT_LT(std::abs(samples.back()), 1000);
        const auto peak = *std::max_element(samples.begin(), samples.end());
        EXPECT_LT(peak, 32767 / 2);  // ringing of the square stays well clear of clipping
    }
}

TEST(ToneSamples, SoundTheirFrequency) {
    for (unsigned frequency : {65u, 92u, 523u, 1046u, 1397u, 5000u}) {
        const auto samples = ToneSamples(frequency, 500, Rate);
        EXPECT_NEAR(MeasuredFrequency(samples.data(), samples.size(), Rate), frequency,
                    frequency * 0.005)
            << frequency;
    }
}

// Two failures to open: a PCM name that is not defined and a configuration file that is not there.
// Both must still take 30 + 20 ms, so a melody keeps its timing without a device.
TEST(AlsaToneOutput, WithoutADeviceWaitsSilently) {
    TAlsaToneOutput missingPcm("drelvan_no_such_pcm");
    TAlsaToneOutput missingConfig(CaptureDevice::Name, "/nonexistent/drelvan/asound.conf");
    for (TAlsaToneOutput* output : {&missingPcm, &missingConfig}) {
        const auto start = std::chrono::steady_clock::now();
        output->Play(440, 30);
        output->Rest(20);
        // A lower bound only: the silent wait takes at least the notes' time.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
        EXPECT_FALSE(output->IsOpen());
        output->Idle();
    }
}

TEST(AlsaToneOutput, PresetsThroughTheBeeperReachTheDeviceAsTheirNotes) {
    for (TPresetSound sound : {psWhisle, psError}) {
        SCOPED_TRACE(sound);
        CaptureDevice device;
        auto log = std::make_shared<platform::TToneLog>();
        {
            TbtBeeper beeper(std::make_unique<TObservedOutput>(
                std::make_unique<TAlsaToneOutput>(CaptureDevice::Name, device.config.string()),
                log));
            beeper.PlayPresetSound(sound);
            // Idle closes the PCM, which writes out what the file plugin still holds.
            ASSERT_TRUE(log->WaitForIdle(1, 10s));
        }
        const auto samples = device.Read();
        const auto notes = PresetNotes(sound);
        const int totalMs = std::accumulate(notes.begin(), notes.end(), 0,
                                            [](int sum, const TCmd& n) { return sum + n.Duration; });
        // 320 ms of psWhisle make 15360 frames and 850 ms of psError 40800; a lost tail or added
        // padding would show here.
        ASSERT_EQ(samples.size(), static_cast<std::size_t>(totalMs) * Rate / 1000);
        EXPECT_EQ(samples.size() * 1000 / Rate, sound == psWhisle ? 320u : 850u);

        std::size_t at = 0;
        // Walks the capture note by note. For psError the tones start at frames 0 and 16800, with
        // the rest from 7200 up to 16800.
        for (const TCmd& note : notes) {
            const std::size_t frames = static_cast<std::size_t>(note.Duration) * Rate / 1000;
            const std::size_t trim = Rate / 100;  // leave out the fades
            if (note.Frequency == RestFrequency)
                EXPECT_TRUE(AllSilent(samples.data() + at, frames)) << "rest at frame " << at;
            else
                EXPECT_NEAR(MeasuredFrequency(samples.data() + at + trim, frames - 2 * trim, Rate),
                            note.Frequency, note.Frequency * 0.02)
                    << "note at frame " << at;
            at += frames;
        }
    }
}
