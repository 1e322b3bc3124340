// The header blocks of many messages: one at a time, or pipelined where the server offers it.
// Either way the replies must stay in step with the commands: a reply that belongs to another
// command would put one message's header on another's row, and a deletion chosen from that
// row would remove a message the user never saw.
#include "pop3/VopPOP3.h"

#include "mail/VopMsg.h"
#include "pop3/ReplyLines.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace pop3 {

using namespace detail;

namespace {

constexpr std::int64_t kUnknownSize = 100;

std::int64_t SizeOf(const std::map<std::uint16_t, std::int64_t>& sizes, std::uint16_t n) {
    const auto known = sizes.find(n);
    return known == sizes.end() || known->second < 0 ? -kUnknownSize : known->second;
}

const char* const kLostText = "Spojení se serverem se přerušilo při načítání hlaviček.";

} // namespace

void TVopPOP::RetrieveHeaders(const std::vector<std::uint16_t>& numbers,
                              const std::map<std::uint16_t, std::int64_t>& sizes, const THeaderSink& sink) {
    if (numbers.empty()) return;
    if (!Connected) throw EVopPOPError("Not connected.");
    if (CanPipeline())
        RetrieveHeadersPipelined(numbers, sizes, sink);
    else
        RetrieveHeadersOneByOne(numbers, sink);
}

void TVopPOP::RetrieveHeadersOneByOne(const std::vector<std::uint16_t>& numbers, const THeaderSink& sink) {
    for (const std::uint16_t n : numbers) {
        THeaderBlock block;
        block.Number = n;
        block.Msg = std::make_unique<mail::TVopMsg>();
        if (OnBeforeRetrieve) OnBeforeRetrieve(this, n);
        // LIST n names the message it answers: a reply that came for another command (one
        // answered twice, a stray line) cannot pass for it.
        SendText(Command("LIST", n));
        const std::string listReply = ReadReply();
        if (listReply.empty()) throw EVopPOPError(kLostText);
        RequireValidStatus("LIST");
        if (ReplyStatus == "+OK" && ExtractNumber(LastReply, 1, -1) != int(n))
            OutOfStep("Server odpověděl na LIST " + std::to_string(n) + " za jinou zprávu.");
        const int listed = ReplyStatus == "+OK" ? ExtractNumber(LastReply, 2, -1) : -1;
        std::int64_t size = listed < 0 ? -kUnknownSize : listed;
        if (ReplyStatus == "+OK") {
            SendText(Command("TOP", n, " 0"));
            const std::string first = ReadReply();
            if (first.empty()) throw EVopPOPError(kLostText);
            RequireValidStatus("TOP");
            if (ReplyStatus == "+OK") {
                constexpr std::size_t kHeaderUpFront = 16 * 1024;
                if (!ReceiveInto(first, size, true, kHeaderUpFront, *block.Msg, block.Taken, block.Bytes))
                    throw EVopPOPError(kLostText);
                if (block.Taken && OnAfterRetrieve) OnAfterRetrieve(this);
            } else if (OnError) {
                OnError(this, kErrRetrieve, LastReply);
            }
        }
        // Refused (the message is gone, or the server will not show it): an empty row that
        // keeps LIST's size.
        if (!block.Taken) block.Msg->Size = std::int32_t(size < 0 ? 0 : size);
        if (!sink(block)) return;
    }
}

void TVopPOP::RetrieveHeadersPipelined(const std::vector<std::uint16_t>& numbers,
                                       const std::map<std::uint16_t, std::int64_t>& sizes,
                                       const THeaderSink& sink) {
    // Command i < numbers.size() is the TOP of numbers[i]; the last one, LIST of the last
    // number, must come back naming that number: a reply too many or too few before it
    // shows there.
    const std::size_t total = numbers.size() + 1;
    const std::uint16_t last = numbers.back();
    auto command = [&](std::size_t i) {
        return i < numbers.size() ? Command("TOP", numbers[i], " 0") : Command("LIST", last);
    };
    struct TSent {
        std::size_t Index;
        std::size_t Bytes;
    };
    std::deque<TSent> inFlight; // commands sent and not yet answered, oldest first
    std::size_t inFlightBytes = 0;
    std::size_t sent = 0;
    bool stopped = false;
    for (;;) {
        std::string batch;
        while (sent < total && inFlight.size() < kPipelineDepth) {
            // Once the sink has had enough, only the closing LIST is still asked.
            if (stopped) sent = std::max(sent, numbers.size());
            const std::string line = command(sent);
            if (!inFlight.empty() && inFlightBytes + line.size() > kPipelineBytes) break;
            inFlight.push_back({sent, line.size()});
            inFlightBytes += line.size();
            batch += line;
            ++sent;
        }
        if (!batch.empty()) SendLines(batch);
        if (inFlight.empty()) break;
        const std::size_t index = inFlight.front().Index;
        inFlightBytes -= inFlight.front().Bytes;
        inFlight.pop_front();
        if (index == numbers.size()) {
            const std::string reply = ReadLineReply();
            if (reply.empty()) throw EVopPOPError(kLostText);
            RequireValidStatus("LIST");
            const std::int64_t size = SizeOf(sizes, last);
            const bool names = ReplyStatus == "+OK" && ExtractNumber(LastReply, 1, -1) == int(last) &&
                               (size < 0 || ExtractNumber(LastReply, 2, -1) == size);
            if (!names) OutOfStep("Server odpověděl na LIST " + std::to_string(last) + " za jiný příkaz.");
            // Nothing may follow the last reply asked for.
            if (!FInBuffer.empty()) OutOfStep("Server poslal odpověď, o kterou nikdo nežádal.");
            continue;
        }
        if (stopped) {
            // The replies already asked for are read and dropped, so the session stays
            // in step for the closing LIST and QUIT.
            if (!SkipReply()) throw EVopPOPError(kLostText);
            continue;
        }
        THeaderBlock block;
        block.Number = numbers[index];
        block.Msg = std::make_unique<mail::TVopMsg>();
        if (OnBeforeRetrieve) OnBeforeRetrieve(this, block.Number);
        const std::string first = ReadReply();
        if (first.empty()) throw EVopPOPError(kLostText);
        RequireValidStatus("TOP");
        const std::int64_t size = SizeOf(sizes, block.Number);
        if (ReplyStatus != "+OK") {
            // One refused message leaves the others to come: only its reply line is read.
            const std::size_t end = first.find(kCRLF);
            if (end != std::string::npos) Unread(std::string_view(first).substr(end + 2));
            if (OnError) OnError(this, kErrRetrieve, LastReply);
            block.Msg->Size = std::int32_t(size < 0 ? 0 : size);
        } else if (!TakeHeaderBlock(first, size, block)) {
            throw EVopPOPError(kLostText);
        }
        if (!sink(block)) stopped = true;
    }
}

bool TVopPOP::TakeHeaderBlock(const std::string& first, std::int64_t size, THeaderBlock& block) {
    constexpr std::size_t kHeaderUpFront = 16 * 1024;
    if (!ReceiveInto(first, size, true, kHeaderUpFront, *block.Msg, block.Taken, block.Bytes))
        return false;
    if (block.Taken && OnAfterRetrieve) OnAfterRetrieve(this);
    return true;
}

bool TVopPOP::SkipReply() {
    const std::string first = ReadReply();
    if (first.empty()) {
        ProtocolError(kErrRetrieve);
        return false;
    }
    RequireValidStatus("TOP");
    if (ReplyStatus != "+OK") {
        const std::size_t end = first.find(kCRLF);
        if (end != std::string::npos) Unread(std::string_view(first).substr(end + 2));
        return true;
    }
    const TOnCodeProgressEvent progress = std::exchange(OnRetrieveProgress, nullptr);
    std::int64_t size = 0;
    const bool whole = ReceiveResponse(first, size, RetrieveReplyBound(true, 0),
                                       [](std::string_view) { return true; });
    OnRetrieveProgress = progress;
    return whole;
}

} // namespace pop3
