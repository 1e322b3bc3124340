// A check pass of a 10 000-message mailbox in Dovecot behind a proxy that delays each
// direction by 15 ms (a 30 ms round trip): exact news (STAT with UIDL and LIST, compared with
// the remembered ids) against the count rule (STAT alone), and the memory that 10 000
// remembered ids take.
#include "bench/DelayProxy.h"
#include "bench/SmallMessage.h"
#include "engine/Engine.h"
#include "engine/Settings.h"
#include "tests/support/DovecotServer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMessages = 10000;
constexpr int kOneWayMs = 15;

testsupport::TDovecotServer& Dovecot() {
    static std::unique_ptr<testsupport::TDovecotServer> server = [] {
        auto s = std::make_unique<testsupport::TDovecotServer>();
        s->AddUser("bench", "pw");
        for (int n = 1; n <= kMessages; ++n)
            s->AddMessage("bench", bench::SmallMessage(n));
        s->Start();
        return s;
    }();
    return *server;
}

std::uint16_t ProxyPort() {
    static bench::TDelayProxy proxy(Dovecot().Port(), std::chrono::milliseconds(kOneWayMs));
    return proxy.Port();
}

// Arg 0: the count rule; 1: exact news.
void BM_CheckPass(benchmark::State& state) {
    const bool exact = state.range(0) == 1;
    engine::Settings.ReportCountChanges = !exact;
    QTemporaryDir dir;
    engine::TDrelvanEngine engine;
    engine.FAccountsFile = dir.filePath("bench.dlv").toStdString();
    engine::TAccount a{};
    engine::SetFieldText(a.Server, "127.0.0.1");
    engine::SetFieldText(a.UserName, "bench");
    engine::SetFieldText(a.Password, "pw");
    a.Active = 1;
    a.Port = ProxyPort();
    engine.FAccounts.push_back(a);
    // The first pass builds Dovecot's index and, for exact news, the memory.
    engine.cmCheck();
    for (auto _ : state) {
        engine.cmCheck();
        if (engine.FAccounts[0].Error || engine.FAccounts[0].MsgCount != kMessages) {
            state.SkipWithError("check failed");
            return;
        }
    }
    state.counters["remembered"] = double(engine.SeenIds().Count());
}
BENCHMARK(BM_CheckPass)->ArgName("exact")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);

// Heap taken by 10 000 remembered ids of the form Dovecot gives (16 hex digits).
void BM_RememberedIdsMemory(benchmark::State& state) {
    std::vector<std::string> ids;
    char id[32];
    for (int n = 1; n <= kMessages; ++n) {
        std::snprintf(id, sizeof id, "%08X%08X", n, 0x65A1B2C3);
        ids.emplace_back(id);
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        {
            auto seen = std::make_unique<engine::TSeenIds>();
            seen->Remember("127.0.0.1\n110\nbench", ids);
            bytes = mallinfo2().uordblks - before;
            benchmark::DoNotOptimize(seen->Count());
        }
    }
    state.counters["MB"] = double(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_RememberedIdsMemory)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
