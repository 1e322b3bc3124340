// Parse of a large message: lines, header fields, MIME walk and the decoding of every part,
// against GMime's parse and decoding of the same bytes in the same run; and the peak memory
// of each, measured in a fresh child process.
//
//   bench_message                              the timings and the peak-memory figures
//   bench_message --peak-rss-child drelvan|drelvan-lines|gmime
//                                              (internal) one parse, prints its memory
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "gmime_parse.h"
#include "mail/ByteText.h"
#include "mail/VopMsg.h"

namespace {

constexpr std::size_t kQuotedPrintableBytes = 2'000'000;  // encoded size of the text part
constexpr std::size_t kAttachmentBytes = 15'000'000;      // decoded size of the attachment

// Deterministic bytes for the attachment.
class TXorShift {
public:
    std::uint8_t Next() {
        FState ^= FState << 13;
        FState ^= FState >> 7;
        FState ^= FState << 17;
        return std::uint8_t(FState >> 32);
    }

private:
    std::uint64_t FState = 0x9E3779B97F4A7C15ull;
};

void AppendQuotedPrintableText(std::string& out, std::size_t bytes) {
    // Czech-looking prose: UTF-8 letters as escapes, soft breaks at 76 columns, a hard
    // break every few lines.
    static const std::array<const char*, 8> words = {
        "po=C5=A1ta", "zpr=C3=A1va", "Drelvan", "schr=C3=A1nka", "server", "p=C5=99=C3=ADloha",
        "den", "kontrola"};
    const std::size_t end = out.size() + bytes;
    std::size_t column = 0, word = 0, lines = 0;
    while (out.size() < end) {
        const char* w = words[word++ % words.size()];
        const std::size_t len = std::strlen(w);
        if (column + len + 1 > 75) {
            out += ++lines % 5 == 0 ? "\r\n" : "=\r\n";
            column = 0;
        }
        out += w;
        out += ' ';
        column += len + 1;
    }
    out += "\r\n";
}

void AppendBase64(std::string& out, std::size_t bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    TXorShift random;
    out.reserve(out.size() + bytes / 57 * 78 + 80);
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes; i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? random.Next() : 0);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += n > 1 ? alphabet[group >> 6 & 63] : '=';
        out += n > 2 ? alphabet[group & 63] : '=';
        if ((column += 4) == 76) {
            out += "\r\n";
            column = 0;
        }
    }
    if (column)
        out += "\r\n";
}

std::string MakeMessage() {
    std::string m;
    m.reserve(kQuotedPrintableBytes + kAttachmentBytes / 57 * 78 + 4096);
    m += "Return-Path: <sender@example.com>\r\n"
         "From: =?UTF-8?Q?Odes=C3=ADlatel?= <sender@example.com>\r\n"
         "To: Ann Lee <ann@example.org>, bob@example.org (Bob)\r\n"
         "Subject: =?UTF-8?B?VmVsa8OhIHDFmcOtbG9oYQ==?=\r\n"
         "Date: Tue, 15 Dec 2026 09:00:00 +0100\r\n"
         "Message-ID: <big-1@example.com>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"=_big_=\"\r\n"
         "\r\n"
         "--=_big_=\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "\r\n"
         "Hello,\r\nthe report and its data are attached.\r\n\r\n"
         "--=_big_=\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "\r\n";
    AppendQuotedPrintableText(m, kQuotedPrintableBytes);
    m += "--=_big_=\r\n"
         "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
         "\r\n";
    AppendBase64(m, kAttachmentBytes);
    m += "--=_big_=--\r\n";
    return m;
}

const std::string& Message() {
    static const std::string message = MakeMessage();
    return message;
}

// The decoded size of a parsed message: Text and the attachments' bodies.
std::size_t DecodedSize(const mail::TVopMsg& msg) {
    std::size_t decoded = 0;
    for (const std::string_view line : msg.Text)
        decoded += line.size() + 2;
    for (int i = 0; i < msg.Attachments.Count(); ++i)
        decoded += msg.Attachments.Items(i).BodyData().size();
    return decoded;
}

// SetRawText, which reads the lines in place and decodes every part into Text and the
// attachments' bodies.
std::size_t DrelvanParse(const std::string& source) {
    mail::TVopMsg msg;
    msg.SetRawText(source);
    return DecodedSize(msg);
}

// The same through a line list of strings: SplitLines + SetRawMail.
std::size_t DrelvanParseLines(const std::string& source) {
    mail::TVopMsg msg;
    msg.SetRawMail(mail::SplitLines(source));
    return DecodedSize(msg);
}

// Argument 1 ("cold"): before each run the allocator hands its free memory back to the system,
// so the run first-touches all the memory it uses, as a parse in the running program does.
// Argument 0: the runs reuse whatever the allocator kept from the previous one.
void PrepareRun(benchmark::State& state) {
    if (state.range(0) == 1) {
        state.PauseTiming();
        ::malloc_trim(0);
        state.ResumeTiming();
    }
}

void BM_DrelvanParse(benchmark::State& state) {
    const std::string& source = Message();
    for (auto _ : state) {
        PrepareRun(state);
        benchmark::DoNotOptimize(DrelvanParse(source));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.size()));
    state.counters["message_MB"] = double(source.size()) / 1e6;
}

void BM_DrelvanParseLines(benchmark::State& state) {
    const std::string& source = Message();
    for (auto _ : state) {
        PrepareRun(state);
        benchmark::DoNotOptimize(DrelvanParseLines(source));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.size()));
}

// The two halves of BM_DrelvanParseLines: turning the source into lines, and the parse proper.
void BM_SplitLinesOnly(benchmark::State& state) {
    const std::string& source = Message();
    for (auto _ : state)
        benchmark::DoNotOptimize(mail::SplitLines(source).size());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.size()));
}

void BM_SetRawMailOnly(benchmark::State& state) {
    const std::string& source = Message();
    for (auto _ : state) {
        state.PauseTiming();
        mail::TStringList lines = mail::SplitLines(source);
        auto msg = std::make_unique<mail::TVopMsg>();
        state.ResumeTiming();
        msg->SetRawMail(std::move(lines));
        state.PauseTiming();
        msg.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.size()));
}

void BM_GMimeParse(benchmark::State& state) {
    const std::string& source = Message();
    const bench::TGMimeSource gmime(source);
    for (auto _ : state) {
        PrepareRun(state);
        benchmark::DoNotOptimize(gmime.ParseAndDecode());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.size()));
}

// ---- Peak memory ---------------------------------------------------------------------------

// A field of /proc/self/status in kB.
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::stol(line.substr(n + 1));
    return -1;
}

void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM starts again from the current RSS
}

// Child: one parse of the message in a fresh process. Prints, in kB: the RSS before the
// message exists, the RSS with the message in memory, the peak while it is split into lines
// (GMime: 0) and the peak while it is parsed and decoded; then the message and decoded sizes.
int PeakChild(const std::string& which) {
    const long base = StatusKb("VmRSS:");
    const std::string source = MakeMessage();
    const long withMessage = StatusKb("VmRSS:");
    long splitPeak = 0, parsePeak = 0;
    std::size_t decoded = 0;
    if (which == "gmime") {
        const bench::TGMimeSource gmime(source);
        ResetPeak();
        decoded = gmime.ParseAndDecode();
        parsePeak = StatusKb("VmHWM:");
    } else if (which == "drelvan") {
        ResetPeak();
        mail::TVopMsg msg;
        msg.SetRawText(source);
        parsePeak = StatusKb("VmHWM:");
        decoded = DecodedSize(msg);
    } else {
        ResetPeak();
        mail::TStringList lines = mail::SplitLines(source);
        splitPeak = StatusKb("VmHWM:");
        ResetPeak();
        mail::TVopMsg msg;
        msg.SetRawMail(std::move(lines));
        parsePeak = StatusKb("VmHWM:");
        for (const std::string_view line : msg.Text)
            decoded += line.size() + 2;
        for (int i = 0; i < msg.Attachments.Count(); ++i)
            decoded += msg.Attachments.Items(i).BodyData().size();
    }
    std::printf("%ld %ld %ld %ld %zu %zu\n", base, withMessage, splitPeak, parsePeak, source.size(), decoded);
    return 0;
}

std::string SelfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, std::size_t(n)) : std::string();
}

// Peak memory of one parse, in a fresh child process. peak_MB counts what the message and
// its parse add to the process (the input included): the larger of the two phases' peaks,
// less the RSS before the message existed. For GMime the copy of the input it parses from
// is counted too.
void BM_PeakMemory(benchmark::State& state, const char* which) {
    long base = 0, withMessage = 0, splitPeak = 0, parsePeak = 0;
    unsigned long messageBytes = 0, decoded = 0;
    for (auto _ : state) {
        std::string command = "'";  // built by appending: g++ 12 warns wrongly on "'" + string&&
        command += SelfPath();
        command += "' --peak-rss-child ";
        command += which;
        std::FILE* child = ::popen(command.c_str(), "r");
        const int fields = child ? std::fscanf(child, "%ld %ld %ld %ld %lu %lu", &base, &withMessage,
                                               &splitPeak, &parsePeak, &messageBytes, &decoded)
                                 : 0;
        if (child)
            ::pclose(child);
        if (fields != 6) {
            state.SkipWithError("peak-memory child failed");
            return;
        }
    }
    const auto mb = [](double kb) { return kb * 1024 / 1e6; };
    const double peak = double(std::max(splitPeak, parsePeak) - base);
    state.counters["message_MB"] = double(messageBytes) / 1e6;
    state.counters["decoded_MB"] = double(decoded) / 1e6;
    state.counters["process_base_MB"] = mb(double(base));
    state.counters["split_peak_MB"] = splitPeak ? mb(double(splitPeak - base)) : 0;
    state.counters["parse_peak_MB"] = mb(double(parsePeak - base));
    state.counters["peak_MB"] = mb(peak);
    state.counters["peak_x_message"] = mb(peak) / (double(messageBytes) / 1e6);
}

} // namespace

BENCHMARK(BM_DrelvanParse)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_DrelvanParseLines)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_SplitLinesOnly)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SetRawMailOnly)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_GMimeParse)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK_CAPTURE(BM_PeakMemory, drelvan, "drelvan")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemory, drelvan_lines, "drelvan-lines")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemory, gmime, "gmime")->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--peak-rss-child")
        return PeakChild(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
