// Dialogue tests of the bounds of the list replies and of a whole session: a server that
// floods CAPA, UIDL or LIST is read no further than the list may hold, and one that drips
// them (fast enough for each window) still fails once the reply, or the session, has taken
// its time. The fake transport's clock moves only in its scripted pauses.
#include "pop3/VopPOP3.h"
#include "tests/support/FakeTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

using namespace std::chrono_literals;
using pop3::EVopPOPError;
using pop3::TVopPOP;
using testsupport::TFakeTransport;

namespace {

// The three list commands as the client asks them.
enum class TList { Capa, Uidl, List };

void Ask(TVopPOP& pop, TList command) {
    switch (command) {
    case TList::Capa:
        pop.Capa();
        break;
    case TList::Uidl: {
        std::map<std::uint16_t, std::string> ids;
        pop.ListUIDLs(ids);
        break;
    }
    case TList::List: {
        pop3::TMailboxListing listing;
        pop.ListMailbox(false, listing);
        break;
    }
    }
}

const char* CommandLine(TList command) {
    return command == TList::Capa ? "CAPA\r\n" : command == TList::Uidl ? "UIDL\r\n" : "LIST\r\n";
}

// `count` lines "n word" of 12 bytes each, numbered from `first`.
std::string ListingLines(int count, int first = 1) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string((first + i) % 9000 + 1000);
        out += n + " abcdefg\r\n";
    }
    return out;
}

TEST(Pop3Bounds, ListRepliesPastTheirBoundAreReadNoFurther) {
    struct Case {
        const char* name;
        TList command;
        std::function<void(TFakeTransport&)> flood; // after the status line
        const char* error;                          // a part of the error text
    } cases[] = {
        {"CAPA of more than 64 KiB", TList::Capa,
         [](TFakeTransport& f) {
             for (int i = 0; i < 5; ++i) f.Server(std::string(16 * 1024, '\n'));
         },
         "CAPA je delší než 64 KiB"},
        {"UIDL of more than 65 535 lines", TList::Uidl,
         [](TFakeTransport& f) {
             for (int i = 0; i < 7; ++i) f.Server(ListingLines(10000, i * 10000));
         },
         "(UIDL) má víc než 65535 řádků"},
        {"UIDL of bare line feeds", TList::Uidl, [](TFakeTransport& f) { f.Server(std::string(70000, '\n')); },
         "(UIDL) má víc než 65535 řádků"},
        {"LIST with a line longer than 512 bytes", TList::List,
         [](TFakeTransport& f) { f.Server("1 " + std::string(600, '9') + "\r\n"); }, "(LIST)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        fake.Greeting().ExpectClient(CommandLine(c.command)).Server("+OK\r\n");
        c.flood(fake);
        TVopPOP pop(fake.MakeTransport());
        pop.Host = "10.0.0.1";
        pop.Connect();
        try {
            Ask(pop, c.command);
            ADD_FAILURE() << "the flood was taken";
        } catch (const EVopPOPError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_FALSE(pop.Connected);
    }
}

// Each drip brings enough for the window rule (1 KiB/s), so only the bound of the whole
// reply ends it: 60 s for CAPA, 60 s plus 64 bytes a line at 8 KiB/s for the lists.
TEST(Pop3Bounds, ListRepliesThatDripEndAtTheTimeOfTheWholeReply) {
    struct Case {
        const char* name;
        TList command;
        std::string piece;
        int pieces; // received before the bound of the whole reply passes
    } cases[] = {
        {"CAPA", TList::Capa, "X-" + std::string(1096, 'c') + "\r\n", 59},
        {"UIDL", TList::Uidl, ListingLines(100), 571},
        {"LIST", TList::List, ListingLines(100), 571},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        fake.Greeting().ExpectClient(CommandLine(c.command)).Server("+OK\r\n");
        for (int i = 0; i < c.pieces; ++i) fake.Pause(1s).Server(c.piece);
        fake.Pause(2s);
        TVopPOP pop(fake.MakeTransport());
        pop.Host = "10.0.0.1";
        pop.Connect();
        EXPECT_THROW(Ask(pop, c.command), EVopPOPError);
        EXPECT_FALSE(pop.Connected);
    }
}

TEST(Pop3Bounds, ASessionEndsAtItsLimitThoughEachReplyKeepsItsOwn) {
    // Every reply comes within its own minute; the session as a whole may take three.
    TFakeTransport fake;
    fake.AcceptOpen().Pause(50s).Server("+OK ready\r\n");
    fake.ExpectClient("CAPA\r\n").Pause(50s).Server("+OK\r\nUSER\r\n.\r\n");
    fake.ExpectClient("USER joe\r\n").Pause(50s).Server("+OK\r\n");
    fake.ExpectClient("PASS pw\r\n").Pause(50s);
    TVopPOP pop(fake.MakeTransport());
    pop.Host = "10.0.0.1";
    pop.UserId = "joe";
    pop.UserPasswd = "pw";
    pop.SessionLimit = pop3::kCheckSessionLimit;
    pop.Connect();
    ASSERT_TRUE(pop.Connected);
    EXPECT_THROW(pop.Login(), EVopPOPError);
    EXPECT_FALSE(pop.Connected);
}

} // namespace
