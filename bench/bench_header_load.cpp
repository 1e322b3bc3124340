// The header load of the engine against Dovecot, directly and through a proxy that delays
// each direction by 15 ms (a 30 ms round trip): one exchange at a time, pipelined, and a
// second load of an unchanged mailbox from the kept headers, beside Python's poplib doing
// LIST + TOP per message through the same proxy in the same run.
#include "bench/DelayProxy.h"
#include "bench/SmallMessage.h"
#include "engine/Engine.h"
#include "tests/support/DovecotServer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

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
    for (auto _ : state) {
        if (mode != Cached) engine.ForgetHeaders();
        engine.LoadHeaders();
        if (engine.FMsgHeaders.size() != std::size_t(kMessages) || engine.FAccounts[0].Error) {
            state.SkipWithError("header load failed");
            return;
        }
    }
    state.counters["us_per_msg"] =
        benchmark::Counter(double(kMessages) * double(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
