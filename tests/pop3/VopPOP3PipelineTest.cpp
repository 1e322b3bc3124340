// Dialogue tests of the pipelined header load: commands go out in a bounded window, replies
// are read in order however the server's bytes are split, and one refusal costs one message.
#include "mail/VopMsg.h"
#include "pop3/VopPOP3.h"
#include "tests/support/FakeTransport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using pop3::TVopPOP;
using testsupport::TFakeTransport;

namespace {

const std::vector<std::string> kPipelining = {"TOP", "UIDL", "PIPELINING"};

std::string TopReply(const std::string& header) {
    return "+OK\r\n" + TFakeTransport::Stuff(header);
}

// What one header block came out as.
struct TSeen {
    int number;
    bool taken;
    std::string subject;
    int size;
    bool operator==(const TSeen&) const = default;
};

// Connects and reads CAPA; the test scripts what follows.
void Open(TFakeTransport& fake, TVopPOP& pop) {
    pop.Host = "10.0.0.1";
    pop.Connect();
    ASSERT_TRUE(pop.Capa());
    ASSERT_TRUE(pop.CanPipeline());
    (void)fake;
}

std::vector<TSeen> Load(TVopPOP& pop, const std::vector<std::uint16_t>& numbers) {
    std::vector<TSeen> seen;
    pop.RetrieveHeaders(numbers, [&](pop3::THeaderBlock& block) {
        seen.push_back({block.Number, block.Taken, block.Msg->Subject, int(block.Msg->Size)});
        return true;
    });
    return seen;
}

TEST(Pop3Pipeline, RepliesSplitAtEveryByteAreReadInOrder) {
    const std::string stream = "+OK 3 messages\r\n1 1200\r\n2 50\r\n3 7777\r\n.\r\n" +
                               TopReply("Subject: one\r\nX: a\r\n\r\n") +
                               TopReply("Subject: .two\r\n\r\n") + TopReply("Subject: three\r\n\r\n");
    const std::vector<TSeen> expected = {
        {1, true, "one", 1200}, {2, true, ".two", 50}, {3, true, "three", 7777}};
    // The whole stream in one receive, in two at every split point, and byte by byte.
    std::vector<std::vector<std::string>> chunkings = {{stream}};
    for (std::size_t at = 1; at < stream.size(); ++at)
        chunkings.push_back({stream.substr(0, at), stream.substr(at)});
    std::vector<std::string> bytes;
    for (char c : stream) bytes.emplace_back(1, c);
    chunkings.push_back(bytes);
    for (const auto& chunks : chunkings) {
        SCOPED_TRACE(chunks.size() == 2 ? "split at " + std::to_string(chunks[0].size())
                                        : std::to_string(chunks.size()) + " chunks");
        TFakeTransport fake;
        fake.Greeting().Capa(kPipelining).ExpectClient("LIST\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\n");
        for (const std::string& chunk : chunks) fake.Server(chunk);
        fake.Quit();
        TVopPOP pop(fake.MakeTransport());
        Open(fake, pop);
        EXPECT_EQ(Load(pop, {1, 2, 3}), expected);
        EXPECT_TRUE(pop.Connected);
        pop.Quit();
    }
}

TEST(Pop3Pipeline, ARefusedMessageInTheMiddleIsLeftEmptyAndTheRestRead) {
    TFakeTransport fake;
    fake.Greeting().Capa(kPipelining).ExpectClient("LIST\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\n");
    // The refusal arrives in one chunk with the next reply, as a pipelining server sends it.
    fake.Server("+OK\r\n1 10\r\n2 20\r\n3 30\r\n.\r\n" + TopReply("Subject: one\r\n\r\n"));
    fake.Server("-ERR no such message\r\n" + TopReply("Subject: three\r\n\r\n"));
    fake.Quit();
    TVopPOP pop(fake.MakeTransport());
    std::vector<int> errors;
    pop.OnError = [&](void*, int code, const std::string&) { errors.push_back(code); };
    Open(fake, pop);
    EXPECT_EQ(Load(pop, {1, 2, 3}),
              (std::vector<TSeen>{{1, true, "one", 10}, {2, false, "", 0}, {3, true, "three", 30}}));
    EXPECT_EQ(errors, std::vector<int>{pop3::kErrRetrieve});
    EXPECT_TRUE(pop.Connected) << "one refusal does not end the session";
    pop.Quit();
}

TEST(Pop3Pipeline, AServerThatClosesMidBatchFailsTheLoad) {
    TFakeTransport fake;
    fake.Greeting().Capa(kPipelining).ExpectClient("LIST\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\n");
    fake.Server("+OK\r\n1 10\r\n2 20\r\n3 30\r\n.\r\n" + TopReply("Subject: one\r\n\r\n"));
    fake.Server("+OK\r\nSubject: tw").ServerClose();
    TVopPOP pop(fake.MakeTransport());
    Open(fake, pop);
    std::vector<TSeen> seen;
    try {
        seen = Load(pop, {1, 2, 3});
        ADD_FAILURE() << "the load went on without a connection";
    } catch (const pop3::EVopPOPError& e) {
        EXPECT_STREQ(e.what(), "Not connected.");
    }
    EXPECT_FALSE(pop.Connected);
}

TEST(Pop3Pipeline, TheWindowHoldsAtMostItsDepthOfCommands) {
    const int count = int(pop3::kPipelineDepth) + 3;
    std::vector<std::uint16_t> numbers;
    for (int n = 1; n <= count; ++n) numbers.push_back(std::uint16_t(n));
    TFakeTransport fake;
    fake.Greeting().Capa(kPipelining);
    // LIST and as many TOPs as the window holds, then one more for every reply read.
    std::string first = "LIST\r\n";
    for (int n = 1; n < int(pop3::kPipelineDepth); ++n) first += "TOP " + std::to_string(n) + " 0\r\n";
    fake.ExpectClient(first).Server("-ERR no sizes today\r\n");
    int nextToSend = int(pop3::kPipelineDepth);
    for (int n = 1; n <= count; ++n) {
        if (nextToSend <= count) fake.ExpectClient("TOP " + std::to_string(nextToSend++) + " 0\r\n");
        fake.Server(TopReply("Subject: " + std::to_string(n) + "\r\n\r\n"));
    }
    fake.Quit();
    TVopPOP pop(fake.MakeTransport());
    Open(fake, pop);
    const std::vector<TSeen> seen = Load(pop, numbers);
    ASSERT_EQ(int(seen.size()), count);
    EXPECT_EQ(seen.back(), (TSeen{count, true, std::to_string(count), 100})) << "a refused LIST gives 100";
    pop.Quit();
}

TEST(Pop3Pipeline, WithoutPipeliningEachHeaderIsOneExchange) {
    TFakeTransport fake;
    fake.Greeting().Capa().Header(1, "Subject: one\r\n\r\n", 11).Header(2, "Subject: two\r\n\r\n", 22).Quit();
    TVopPOP pop(fake.MakeTransport());
    pop.Host = "10.0.0.1";
    pop.Connect();
    ASSERT_TRUE(pop.Capa());
    EXPECT_FALSE(pop.CanPipeline());
    EXPECT_EQ(Load(pop, {1, 2}), (std::vector<TSeen>{{1, true, "one", 11}, {2, true, "two", 22}}));
    pop.Quit();
}

} // namespace
