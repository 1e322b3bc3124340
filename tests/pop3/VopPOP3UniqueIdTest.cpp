// Dialogue tests of the mailbox-wide UIDL listing and of LIST for one message: both are
// optional for the server, so a refusal keeps the connection.
#include "pop3/VopPOP3.h"
#include "tests/support/FakeTransport.h"

#include <gtest/gtest.h>

#include <map>

using pop3::EVopPOPError;
using pop3::TVopPOP;
using testsupport::TFakeTransport;

namespace {

using TIds = std::map<std::uint16_t, std::string>;

// A client on the script, connected after the greeting, recording OnError and progress.
struct TClient {
    // Connects at once, so the greeting must be in the script before a client is built. The
    // handlers are set first, so that nothing from Connect is missed; they hold this, so the
    // object must stay where it was made.
    explicit TClient(TFakeTransport& fake) : Pop(fake.MakeTransport()) {
        Pop.Host = "10.0.0.1";
        Pop.OnError = [this](void*, int error, const std::string&) { Errors.push_back(error); };
        Pop.OnRetrieveProgress = [this](void*, std::uint16_t) { ++ProgressCalls; };
        Pop.Connect();
    }
    TVopPOP Pop;
    std::vector<int> Errors;
    int ProgressCalls = 0;
};

// The sizes give the whole reply at once, cuts in the middle of lines, and single bytes that also
// split the closing dot line.
TEST(Pop3UniqueIds, ListingGivesEveryIdInAnyChunking) {
    const std::string response = "+OK unique-id listing follows\r\n"
                                 "1 whqtswO00WBw418f9t5JxYwZ\r\n"
                                 "2 QhdPYR:00WBw1Ph7x7\r\n"
                                 "10 last\r\n"
                                 ".\r\n";
    const TIds want = {{1, "whqtswO00WBw418f9t5JxYwZ"}, {2, "QhdPYR:00WBw1Ph7x7"}, {10, "last"}};
    for (std::size_t piece : {response.size(), std::size_t(16), std::size_t(1)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        TFakeTransport fake;
        fake.Greeting().ExpectClient("UIDL\r\n").ServerPieces(response, piece).Dele(2).Quit();
        TClient client(fake);
        // An old entry that the server does not list must be gone afterwards: the map is replaced,
        // not added to.
        TIds ids = {{7, "stale"}};

        ASSERT_TRUE(client.Pop.ListUIDLs(ids));

        EXPECT_EQ(ids, want);
        EXPECT_FALSE(client.Pop.Failed);
        EXPECT_EQ(client.ProgressCalls, 0) << "the listing is no message transfer";
        // Also shows that the listing was read to its end, as a left-over line would be taken for
        // the reply to DELE.
        client.Pop.DeleteMsg(2); // the connection goes on
        client.Pop.Quit();
        EXPECT_TRUE(client.Errors.empty());
    }
}

// A line counts if its number is between 1 and 65535 and an id remains after trimming. Others are
// skipped and the listing still succeeds. In a 16-bit key, 65536 would wrap to 0 and -1 to 65535,
// so the range has to be checked before the number is narrowed.
TEST(Pop3UniqueIds, ListingTakesOnlyWellFormedLines) {
    struct Case {
        const char* name;
        std::string body;
        TIds want;
    } cases[] = {
        {"empty mailbox", "", {}},
        {"padding around the id", "3   padded  \r\n", {{3, "padded"}}},
        // Seen from broken servers: lines that name no message.
        {"no number", "x abc\r\n1 ok\r\n", {{1, "ok"}}},
        {"number without id", "4\r\n4 \r\n", {}},
        {"number out of range", "0 zero\r\n-1 minus\r\n65536 big\r\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        fake.Greeting().ExpectClient("UIDL\r\n").Server("+OK\r\n" + c.body + ".\r\n");
        TClient client(fake);
        TIds ids;
        EXPECT_TRUE(client.Pop.ListUIDLs(ids));
        EXPECT_EQ(ids, c.want);
    }
}

// The map is emptied on a refusal too, so old ids cannot pass for the current mailbox. The LIST
// and QUIT that follow go over the same connection.
TEST(Pop3UniqueIds, RefusedListingKeepsTheConnection) {
    TFakeTransport fake;
    fake.Greeting().ExpectClient("UIDL\r\n").Server("-ERR command not implemented\r\n");
    fake.ExpectClient("LIST 1\r\n").Server("-ERR unknown command\r\n").Quit();
    TClient client(fake);
    TIds ids = {{1, "stale"}};

    EXPECT_FALSE(client.Pop.ListUIDLs(ids));
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(client.Pop.Connected);
    EXPECT_EQ(client.Pop.ListSize(1), -1);
    EXPECT_TRUE(client.Pop.Connected);
    client.Pop.Quit();
    EXPECT_TRUE(client.Errors.empty()) << "an optional command runs no error routine";
}

// Here the server had agreed and the closing dot never came. Even the complete line "1 a" is
// thrown away, because a part of the list would make message 2 look absent. Unlike a refusal this
// closes the connection and calls OnError.
TEST(Pop3UniqueIds, ListingCutShortIsAFailedTransfer) {
    TFakeTransport fake;
    fake.Greeting().ExpectClient("UIDL\r\n").Server("+OK\r\n1 a\r\n2 b").ServerClose();
    TClient client(fake);
    TIds ids;
    EXPECT_FALSE(client.Pop.ListUIDLs(ids));
    EXPECT_TRUE(ids.empty());
    EXPECT_FALSE(client.Pop.Connected);
    EXPECT_EQ(client.Errors, std::vector<int>{pop3::kErrRetrieve});
}

// The reply repeats the message number before the size, and the number must match the one asked
// for. A size of 0 is a valid answer, so callers must test for -1 and not for zero.
TEST(Pop3UniqueIds, ListSizeReadsTheSizeOfThatMessage) {
    struct Case {
        const char* name;
        std::string reply;
        std::int64_t want;
    } cases[] = {
        {"plain", "+OK 2 4096", 4096},
        {"empty message", "+OK 2 0", 0},
        {"refused", "-ERR no such message", -1},
        {"no size", "+OK 2", -1},
        // A confused server answering for another message is no answer for this one.
        {"other message", "+OK 3 4096", -1},
        {"size beyond 32 bits", "+OK 2 99999999999", -1},
        {"server gone", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        fake.Greeting().ExpectClient("LIST 2\r\n");
        // An empty reply in the table stands for a server that closes, not for a blank line.
        if (c.reply.empty())
            fake.ServerClose();
        else
            fake.Server(c.reply + "\r\n");
        TClient client(fake);
        EXPECT_EQ(client.Pop.ListSize(2), c.want);
        // Even a server that has gone causes no OnError call here, unlike a listing cut short; the
        // caller sees just -1.
        EXPECT_TRUE(client.Errors.empty());
    }
}

// Being unconnected is a misuse by the caller, so it raises and is not folded into the false or -1
// that stand for a server's refusal.
TEST(Pop3UniqueIds, NotConnectedRaisesBeforeSending) {
    TFakeTransport fake;
    TVopPOP pop(fake.MakeTransport());
    TIds ids;
    EXPECT_THROW(pop.ListUIDLs(ids), EVopPOPError);
    EXPECT_THROW(pop.ListSize(1), EVopPOPError);
    EXPECT_TRUE(fake.ClientBytes().empty());
}

} // namespace
