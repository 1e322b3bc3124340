// The header load of the engine against Dovecot, directly and through a proxy that delays
// each direction by 15 ms (a 30 ms round trip): one exchange at a time, pipelined, and a
// second load of an unchanged mailbox from the kept headers, beside Python's poplib doing
// LIST + TOP per message through the same proxy in the same run.
//
// The server's own pace is that of a minimal pipelined client: it logs in, sends every
// TOP n 0 at once, reads the replies without looking into them (it only counts their ends)
// and quits. Each engine load is timed against one such load run just before it, and
// x_minimal is the engine's time over the minimal client's.
#include "bench/DelayProxy.h"
#include "bench/SmallMessage.h"
#include "engine/Engine.h"
#include "tests/support/DovecotServer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

constexpr int kMessages = 2000;

using bench::SmallMessage;

testsupport::TDovecotServer& Dovecot() {
    static std::unique_ptr<testsupport::TDovecotServer> server = [] {
        auto s = std::make_unique<testsupport::TDovecotServer>();
        s->AddUser("bench", "pw");
        for (int n = 1; n <= kMessages; ++n)
            s->AddMessage("bench", SmallMessage(n));
        s->Start();
        return s;
    }();
    return *server;
}

// The port to reach Dovecot through: itself at 0 ms, else a proxy with that one-way delay.
std::uint16_t PortFor(int oneWayMs) {
    static std::map<int, std::unique_ptr<bench::TDelayProxy>> proxies;
    if (oneWayMs == 0) return Dovecot().Port();
    auto& proxy = proxies[oneWayMs];
    if (!proxy)
        proxy = std::make_unique<bench::TDelayProxy>(Dovecot().Port(),
                                                     std::chrono::milliseconds(oneWayMs));
    return proxy->Port();
}

using Clock = std::chrono::steady_clock;

// ---- the minimal pipelined client ----------------------------------------------------------

class TSocket {
public:
    explicit TSocket(std::uint16_t port) : FFd(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (FFd < 0) throw std::runtime_error("socket failed");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(FFd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            throw std::runtime_error("connect failed");
        const int one = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~TSocket() { ::close(FFd); }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    // Sends `out` while reading, until `ends` occurrences of `end` have arrived in what was read.
    void Exchange(std::string_view out, std::string_view end, int ends) {
        char buffer[64 * 1024];
        std::string tail;  // the last bytes read, for an end split between two reads
        while (ends > 0 || !out.empty()) {
            pollfd p{FFd, short(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
            if (::poll(&p, 1, 30000) <= 0) throw std::runtime_error("server silent");
            if ((p.revents & POLLOUT) && !out.empty()) {
                const ssize_t n = ::send(FFd, out.data(), out.size(), MSG_NOSIGNAL);
                if (n <= 0) throw std::runtime_error("send failed");
                out.remove_prefix(std::size_t(n));
            }
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
                if (n <= 0) throw std::runtime_error("connection closed");
                tail.append(buffer, std::size_t(n));
                for (std::size_t at = tail.find(end); at != std::string::npos && ends > 0;
                     at = tail.find(end, at + end.size()))
                    --ends;
                tail.erase(0, tail.size() > end.size() ? tail.size() - (end.size() - 1) : 0);
            }
        }
    }

private:
    int FFd;
};

// One load: greeting, USER, PASS, every TOP n 0 in one send, QUIT.
void MinimalPipelinedLoad(std::uint16_t port, int messages) {
    TSocket socket(port);
    socket.Exchange("", "\r\n", 1);
    socket.Exchange("USER bench\r\nPASS pw\r\n", "\r\n", 2);
    std::string tops;
    for (int n = 1; n <= messages; ++n)
        tops += "TOP " + std::to_string(n) + " 0\r\n";
    socket.Exchange(tops, "\r\n.\r\n", messages);
    socket.Exchange("QUIT\r\n", "\r\n", 1);
}

double SecondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- the engine ----------------------------------------------------------------------------

enum TMode { Sequential = 0, Pipelined = 1, Cached = 2 };

void BM_EngineHeaderLoad(benchmark::State& state) {
    const int oneWay = int(state.range(0));
    const auto mode = TMode(state.range(1));
    engine::TDrelvanEngine engine;
    engine::TAccount a{};
    engine::SetFieldText(a.Server, "127.0.0.1");
    engine::SetFieldText(a.UserName, "bench");
    engine::SetFieldText(a.Password, "pw");
    a.Active = 1;
    a.Port = PortFor(oneWay);
    engine.FAccounts.push_back(a);
    engine.POP().UsePipelining = mode != Sequential;
    // The first login builds Dovecot's index; the cached load starts from a full cache.
    engine.LoadHeaders();
    // The minimal client beside every pipelined or cached load (one at a time is slower by
    // far: its ratio says nothing new).
    const bool beside = mode != Sequential;
    Clock::duration engineTime{}, minimalTime{};
    for (auto _ : state) {
        if (beside) {
            state.PauseTiming();
            const auto start = Clock::now();
            try {
                MinimalPipelinedLoad(PortFor(oneWay), kMessages);
            } catch (const std::exception& e) {
                state.SkipWithError(e.what());
                return;
            }
            minimalTime += Clock::now() - start;
            state.ResumeTiming();
        }
        const auto start = Clock::now();
        if (mode != Cached) engine.ForgetHeaders();
        engine.LoadHeaders();
        engineTime += Clock::now() - start;
        if (engine.FMsgHeaders.size() != std::size_t(kMessages) || engine.FAccounts[0].Error) {
            state.SkipWithError("header load failed");
            return;
        }
    }
    state.counters["us_per_msg"] =
        benchmark::Counter(double(kMessages) * double(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (beside) {
        const double loads = double(state.iterations());
        state.counters["minimal_us_per_msg"] = SecondsOf(minimalTime) * 1e6 / loads / kMessages;
        state.counters["x_minimal"] = SecondsOf(engineTime) / SecondsOf(minimalTime);
    }
}
BENCHMARK(BM_EngineHeaderLoad)
    ->ArgNames({"one_way_ms", "mode"})
    ->Args({0, Sequential})
    ->Args({0, Pipelined})
    ->Args({0, Cached})
    ->Args({15, Pipelined})
    ->Args({15, Cached})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
// One load one exchange at a time over 30 ms takes about two minutes: once is enough.
BENCHMARK(BM_EngineHeaderLoad)
    ->ArgNames({"one_way_ms", "mode"})
    ->Args({15, Sequential})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The minimal pipelined client alone.
void BM_MinimalPipelinedLoad(benchmark::State& state) {
    const std::uint16_t port = PortFor(int(state.range(0)));
    for (auto _ : state) {
        try {
            MinimalPipelinedLoad(port, kMessages);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["us_per_msg"] =
        benchmark::Counter(double(kMessages) * double(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MinimalPipelinedLoad)
    ->ArgName("one_way_ms")
    ->Arg(0)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

void BM_PoplibHeaderLoad(benchmark::State& state) {
    const int oneWay = int(state.range(0));
    const std::string command = "python3 " DRELVAN_SOURCE_DIR "/bench/poplib_headers.py 127.0.0.1 " +
                                std::to_string(PortFor(oneWay)) + " bench pw --rounds " +
                                (oneWay == 0 ? "3" : "1");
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
BENCHMARK(BM_PoplibHeaderLoad)->ArgName("one_way_ms")->Arg(0)->Arg(15)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    QCoreApplication application(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
