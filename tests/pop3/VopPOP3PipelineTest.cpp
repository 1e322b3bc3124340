// Dialogue tests of the pipelined header load: commands go out in a bounded window, replies
// are read in order however the server's bytes are split, one refusal costs one message, and
// replies that do not match their commands fail the load.
#include "mail/VopMsg.h"
#include "pop3/VopPOP3.h"
#include "tests/support/FakeTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using pop3::TVopPOP;
using testsupport::TFakeTransport;

namespace {

// Drives RetrieveHeaders through a fake transport and compares the header blocks it delivers with
// the scripted replies. With PIPELINING in the CAPA reply, the client sends a window of TOP
// commands and closes with a LIST of the last message, whose answer shows whether replies and
// commands are still in step. Without it, each message is a LIST followed by a TOP. Open() and
// Load() carry the common steps, and TSeen holds the values that are compared. Several tests run
// the same fault in both modes, because both must keep the same promises.
const std::vector<std::string> kPipelining = {"TOP", "UIDL", "PIPELINING"};

// The result is one complete reply, so several can be joined into a single stream and cut
// anywhere.
std::string TopReply(const std::string& header) {
    return "+OK\r\n" + TFakeTransport::Stuff(header);
}

// What one header block came out as.
struct TSeen {
    int number;
    // False for a message whose TOP was refused; its subject is then empty, but its size is still
    // known.
    bool taken;
    std::string subject;
    int size;
    bool operator==(const TSeen&) const = default;
};

// Connects and reads CAPA; the test scripts what follows.
void Open(TFakeTransport& fake, TVopPOP& pop) {
    pop.Host = "10.0.0.1";
    pop.Connect();
    // CanPipeline goes by the server's capabilities, so Capa() has to run first.
    ASSERT_TRUE(pop.Capa());
    ASSERT_TRUE(pop.CanPipeline());
    (void)fake;
}

// `sizes` matters in the pipelined mode, where no LIST precedes a TOP. In the one-at-a-time mode
// it may stay empty, because each message's own LIST brings the size.
std::vector<TSeen> Load(TVopPOP& pop, const std::vector<std::uint16_t>& numbers,
                        const std::map<std::uint16_t, std::int64_t>& sizes = {}) {
    std::vector<TSeen> seen;
    pop.RetrieveHeaders(numbers, sizes, [&](pop3::THeaderBlock& block) {
        // The values are copied out within the callback, so nothing is read from the block after
        // the load.
        seen.push_back({block.Number, block.Taken, block.Msg->Subject, int(block.Msg->Size)});
        return true;
    });
    return seen;
}

// Message 3 has the same 30 here as in the closing LIST replies of the scripts below.
const std::map<std::uint16_t, std::int64_t> kSizes = {{1, 10}, {2, 20}, {3, 30}};

TEST(Pop3Pipeline, RepliesSplitAtEveryByteAreReadInOrder) {
    const std::string stream = TopReply("Subject: one\r\nX: a\r\n\r\n") + TopReply("Subject: .two\r\n\r\n") +
                               TopReply("Subject: three\r\n\r\n") + "+OK 3 7777\r\n";
    const std::vector<TSeen> expected = {
        {1, true, "one", 1200}, {2, true, ".two", 50}, {3, true, "three", 7777}};
    // The whole stream in one receive, in two at every split point, and byte by byte.
    std::vector<std::vector<std::string>> chunkings = {{stream}};
    // Splitting runs from 1 to size - 1, so neither part is empty. Every CR LF, status line and
    // terminating dot gets cut in two at some point.
    for (std::size_t at = 1; at < stream.size(); ++at)
        chunkings.push_back({stream.substr(0, at), stream.substr(at)});
    std::vector<std::string> bytes;
    for (char c : stream) bytes.emplace_back(1, c);
    chunkings.push_back(bytes);
    for (const auto& chunks : chunkings) {
        SCOPED_TRACE(chunks.size() == 2 ? "split at " + std::to_string(chunks[0].size())
                                        : std::to_string(chunks.size()) + " chunks");
        TFakeTransport fake;
        // All three TOPs and the closing LIST are expected before any reply, so the client may not
        // wait for an answer in between.
        fake.Greeting().Capa(kPipelining).ExpectClient("TOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\nLIST 3\r\n");
        for (const std::string& chunk : chunks) fake.Server(chunk);
        fake.Quit();
        TVopPOP pop(fake.MakeTransport());
        Open(fake, pop);
        EXPECT_EQ(Load(pop, {1, 2, 3}, {{1, 1200}, {2, 50}, {3, 7777}}), expected);
        EXPECT_TRUE(pop.Connected);
        pop.Quit();
    }
}

TEST(Pop3Pipeline, ARefusedMessageInTheMiddleIsLeftEmptyWithItsSizeAndTheRestRead) {
    struct Case {
        const char* name;
        bool pipelined;
    } cases[] = {{"pipelined", true}, {"one at a time", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        if (c.pipelined) {
            fake.Greeting().Capa(kPipelining).ExpectClient("TOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\nLIST 3\r\n");
            // The refusal arrives in one chunk with the next reply, as a pipelining server sends it.
            fake.Server(TopReply("Subject: one\r\n\r\n"));
            fake.Server("-ERR no such message\r\n" + TopReply("Subject: three\r\n\r\n") + "+OK 3 30\r\n");
        } else {
            // In this mode LIST 2 is answered before TOP 2 is refused, which is how the size 20 is
            // known for a message without a header.
            fake.Greeting().Capa().Header(1, "Subject: one\r\n\r\n", 10).List(2, 20);
            fake.ExpectClient("TOP 2 0\r\n").Server("-ERR no such message\r\n");
            fake.Header(3, "Subject: three\r\n\r\n", 30);
        }
        fake.Quit();
        TVopPOP pop(fake.MakeTransport());
        std::vector<int> errors;
        pop.OnError = [&](void*, int code, const std::string&) { errors.push_back(code); };
        pop.Host = "10.0.0.1";
        pop.Connect();
        ASSERT_TRUE(pop.Capa());
        // The result must be the same in both modes; only the source of the sizes differs.
        EXPECT_EQ(Load(pop, {1, 2, 3}, c.pipelined ? kSizes : std::map<std::uint16_t, std::int64_t>{}),
                  (std::vector<TSeen>{{1, true, "one", 10}, {2, false, "", 20}, {3, true, "three", 30}}));
        // The refusal is reported once, and the messages around it raise nothing.
        EXPECT_EQ(errors, std::vector<int>{pop3::kErrRetrieve});
        EXPECT_TRUE(pop.Connected) << "one refusal does not end the session";
        pop.Quit();
    }
}

// A server whose replies do not match the commands, or whose connection goes, fails the load:
// whatever was read before cannot be trusted to belong to the message it came for.
TEST(Pop3Pipeline, RepliesOutOfStepOrALostConnectionFailTheLoadInBothModes) {
    // When TOP 1 is answered twice, each reply is well formed but one place late: the second `one`
    // passes for TOP 2, `two` for TOP 3, and the bare "+OK" of `three` lands where LIST 3 should
    // name message 3. Only there does the shift come to light.
    const std::string one = TopReply("Subject: one\r\n\r\n");
    const std::string two = TopReply("Subject: two\r\n\r\n");
    const std::string three = TopReply("Subject: three\r\n\r\n");
    const char* const kPipelined = "TOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\nLIST 3\r\n";
    struct Case {
        const char* name;
        bool pipelined;
        std::function<void(TFakeTransport&)> script;
    } cases[] = {
        {"pipelined: TOP 1 answered twice", true,
         [&](TFakeTransport& f) { f.ExpectClient(kPipelined).Server(one + one + two + three + "+OK 3 30\r\n"); }},
        {"pipelined: a stray -ERR line before TOP 2", true,
         [&](TFakeTransport& f) {
             // The stray line passes for a refusal of TOP 2, which alone would be legal. `two`
             // then goes to TOP 3, and `three` meets the closing LIST, which exposes the slip.
             f.ExpectClient(kPipelined).Server(one + "-ERR stray\r\n" + two + three + "+OK 3 30\r\n");
         }},
        {"pipelined: one reply too many after the last", true,
         [&](TFakeTransport& f) { f.ExpectClient(kPipelined).Server(one + two + three + "+OK 3 30\r\n+OK\r\n"); }},
        {"pipelined: a status line neither +OK nor -ERR", true,
         [&](TFakeTransport& f) { f.ExpectClient(kPipelined).Server(one + "OK\r\nSubject: two\r\n\r\n.\r\n"); }},
        {"pipelined: the closing LIST names another message", true,
         [&](TFakeTransport& f) { f.ExpectClient(kPipelined).Server(one + two + three + "+OK 2 20\r\n"); }},
        {"pipelined: connection lost in the last TOP", true,
         [&](TFakeTransport& f) {
             // Two complete headers do not save the load: the third breaks off before its
             // terminator, and the whole call throws.
             f.ExpectClient(kPipelined).Server(one + two + "+OK\r\nSubject: thr").ServerClose();
         }},
        {"one at a time: TOP 1 answered twice", false,
         [&](TFakeTransport& f) {
             // The surplus reply is already waiting when LIST 2 goes out. It is read as the
             // answer, and its "+OK" carries no message number.
             f.List(1, 10).ExpectClient("TOP 1 0\r\n").Server(one + one).ExpectClient("LIST 2\r\n");
         }},
        {"one at a time: a stray -ERR line before LIST 2", false,
         [&](TFakeTransport& f) {
             // The stray line is taken as the refusal of LIST 2, so the client skips TOP 2 and
             // sends LIST 3. The late answer "+OK 2 20" then names message 2 where 3 was asked
             // for, and the load fails.
             f.List(1, 10).ExpectClient("TOP 1 0\r\n").Server(one + "-ERR stray\r\n");
             f.ExpectClient("LIST 2\r\n").ExpectClient("LIST 3\r\n").Server("+OK 2 20\r\n");
         }},
        {"one at a time: a status line neither +OK nor -ERR", false,
         [&](TFakeTransport& f) { f.List(1, 10).ExpectClient("TOP 1 0\r\n").Server("+Ok\r\nSubject: x\r\n\r\n.\r\n"); }},
        {"one at a time: connection lost in the last TOP", false,
         [&](TFakeTransport& f) {
             f.Header(1, "Subject: one\r\n\r\n", 10).Header(2, "Subject: two\r\n\r\n", 20).List(3, 30);
             f.ExpectClient("TOP 3 0\r\n").Server("+OK\r\nSubject: thr").ServerClose();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        fake.Greeting();
        if (c.pipelined)
            fake.Capa(kPipelining);
        else
            fake.Capa();
        c.script(fake);
        TVopPOP pop(fake.MakeTransport());
        pop.Host = "10.0.0.1";
        pop.Connect();
        ASSERT_TRUE(pop.Capa());
        EXPECT_THROW(Load(pop, {1, 2, 3}, c.pipelined ? kSizes : std::map<std::uint16_t, std::int64_t>{}),
                     pop3::EVopPOPError);
        // Once replies and commands may be out of step, no later answer could be matched either,
        // so the connection is given up with the load.
        EXPECT_FALSE(pop.Connected);
    }
}

TEST(Pop3Pipeline, TheWindowHoldsAtMostItsDepthOfCommands) {
    // Three messages more than the window holds, so that it has to be refilled before the closing
    // LIST.
    const int count = int(pop3::kPipelineDepth) + 3;
    std::vector<std::uint16_t> numbers;
    for (int n = 1; n <= count; ++n) numbers.push_back(std::uint16_t(n));
    TFakeTransport fake;
    fake.Greeting().Capa(kPipelining);
    // As many TOPs as the window holds, then one more command for every reply read.
    std::string first;
    for (int n = 1; n <= int(pop3::kPipelineDepth); ++n) first += "TOP " + std::to_string(n) + " 0\r\n";
    fake.ExpectClient(first);
    // With a depth of D, replies 1 to 3 each release one more TOP, for messages D+1 to D+3. Reply
    // 4 releases the closing LIST, and later replies release nothing. nextToSend rises past count
    // + 1 there, so LIST is expected only once.
    int nextToSend = int(pop3::kPipelineDepth) + 1;
    for (int n = 1; n <= count; ++n) {
        fake.Server(TopReply("Subject: " + std::to_string(n) + "\r\n\r\n"));
        if (nextToSend <= count) fake.ExpectClient("TOP " + std::to_string(nextToSend++) + " 0\r\n");
        else if (nextToSend++ == count + 1) fake.ExpectClient("LIST " + std::to_string(count) + "\r\n");
    }
    // The size 4321 is deliberately unlike the 100 expected below: the closing LIST confirms the
    // order, and its size does not reach the block.
    fake.Server("+OK " + std::to_string(count) + " 4321\r\n").Quit();
    TVopPOP pop(fake.MakeTransport());
    Open(fake, pop);
    const std::vector<TSeen> seen = Load(pop, numbers);
    // A fatal check, because back() needs a list that is not empty.
    ASSERT_EQ(int(seen.size()), count);
    EXPECT_EQ(seen.back(), (TSeen{count, true, std::to_string(count), 100})) << "no size from LIST gives 100";
    pop.Quit();
}

TEST(Pop3Pipeline, WithoutPipeliningEachHeaderIsOneExchange) {
    TFakeTransport fake;
    // Each Header step stands for a LIST with the given size and then the TOP, so the sizes 11 and
    // 22 arrive although Load is given none.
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
