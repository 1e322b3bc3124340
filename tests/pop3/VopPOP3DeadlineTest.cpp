// Dialogue tests of the time bounds of a reply: a server that drips bytes cannot keep a
// command busy. The fake transport's clock moves only in its scripted pauses, so the real
// bounds are tried without waiting for them.
#include "mail/VopMsg.h"
#include "pop3/VopPOP3.h"
#include "tests/support/FakeTransport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using namespace std::chrono_literals;
using pop3::EVopPOPError;
using pop3::TVopPOP;
using testsupport::TFakeTransport;

namespace {

const char* const kTimedOut = "Spojení se serverem selhalo: server neodpověděl včas.";

// `count` pieces of `piece` bytes, each after a pause of `gap`.
void Drip(TFakeTransport& fake, int count, const std::string& piece, std::chrono::milliseconds gap) {
    for (int i = 0; i < count; ++i)
        fake.Pause(gap).Server(piece);
}

// A header block of about `size` bytes (whole lines), without its terminator.
std::string HeaderBytes(std::size_t size) {
    std::string out;
    while (out.size() < size)
        out += "X-Filler: " + std::string(54, 'f') + "\r\n"; // 66 bytes a line
    return out;
}

TEST(Pop3Deadline, RepliesWithinTheirBoundsSucceedAndDrippingOnesTimeOut) {
    struct Case {
        const char* name;
        // The server's side after the greeting and STAT/LAST; the client then sends TOP 1 0.
        std::function<void(TFakeTransport&)> script;
        bool timesOut;
    } cases[] = {
        {"status line in pieces, whole after 59 s",
         [](TFakeTransport& f) {
             f.ExpectClient("LIST 1\r\n").Server("+OK 1 ");
             f.Pause(59s).Server("100\r\n");
             f.ExpectClient("TOP 1 0\r\n").Server("+OK\r\nSubject: hi\r\n\r\n.\r\n");
         },
         false},
        {"status line of 11 bytes every 20 s",
         [](TFakeTransport& f) {
             f.ExpectClient("LIST 1\r\n").Server("+OK 1");
             Drip(f, 3, " 100000000", 20s);
             f.Pause(20s);
         },
         true},
        {"header block of 11 bytes every 20 s",
         [](TFakeTransport& f) {
             f.List(1, 900).ExpectClient("TOP 1 0\r\n").Server("+OK\r\n");
             Drip(f, 3, "X-Drip: a\r\n", 20s);
             f.Pause(20s);
         },
         true},
        {"a window brings its share at 30 s: the next one starts there",
         [](TFakeTransport& f) {
             f.List(1, 900).ExpectClient("TOP 1 0\r\n").Server("+OK\r\n");
             const std::string block = HeaderBytes(2 * pop3::kMinWindowBytes);
             const std::size_t share = pop3::kMinWindowBytes - 5; // "+OK\r\n" counts
             f.Pause(30s).Server(block.substr(0, share));
             f.Pause(31s).Server(block.substr(share) + "\r\n.\r\n");
         },
         false},
        {"a window one byte short of its share",
         [](TFakeTransport& f) {
             f.List(1, 900).ExpectClient("TOP 1 0\r\n").Server("+OK\r\n");
             const std::string block = HeaderBytes(2 * pop3::kMinWindowBytes);
             f.Pause(30s).Server(block.substr(0, pop3::kMinWindowBytes - 6));
             f.Pause(31s);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        fake.Greeting().Stat(1, 100).Last(0);
        c.script(fake);
        if (!c.timesOut) fake.Quit();
        TVopPOP pop(fake.MakeTransport());
        pop.Host = "10.1.2.3";
        std::vector<int> errors;
        pop.OnError = [&](void*, int error, const std::string&) { errors.push_back(error); };
        pop.Connect();
        pop.GetStat();
        mail::TVopMsg msg;
        if (c.timesOut) {
            try {
                pop.RetrieveHeader(1, msg);
                ADD_FAILURE() << "no time-out";
            } catch (const EVopPOPError& e) {
                EXPECT_STREQ(e.what(), kTimedOut);
            }
            EXPECT_EQ(errors, std::vector<int>{ETIMEDOUT});
            EXPECT_FALSE(pop.Connected);
        } else {
            EXPECT_TRUE(pop.RetrieveHeader(1, msg));
            EXPECT_TRUE(errors.empty());
            pop.Quit();
        }
    }
}

TEST(Pop3Deadline, GreetingThatTricklesTimesOut) {
    TFakeTransport fake;
    fake.AcceptOpen().Server("+OK");
    Drip(fake, 2, " slowly", 25s);
    fake.Pause(25s);
    TVopPOP pop(fake.MakeTransport());
    pop.Host = "10.1.2.3";
    EXPECT_THROW(pop.Connect(), EVopPOPError);
    EXPECT_FALSE(pop.Connected);
}

TEST(Pop3Deadline, BoundsAreTheClientsOwn) {
    // Shorter bounds, as a test or a stricter caller sets them.
    TFakeTransport fake;
    fake.Greeting().ExpectClient("STAT\r\n").Server("+OK 1");
    fake.Pause(2s);
    TVopPOP pop(fake.MakeTransport());
    pop.Host = "10.1.2.3";
    pop.ReplyTimeout = 1s;
    pop.Connect();
    EXPECT_THROW(pop.GetStat(), EVopPOPError);
}

} // namespace
