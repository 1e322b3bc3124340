// POP3 client against Dovecot on loopback: the header load of a mailbox of 2000 messages of
// about 2 KB (plain and TLS, beside Python's poplib doing the same exchanges), and the
// retrieval of one 50 MB message (throughput and peak memory).
#include "bench/SmallMessage.h"
#include "mail/VopMsg.h"
#include "pop3/VopPOP3.h"
#include "tests/support/DovecotServer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>

namespace {

constexpr int kMessages = 2000;
constexpr std::size_t kBigSize = 50u * 1024 * 1024;

using bench::SmallMessage;

// Built on the first call and held in a function static, so the benchmarks share one server and
// its two mailboxes. Each benchmark reaches it before its timed loop, which keeps the set-up out
// of the figures.
testsupport::TDovecotServer& Dovecot() {
    static std::unique_ptr<testsupport::TDovecotServer> server = [] {
        auto s = std::make_unique<testsupport::TDovecotServer>();
        s->AddUser("bench", "pw");
        for (int n = 1; n <= kMessages; ++n)
            s->AddMessage("bench", SmallMessage(n));
        s->AddUser("big", "pw");
        std::string big =
            "From: big@example.org\nSubject: Fifty megabytes\nContent-Type: text/plain\n\n";
        big.reserve(kBigSize + 100);
        for (int i = 0; big.size() < kBigSize; ++i)
            big += (i % 50 == 0 ? "." : "") + std::string(75, char('a' + i % 26)) + "\n";
        s->AddMessage("big", big);
        s->Start();
        return s;
    }();
    return *server;
}

// The client comes back set up but not connected. The tls flag changes nothing but Port; TlsPort
// is filled in either way.
std::unique_ptr<pop3::TVopPOP> Client(const std::string& user, bool tls) {
    platform::TSocketTransportOptions options;
    options.ExtraCaFiles.push_back(Dovecot().CertificateFile());
    auto pop =
        std::make_unique<pop3::TVopPOP>(std::make_unique<platform::TSocketTransport>(options));
    pop->Host = "127.0.0.1";
    pop->Port = std::to_string(tls ? Dovecot().TlsPort() : Dovecot().Port());
    pop->TlsPort = Dovecot().TlsPort();
    pop->UserId = user;
    pop->UserPasswd = "pw";
    return pop;
}

// Runs a whole session on a fresh connection, so connecting and logging in count in the time per
// message. Returns -1 when either fails, which the caller's comparison with kMessages catches.
int HeaderLoad(bool tls) {
    auto pop = Client("bench", tls);
    pop->Connect();
    if (!pop->Connected || pop->Failed || !pop->Login()) return -1;
    pop->GetStat();
    mail::TVopMsgList list;
    const int count = pop->RetrieveAllHeaders(list);
    pop->Quit();
    return count;
}

void BM_HeaderLoad(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    HeaderLoad(tls); // the first login builds Dovecot's index
    int count = 0;
    for (auto _ : state) {
        count = HeaderLoad(tls);
        if (count != kMessages) {
            state.SkipWithError("header load failed");
            return;
        }
    }
    // kIsRate divides by the elapsed seconds and kInvert turns the result over, leaving
    // microseconds per message: 3 iterations of 2000 messages give 0.006, over 1.5 s that is
    // 0.004, and its inverse is 250.
    state.counters["us_per_msg"] =
        benchmark::Counter(double(count) * double(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Real time is needed because this thread mostly waits for the server; processor time would leave
// those waits out of us_per_msg too.
BENCHMARK(BM_HeaderLoad)
    ->ArgName("tls")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

// The reported figure is the number the script prints. The benchmark's own time also holds the
// start of the Python interpreter, so it does not compare with BM_HeaderLoad's.
void BM_PoplibHeaderLoad(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    std::string command = "python3 " DRELVAN_SOURCE_DIR "/bench/poplib_headers.py 127.0.0.1 " +
                          std::to_string(tls ? Dovecot().TlsPort() : Dovecot().Port()) +
                          " bench pw --rounds 3";
    if (tls) command += " --tls " + Dovecot().CertificateFile();
    double perMessage = 0;
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe || std::fscanf(pipe, "%lf", &perMessage) != 1) {
            if (pipe) ::pclose(pipe);
            state.SkipWithError("poplib script failed");
            return;
        }
        ::pclose(pipe);
    }
    state.counters["us_per_msg"] = perMessage;
}
BENCHMARK(BM_PoplibHeaderLoad)
    ->ArgName("tls")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Takes the field with its colon, as "VmRSS:", and matches it at the start of a line. stol skips
// the blanks before the number and stops at the unit; a field that is not found gives 0.
long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return 0;
}

void BM_RetrieveBigMessage(benchmark::State& state) {
    Dovecot();
    long peakOverStartKb = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Hands memory kept from the previous run back, so that the retrieval cannot hide its
        // growth in it; then resets the peak resident size, so that its own peak can be read.
        ::malloc_trim(0);
        // The temporary stream is flushed and closed at the end of this statement, so the reset
        // has been written before the starting size is read.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long startKb = StatusKb("VmRSS:");
        state.ResumeTiming();
        auto pop = Client("big", false);
        pop->Connect();
        if (!pop->Login()) {
            state.SkipWithError("login failed");
            return;
        }
        pop->GetStat();
        auto msg = std::make_unique<mail::TVopMsg>();
        if (!pop->RetrieveMessage(1, *msg)) {
            state.SkipWithError("retrieval failed");
            return;
        }
        pop->Quit();
        bytes += msg->Size;
        // Freed while the clock runs, so the time includes releasing the message. The peak read
        // below is unaffected, since VmHWM does not fall when memory is released.
        msg.reset();
        state.PauseTiming();
        peakOverStartKb = std::max(peakOverStartKb, StatusKb("VmHWM:") - startKb);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(bytes);
    state.counters["peak_MB"] = double(peakOverStartKb) / 1024.0;
    state.counters["peak_x_size"] = double(peakOverStartKb) * 1024.0 / double(kBigSize);
}
BENCHMARK(BM_RetrieveBigMessage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The transfer alone: RETR and the line list, without the message parse.
void BM_ReceiveBigMessageLines(benchmark::State& state) {
    Dovecot();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        auto pop = Client("big", false);
        pop->Connect();
        if (!pop->Login()) {
            state.SkipWithError("login failed");
            return;
        }
        pop->SendText("RETR 1\r\n");
        const std::string first = pop->ReadReply();
        // No LIST is sent in this benchmark, so the known size of the stored text is handed over
        // instead.
        std::int64_t size = std::int64_t(kBigSize);
        const auto lines = pop->ReceiveMultiLine(first, size);
        // The two bytes added per line stand for its CRLF, so the throughput counts line ends as
        // well.
        for (const auto& line : lines)
            bytes += std::int64_t(line.size()) + 2;
        pop->Quit();
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReceiveBigMessageLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Qt's TLS back end ties its clean-up to the application object, as the program has one.
    QCoreApplication application(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
