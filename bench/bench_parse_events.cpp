// How long the user interface goes without processing its events while a large message is
// retrieved and parsed as the message window does it: RETR through the POP3 client from an
// in-memory server, parsed from the received lines, the source kept. Each run records every
// moment the events are processed (the POP3 client's waits, throttled as the socket transport
// throttles them, and the parse's hook) and reports the longest stretch between two of them,
// the start and the end of the retrieval counted as such moments: on the clock
// (longest_gap_ms) and in the thread's processor time (longest_gap_cpu_ms), which leaves out
// the waits for a processor on a busy machine.
//
//   bench_parse_events            the figures: time per retrieval, longest_gap_ms, events
//
// Argument "hook": 1 with the process-events hook installed as the program installs it,
// 0 without, which shows what the pump itself costs.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/VopAttFile.h"
#include "mail/VopMsg.h"
#include "platform/Transport.h"
#include "pop3/VopPOP3.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kAttachmentBytes = 50'000'000;  // decoded size of the large attachment
constexpr int kParts = 100'000;                       // parts of the many-part message
constexpr std::size_t kTextBytes = 50'000'000;        // encoded size of the large text bodies
constexpr std::size_t kUUBytes = 20'000'000;          // decoded size of the inline uuencode

// ---- messages ------------------------------------------------------------------------------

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

const char kHeader[] = "From: Jan <jan@example.cz>\r\n"
                       "To: Eva <eva@example.cz>\r\n"
                       "Subject: Big one\r\n"
                       "Date: Tue, 15 Dec 2026 09:00:00 +0100\r\n"
                       "MIME-Version: 1.0\r\n";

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

std::string AttachmentMessage() {
    std::string m = kHeader;
    m += "Content-Type: multipart/mixed; boundary=\"=_b_=\"\r\n\r\n"
         "--=_b_=\r\nContent-Type: text/plain\r\n\r\nThe data are attached.\r\n"
         "--=_b_=\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n";
    AppendBase64(m, kAttachmentBytes);
    m += "--=_b_=--\r\n";
    return m;
}

// Small parts in turn: a plain text and a named base64 file.
std::string ManyPartsMessage() {
    std::string m = kHeader;
    m += "Content-Type: multipart/mixed; boundary=\"=_b_=\"\r\n\r\n";
    for (int i = 0; i < kParts; ++i) {
        const std::string n = std::to_string(i);
        if (i % 2 == 0)
            m += "--=_b_=\r\nContent-Type: text/plain\r\n\r\nLine of part " + n + ".\r\n";
        else
            m += "--=_b_=\r\nContent-Type: application/octet-stream; name=\"f" + n +
                 ".dat\"\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJDREVGR0g=\r\n";
    }
    m += "--=_b_=--\r\n";
    return m;
}

std::string QuotedPrintableMessage() {
    std::string m = kHeader;
    m += "Content-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    const std::string line = "Dobr=C3=BD den, zpr=C3=A1va o kontrole schr=C3=A1nky a p=C5=99=C3=ADloh=\r\n";
    const std::string hard = "Konec odstavce.\r\n";
    while (m.size() < kTextBytes)
        m += (m.size() / line.size()) % 5 == 0 ? hard : line;
    return m;
}

std::string UUMessage() {
    std::string m = kHeader;
    m += "Content-Type: text/plain\r\n\r\nThe file follows.\r\nbegin 644 data.bin\r\n";
    TXorShift random;
    for (std::size_t done = 0; done < kUUBytes; done += 45) {
        m += 'M';
        for (int g = 0; g < 15; ++g) {
            std::uint32_t v = 0;
            for (int k = 0; k < 3; ++k)
                v = v << 8 | random.Next();
            for (int s = 18; s >= 0; s -= 6) {
                const char c = char(((v >> s) & 63) + 32);
                m += c == ' ' ? '`' : c;
            }
        }
        m += "\r\n";
    }
    m += "`\r\nend\r\n";
    return m;
}

std::string PlainTextMessage() {
    std::string m = kHeader;
    m += "Content-Type: text/plain\r\n\r\n";
    while (m.size() < kTextBytes)
        m += "A line of plain text as a long report would have it, seventy-odd bytes.\r\n";
    return m;
}

// ---- the moments the events are processed --------------------------------------------------

// Thread CPU time: the stretches this code itself takes, without the time the thread
// waits for a processor on a busy machine.
Clock::duration CpuNow() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

struct TEventLog {
    std::vector<Clock::time_point> Moments;
    std::vector<Clock::duration> CpuMoments;
    void Note() {
        Moments.push_back(Clock::now());
        CpuMoments.push_back(CpuNow());
    }
    // Longest stretch between two consecutive moments, in milliseconds.
    template <class T> static double LongestGapMs(const std::vector<T>& moments) {
        double longest = 0;
        for (std::size_t i = 1; i < moments.size(); ++i)
            longest = std::max(
                longest, std::chrono::duration<double, std::milli>(moments[i] - moments[i - 1]).count());
        return longest;
    }
};

// The message as RETR sends it: lines that begin with "." doubled, the "." line after them.
std::string RetrResponse(const std::string& message) {
    std::string out = "+OK\r\n";
    out.reserve(message.size() + message.size() / 64 + 16);
    std::size_t start = 0;
    while (start < message.size()) {
        if (message[start] == '.')
            out += '.';
        const std::size_t end = message.find("\r\n", start);
        out.append(message, start, end + 2 - start);
        start = end + 2;
    }
    return out + ".\r\n";
}

// A server holding one message in memory. Its event processing is throttled as the socket
// transport's is, and every moment it does process them is noted.
class TMemoryServer final : public platform::ITransport {
public:
    TMemoryServer(const std::string& message, const std::string& retr, TEventLog& log)
        : FSize(message.size()), FRetr(retr), FLog(log) {}

    bool Open(const platform::TTransportTarget&) override {
        FOpen = true;
        FReply = "+OK ready\r\n";
        FPending = FReply;
        Fire(Events.OnConnect);
        return true;
    }
    std::int64_t Send(const char* data, std::size_t size) override {
        const std::string_view line(data, size);
        if (line.starts_with("RETR")) {
            FPending = FRetr;
            return std::int64_t(size);
        }
        FReply = line.starts_with("LIST") ? "+OK 1 " + std::to_string(FSize) + "\r\n" : "+OK\r\n";
        FPending = FReply;
        return std::int64_t(size);
    }
    std::int64_t Receive(char* buffer, std::size_t max) override {
        const std::size_t n = std::min(max, FPending.size());
        std::memcpy(buffer, FPending.data(), n);
        FPending.remove_prefix(n);
        return std::int64_t(n);
    }
    void Close() override {
        if (!FOpen)
            return;
        FOpen = false;
        Fire(Events.OnDisconnect);
    }
    bool IsOpen() const override { return FOpen; }
    void ProcessEvents() override {
        const auto now = Clock::now();
        if (now - FLast < std::chrono::milliseconds(10))
            return;
        FLast = now;
        FLog.Note();
        QCoreApplication::processEvents();
    }

private:
    std::size_t FSize;
    const std::string& FRetr;
    TEventLog& FLog;
    std::string FReply;
    std::string_view FPending;
    bool FOpen = false;
    Clock::time_point FLast{};
};

void BM_RetrieveAndParse(benchmark::State& state, std::string (*make)()) {
    const std::string message = make();
    const std::string retr = RetrResponse(message);
    const bool hook = state.range(0) == 1;
    double longest = 0, longestCpu = 0;
    std::size_t events = 0;
    for (auto _ : state) {
        TEventLog log;
        if (hook)
            mail::SetProcessEventsHook([&log] {
                log.Note();
                QCoreApplication::processEvents();
            });
        pop3::TVopPOP pop(std::make_unique<TMemoryServer>(message, retr, log));
        pop.Host = "127.0.0.1";
        // The message window keeps the source for its source page.
        auto msg = std::make_unique<mail::TVopMsg>();
        msg->ClearRawMailAfterParse = false;
        log.Note();
        pop.Connect();
        pop.RetrieveMessage(1, *msg);
        log.Note();
        mail::SetProcessEventsHook({});
        state.PauseTiming();
        longest = std::max(longest, TEventLog::LongestGapMs(log.Moments));
        longestCpu = std::max(longestCpu, TEventLog::LongestGapMs(log.CpuMoments));
        events = log.Moments.size() - 2;
        if (msg->Attachments.Count() + int(msg->Text.size()) == 0)
            state.SkipWithError("nothing parsed");
        msg.reset();
        state.ResumeTiming();
    }
    state.counters["message_MB"] = double(message.size()) / 1e6;
    state.counters["longest_gap_ms"] = longest;
    state.counters["longest_gap_cpu_ms"] = longestCpu;
    state.counters["events"] = double(events);
}

} // namespace

BENCHMARK_CAPTURE(BM_RetrieveAndParse, attachment_50MB, AttachmentMessage)
    ->ArgName("hook")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RetrieveAndParse, parts_100k, ManyPartsMessage)
    ->ArgName("hook")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RetrieveAndParse, quoted_printable_50MB, QuotedPrintableMessage)
    ->ArgName("hook")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RetrieveAndParse, uuencode_20MB, UUMessage)
    ->ArgName("hook")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RetrieveAndParse, plain_text_50MB, PlainTextMessage)
    ->ArgName("hook")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The program's hook processes events only where an application object exists.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
