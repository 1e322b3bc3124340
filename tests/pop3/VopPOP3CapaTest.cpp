// Dialogue tests of CAPA: optional for the server, so a refusal keeps the connection.
#include "pop3/VopPOP3.h"
#include "tests/support/FakeTransport.h"

#include <gtest/gtest.h>

using pop3::TVopPOP;
using testsupport::TFakeTransport;

namespace {

// Plays scripted POP3 conversations through a fake transport and checks what the client keeps of
// the CAPA reply. Each script is complete before MakeTransport hands it to the client, and its
// order is the order in which the client must send its commands.
TEST(Pop3Capa, ListsCapabilitiesInAnyChunking) {
    const std::string response = "+OK Capability list follows\r\n"
                                 "TOP\r\nUIDL\r\nSASL PLAIN\r\nstls\r\nPipelining\r\n.\r\n";
    // Whole, in sevens and byte by byte: the small pieces split words, line ends and the closing
    // dot line.
    for (std::size_t piece : {response.size(), std::size_t(7), std::size_t(1)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        TFakeTransport fake;
        fake.Greeting().ExpectClient("CAPA\r\n").ServerPieces(response, piece).Quit();
        TVopPOP pop(fake.MakeTransport());
        pop.Host = "10.0.0.1";
        pop.Connect();

        ASSERT_TRUE(pop.Capa());

        EXPECT_EQ(pop.Capabilities,
                  (std::vector<std::string>{"TOP", "UIDL", "SASL PLAIN", "stls", "Pipelining"}));
        // The server wrote "stls", so the lookup must ignore case. "SASL" matches the first word
        // of "SASL PLAIN".
        EXPECT_TRUE(pop.HasCapability("STLS"));
        EXPECT_TRUE(pop.HasCapability("pipelining"));
        EXPECT_TRUE(pop.HasCapability("SASL"));
        EXPECT_FALSE(pop.HasCapability("PLAIN")) << "an argument is no capability";
        EXPECT_FALSE(pop.Failed);
        pop.Quit();
    }
}

// Capa returns false in both cases, so Failed is what tells a refusal from a lost connection.
TEST(Pop3Capa, RefusalKeepsTheConnectionAndAClosedOneFails) {
    {
        TFakeTransport fake;
        // GetStat sends STAT and then LAST, so the script answers both.
        fake.Greeting().ExpectClient("CAPA\r\n").Server("-ERR unknown command\r\n")
            .ExpectClient("STAT\r\n").Server("+OK 0 0\r\n").ExpectClient("LAST\r\n")
            .Server("+OK 0\r\n").Quit();
        TVopPOP pop(fake.MakeTransport());
        pop.Host = "10.0.0.1";
        pop.Connect();
        EXPECT_FALSE(pop.Capa());
        EXPECT_FALSE(pop.Failed);
        EXPECT_TRUE(pop.Connected);
        EXPECT_TRUE(pop.Capabilities.empty());
        pop.GetStat();
        EXPECT_FALSE(pop.Failed);
        pop.Quit();
    }
    {
        TFakeTransport fake;
        fake.Greeting().ExpectClient("CAPA\r\n").ServerClose();
        TVopPOP pop(fake.MakeTransport());
        pop.Host = "10.0.0.1";
        pop.Connect();
        EXPECT_FALSE(pop.Capa());
        EXPECT_TRUE(pop.Failed);
    }
}

} // namespace
