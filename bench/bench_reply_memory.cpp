// Peak memory of RetrieveHeader and RetrieveMessage for a reply of 32 MiB of three shapes:
// bare LF after a short header, one-byte lines, and an ordinary message of 76-byte lines;
// and of CAPA, UIDL and LIST answered with a flood of 16 MiB (bare LF, or endless short
// lines), which the client must stop reading at the list's own bound.
// The replies come from a canned in-process transport, so that only the client's own memory
// is measured. Method: the peak resident size (VmHWM) is reset through /proc/self/clear_refs
// before each retrieval and read after it; the figure is that peak less the resident size
// just before, and peak_x_reply divides it by the reply's size.
#include "mail/VopMsg.h"
#include "pop3/VopPOP3.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <malloc.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kReplySize = 32u * 1024 * 1024;

// Hands out the canned replies in order, whatever the client sends.
class TCannedTransport final : public platform::ITransport {
public:
    explicit TCannedTransport(std::vector<const std::string*> replies) : FReplies(std::move(replies)) {}
    bool Open(const platform::TTransportTarget&) override {
        FOpen = true;
        Fire(Events.OnConnect);
        return true;
    }
    std::int64_t Send(const char*, std::size_t size) override { return std::int64_t(size); }
    std::int64_t Receive(char* buffer, std::size_t max) override {
        if (!FOpen || FNext >= FReplies.size()) return 0;
        const std::string& reply = *FReplies[FNext];
        const std::size_t count = std::min(max, reply.size() - FOffset);
        std::memcpy(buffer, reply.data() + FOffset, count);
        FOffset += count;
        if (FOffset == reply.size()) {
            FOffset = 0;
            ++FNext;
        }
        return std::int64_t(count);
    }
    void Close() override {
        if (FOpen) Fire(Events.OnDisconnect);
        FOpen = false;
    }
    bool IsOpen() const override { return FOpen; }
    void ProcessEvents() override {}

private:
    std::vector<const std::string*> FReplies;
    std::size_t FNext = 0;
    std::size_t FOffset = 0;
    bool FOpen = false;
};

// The reply to TOP or RETR: status line, the text, the terminator.
std::string Reply(int shape) {
    std::string body = "+OK\r\nSubject: hi\r\n";
    body.reserve(kReplySize + 64);
    switch (shape) {
    case 0: // an empty line, then bare LF
        body += "\r\n";
        body.append(kReplySize - body.size(), '\n');
        break;
    case 1: // one-byte lines
        while (body.size() < kReplySize)
            body += "x\r\n";
        break;
    default: // an ordinary message
        body += "From: a@example.org\r\nContent-Type: text/plain\r\n\r\n";
        for (int i = 0; body.size() < kReplySize; ++i)
            body += std::string(74, char('a' + i % 26)) + "\r\n";
        break;
    }
    return body + "\r\n.\r\n";
}

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return 0;
}

// Runs `work` once per iteration and records its peak resident size above the size before it.
template <class Work>
long PeakKb(benchmark::State& state, Work work) {
    long peakKb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long startKb = StatusKb("VmRSS:");
        state.ResumeTiming();
        work();
        state.PauseTiming();
        peakKb = std::max(peakKb, StatusKb("VmHWM:") - startKb);
        state.ResumeTiming();
    }
    return peakKb;
}

// Message 1 (its header block alone when `header`) from a client reading these replies.
bool RetrieveCanned(std::vector<const std::string*> replies, bool header) {
    pop3::TVopPOP pop(std::make_unique<TCannedTransport>(std::move(replies)));
    pop.Host = "10.0.0.1";
    pop.Connect();
    mail::TVopMsg msg;
    const bool taken = header ? pop.RetrieveHeader(1, msg) : pop.RetrieveMessage(1, msg);
    benchmark::DoNotOptimize(msg.Text.size());
    return taken;
}

void BM_ReplyPeakMemory(benchmark::State& state) {
    const bool header = state.range(0) == 0;
    const std::string reply = Reply(int(state.range(1)));
    const std::string greeting = "+OK ready\r\n";
    const std::string list = "+OK 1 " + std::to_string(reply.size()) + "\r\n";
    bool taken = false;
    const long peakKb = PeakKb(state, [&] { taken = RetrieveCanned({&greeting, &list, &reply}, header); });
    state.SetLabel(std::string(header ? "RetrieveHeader" : "RetrieveMessage") +
                   (state.range(1) == 0   ? " bare LF"
                    : state.range(1) == 1 ? " 1-byte lines"
                                          : " ordinary") +
                   (taken ? "" : " (refused)"));
    state.counters["peak_MB"] = double(peakKb) / 1024.0;
    state.counters["peak_x_reply"] = double(peakKb) * 1024.0 / double(reply.size());
}
BENCHMARK(BM_ReplyPeakMemory)
    ->ArgNames({"message", "shape"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// RETR of a message LIST gave no size for (LIST n refused), its reply just under the bound
// the client puts on such a reply (kMaxUnlistedRetrieveSize). Besides the peak above the
// start, peak_process_x_bound is the whole process's peak resident size (the canned reply
// included) over the bound.
void BM_UnlistedRetrievePeakMemory(benchmark::State& state) {
    std::string reply = "+OK\r\nSubject: big\r\nFrom: a@example.org\r\n\r\n";
    const std::size_t size = std::size_t(pop3::kMaxUnlistedRetrieveSize) - 1024;
    reply.reserve(size + 16);
    for (int i = 0; reply.size() + 76 < size; ++i)
        reply += std::string(74, char('a' + i % 26)) + "\r\n";
    reply += ".\r\n";
    const std::string greeting = "+OK ready\r\n";
    const std::string list = "-ERR no such message\r\n";
    bool taken = false;
    const long peakKb = PeakKb(state, [&] { taken = RetrieveCanned({&greeting, &list, &reply}, false); });
    state.SetLabel(taken ? "RetrieveMessage without LIST size" : "RetrieveMessage without LIST size (refused)");
    state.counters["peak_MB"] = double(peakKb) / 1024.0;
    state.counters["peak_x_reply"] = double(peakKb) * 1024.0 / double(reply.size());
    state.counters["peak_process_x_bound"] =
        double(StatusKb("VmHWM:")) * 1024.0 / double(pop3::kMaxUnlistedRetrieveSize);
}
BENCHMARK(BM_UnlistedRetrievePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// A list reply that never ends within 16 MiB: bare LF, or lines of a listing's form.
std::string Flood(int shape) {
    std::string body = "+OK\r\n";
    constexpr std::size_t kFloodSize = 16u * 1024 * 1024;
    body.reserve(kFloodSize + 64);
    if (shape == 0) {
        body.append(kFloodSize, '\n');
    } else {
        for (int n = 1; body.size() < kFloodSize; ++n)
            body += std::to_string(n % 65535 + 1) + " x" + std::to_string(n) + "\r\n";
    }
    return body + ".\r\n";
}

void BM_ListFloodPeakMemory(benchmark::State& state) {
    const int command = int(state.range(0));
    const std::string reply = Flood(int(state.range(1)));
    const std::string greeting = "+OK ready\r\n";
    std::string outcome;
    const long peakKb = PeakKb(state, [&] {
        pop3::TVopPOP pop(std::make_unique<TCannedTransport>(std::vector<const std::string*>{&greeting, &reply}));
        pop.Host = "10.0.0.1";
        pop.Connect();
        try {
            if (command == 0) {
                pop.Capa();
            } else if (command == 1) {
                std::map<std::uint16_t, std::string> ids;
                pop.ListUIDLs(ids);
            } else {
                pop3::TMailboxListing listing;
                pop.ListMailbox(false, listing);
            }
            outcome = "taken";
        } catch (const pop3::EVopPOPError&) {
            outcome = "refused";
        }
    });
    state.SetLabel(std::string(command == 0 ? "CAPA" : command == 1 ? "UIDL" : "LIST") +
                   (state.range(1) == 0 ? " bare LF" : " short lines") + " (" + outcome + ")");
    state.counters["peak_MB"] = double(peakKb) / 1024.0;
}
BENCHMARK(BM_ListFloodPeakMemory)
    ->ArgNames({"command", "shape"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
