// Dialogue tests of message retrieval (LIST, TOP, RETR, UIDL and multi-line responses).
#include "mail/VopMsg.h"
#include "pop3/VopPOP3.h"
#include "tests/support/FakeTransport.h"

#include <gtest/gtest.h>

using mail::TStringList;
using pop3::EVopPOPError;
using pop3::TVopPOP;
using testsupport::TFakeTransport;

namespace {

// Checks message retrieval by scripting a server's replies and comparing the parsed result, the
// connection state and the reported errors. A script is queued on a fake transport first, then a
// client built on that transport connects and issues the calls, so queue order must match the
// order in which the client sends commands. Tests that need one connection use the fixture's
// client, whose handlers collect error codes and progress; tests that loop over cases or chunk
// sizes build a new transport and client each round, so no state leaks between rounds. Chunk
// boundaries matter throughout, because some results depend on how a reply is cut.
const std::string kMessage = "From: Jana <jana@example.cz>\r\n"
                             "Subject: Zkouska\r\n"
                             "\r\n"
                             "first line\r\n"
                             ".leading dot\r\n"
                             "..two dots\r\n"
                             "\r\n"
                             "last line\r\n";
// The same message as a line list, without breaks. The dots stay as in kMessage: stuffing is added
// for the wire and removed again by the client, so ".leading dot" must come back with exactly one
// dot.
const TStringList kMessageLines = {"From: Jana <jana@example.cz>",
                                   "Subject: Zkouska",
                                   "",
                                   "first line",
                                   ".leading dot",
                                   "..two dots",
                                   "",
                                   "last line"};

class Pop3Retrieve : public ::testing::Test {
protected:
    // The transport is made from fake, so fake has to be declared before pop: members are
    // initialized in declaration order, whatever the initializer list says. The handlers only
    // record, and the tests compare the whole vectors, which also catches an extra or repeated
    // event.
    Pop3Retrieve() : pop(fake.MakeTransport()) {
        pop.Host = "10.1.2.3";
        pop.OnError = [this](void*, int error, const std::string&) { errors.push_back(error); };
        pop.OnRetrieveProgress = [this](void*, std::uint16_t percent) {
            progress.push_back(percent);
        };
    }

    // Brings the fixture's client past STAT and LAST, so MsgCount is set before headers are
    // loaded. Later replies can be queued after this returns. The ASSERT leaves only this helper,
    // not the calling test.
    void Open(int count = 3) {
        fake.Greeting().Stat(count, 100).Last(0);
        pop.Connect();
        pop.GetStat();
        ASSERT_EQ(pop.MsgCount, count);
    }

    TFakeTransport fake;
    TVopPOP pop;
    std::vector<int> errors;
    std::vector<std::uint16_t> progress;
};

TEST_F(Pop3Retrieve, RetrieveMessageInAnyChunking) {
    // The 150 in the status line is not used as the size; the expected 4096 comes from the LIST
    // reply. Stuff has to supply the terminator too, since none is appended here.
    const std::string response = "+OK 150 octets\r\n" + TFakeTransport::Stuff(kMessage);
    // Zero stands for the whole response in one chunk; the other values are piece lengths. At 1,
    // each CRLF, stuffed dot and the terminator arrive split.
    for (std::size_t piece : {std::size_t(0), std::size_t(16), std::size_t(3), std::size_t(1)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        TFakeTransport local;
        local.Greeting().List(2, 4096).ExpectClient("RETR 2\r\n");
        if (piece == 0)
            local.Server(response);
        else
            local.ServerPieces(response, piece);
        TVopPOP client(local.MakeTransport());
        std::vector<std::string> events;
        client.OnBeforeRetrieve = [&](void*, std::uint16_t n) {
            events.push_back("before " + std::to_string(n));
        };
        client.OnAfterRetrieve = [&](void*) { events.push_back("after"); };
        client.Host = "10.0.0.1";
        client.Connect();
        mail::TVopMsg msg;
        // Without this the raw lines would be gone after parsing and RawMail could not be
        // compared.
        msg.ClearRawMailAfterParse = false;

        ASSERT_TRUE(client.RetrieveMessage(2, msg));

        EXPECT_EQ(msg.RawMail, kMessageLines);
        EXPECT_EQ(msg.Subject, "Zkouska");
        EXPECT_EQ(msg.Size, 4096);
        EXPECT_EQ(events, (std::vector<std::string>{"before 2", "after"}));
        const auto journal = local.Journal();
        // Each receive must directly follow an "events" entry, so the application gets its turn
        // before the client waits for data. The loop starts at 1 because it looks at the entry
        // before.
        for (std::size_t i = 1; i < journal.size(); ++i) {
            if (journal[i] == "recv") {
                EXPECT_EQ(journal[i - 1], "events");
            }
        }
    }
}

TEST_F(Pop3Retrieve, TerminatorSplitAtAnyPointEndsTheTransfer) {
    // Twelve bytes: the status line takes 0 to 4, "ab" and its break 5 to 8, the terminator 9 to
    // 11. With second at 10 the last chunk is "\r\n" after a lone dot; at 11 it is just "\n".
    const std::string response = "+OK\r\nab\r\n.\r\n";
    // Every split of the continuation into two chunks, the terminator's inner boundaries included.
    for (std::size_t cut = 1; cut < response.size() - 5; ++cut) {
        for (std::size_t second = cut + 1; second < response.size(); ++second) {
            SCOPED_TRACE("cuts at " + std::to_string(cut) + " and " + std::to_string(second));
            TFakeTransport local;
            local.Greeting()
                .Server(response.substr(cut, second - cut))
                .Server(response.substr(second));
            TVopPOP client(local.MakeTransport());
            client.Host = "10.0.0.1";
            client.Connect();
            std::int64_t size = 100;
            // The first chunk is passed in by the caller, as if it had been read with the
            // command's reply; only the two remaining pieces come from the transport.
            EXPECT_EQ(client.ReceiveMultiLine(response.substr(0, cut), size), TStringList{"ab"});
        }
    }
}

// Nothing is queued after the greeting, so these calls must finish from the passed chunk alone.
// That is also why one connected client can serve all cases.
TEST_F(Pop3Retrieve, ResponseWholeInItsFirstChunkGivesItsLines) {
    struct Case {
        const char* name;
        std::string first;
        TStringList want;
    } cases[] = {
        {"empty response", "+OK\r\n.\r\n", {}},
        {"one line", "+OK\r\nx\r\n.\r\n", {"x"}},
        {"empty lines kept", "+OK\r\n\r\n\r\n.\r\n", {"", ""}},
    };
    fake.Greeting();
    pop.Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero shows whether size was touched: it is an in-out argument that becomes 1 when a
        // further chunk is read, as the zero LIST size test below shows.
        std::int64_t size = 0;
        EXPECT_EQ(pop.ReceiveMultiLine(c.first, size), c.want);
        EXPECT_EQ(size, 0); // no percent computed, size left alone
    }
}

// Exactly one leading dot is dropped from a line, whether or not a second one follows: "..." gives
// "..", ".x" gives "x". A dot further inside the line stays.
TEST_F(Pop3Retrieve, ByteStuffingIsUndone) {
    struct Case {
        const char* name;
        std::string wire;
        std::string want;
    } cases[] = {
        {"two dots", "..", "."},
        {"two dots and x", "..x", ".x"},
        {"three dots", "...", ".."},
        // A server that forgot to stuff: the dot still goes.
        {"unstuffed dot line", ".x", "x"},
        {"dot inside", "a.b", "a.b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport local;
        // The tested line is sent twice, once in the middle and once just before the terminator,
        // because the last line is next to the end marker and could be handled differently.
        local.Greeting().Server("first\r\n" + c.wire + "\r\n" + c.wire + "\r\n.\r\n");
        TVopPOP client(local.MakeTransport());
        client.Host = "10.0.0.1";
        client.Connect();
        std::int64_t size = 100;
        // The last message line is un-stuffed like every other.
        EXPECT_EQ(client.ReceiveMultiLine("+OK\r\n", size), (TStringList{"first", c.want, c.want}));
    }
}

// CR, LF and CRLF each end a line. After "d\0e" come CR, CRLF, LF and CR: the first ends that line
// and the other three each end an empty one, which gives the three empty strings before "f".
TEST_F(Pop3Retrieve, LineBreaksOfEveryKindSplitLinesAndNulBytesStay) {
    const char raw[] = "a\rb\nc\r\nd\0e\r\r\n\n\rf\r\n.\r\n";
    // The explicit length keeps the NUL inside the text and drops only the one that ends the
    // literal; building from the bare pointer would stop after "d".
    const std::string wire(raw, sizeof raw - 1);
    // With pieces of 1 a CR and its LF arrive in different chunks and must still count as one
    // break, or extra empty lines would appear.
    for (std::size_t piece : {wire.size(), std::size_t(16), std::size_t(2), std::size_t(1)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        TFakeTransport local;
        local.Greeting().ServerPieces(wire, piece);
        TVopPOP client(local.MakeTransport());
        client.Host = "10.0.0.1";
        client.Connect();
        std::int64_t size = 100;
        EXPECT_EQ(client.ReceiveMultiLine("+OK\r\n", size),
                  (TStringList{"a", "b", "c", std::string("d\0e", 3), "", "", "", "f"}));
    }
}

// Compares two paths over the same bytes: ReceiveMultiLine followed by SetRawMail gives the
// expected message, RetrieveMessage the tested one. A change to line splitting in only one of them
// fails here.
TEST_F(Pop3Retrieve, RetrievedMessageHasTheLinesOfTheMultiLineReader) {
    // The retrieval gathers the message in one buffer; its lines and parse must be those of
    // the line list, whatever the breaks, stuffing, NUL bytes and chunking.
    struct Case {
        const char* name;
        std::string body;
    };
    // Bodies with a NUL carry their exact byte length, 37 and 77, terminator included. Editing
    // such a literal means recounting it, otherwise the terminator is cut off or bytes past the
    // literal are read.
    const Case cases[] = {
        {"breaks, stuffing and NUL", std::string("Subject: s\r\n\r\na\rb\nc\r\nd\0e\r\r\n\n\r..x\r\n.\r\n", 37)},
        // a NUL byte in a multipart ends the text it is read from
        {"multipart with NUL", std::string("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\0y\r\n--b\r\n\r\nz\r\n--b--\r\n.\r\n", 77)},
        {"dot line last", "Subject: d\r\n\r\n..\r\n.\r\n"},
        {"empty", ".\r\n"},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {c.body.size(), std::size_t(16), std::size_t(1)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            TFakeTransport listFake;
            listFake.Greeting().ServerPieces(c.body, piece);
            TVopPOP listClient(listFake.MakeTransport());
            listClient.Host = "10.0.0.1";
            listClient.Connect();
            std::int64_t size = 100;
            // The reference lines come from a connection of their own with the same piece length,
            // so both readers see the body cut at the same places.
            const TStringList lines = listClient.ReceiveMultiLine("+OK\r\n", size);
            mail::TVopMsg want;
            want.ClearRawMailAfterParse = false;
            want.SetRawMail(lines);

            TFakeTransport local;
            // The status line is a chunk of its own, which matches the "+OK\r\n" handed to
            // ReceiveMultiLine above; the body then starts at a chunk boundary on both sides.
            local.Greeting().List(1, 100).ExpectClient("RETR 1\r\n").Server("+OK\r\n").ServerPieces(c.body, piece);
            TVopPOP client(local.MakeTransport());
            client.Host = "10.0.0.1";
            client.Connect();
            mail::TVopMsg msg;
            msg.ClearRawMailAfterParse = false;
            ASSERT_TRUE(client.RetrieveMessage(1, msg));
            EXPECT_EQ(msg.RawMail, lines);
            EXPECT_EQ(msg.Text, want.Text);
            EXPECT_EQ(msg.Headers, want.Headers);
        }
    }
}

// The size is the second word after the status, brackets allowed, and 100 when that word is
// missing or no number. The status itself does not matter: "-ERR 2 77" still gives 77, and a
// refused LIST does not stop the TOP that follows.
TEST_F(Pop3Retrieve, SizeComesFromTheSecondNumberOfTheListReply) {
    struct Case {
        const char* name;
        std::string listReply;
        std::int32_t want;
    } cases[] = {
        {"plain", "+OK 2 4096", 4096},
        {"no size", "+OK 2", 100},
        {"size in brackets", "+OK 2 (4096)", 4096},
        {"refused LIST: its second word is no number", "-ERR no such message", 100},
        {"refused LIST with a number", "-ERR 2 77", 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport local;
        local.Greeting()
            .ExpectClient("LIST 2\r\n")
            .Server(c.listReply + "\r\n")
            .Top(2, "Subject: s");
        TVopPOP client(local.MakeTransport());
        client.Host = "10.0.0.1";
        client.Connect();
        mail::TVopMsg msg;
        EXPECT_TRUE(client.RetrieveHeader(2, msg));
        EXPECT_EQ(msg.Size, c.want);
        EXPECT_EQ(msg.Subject, "s");
    }
}

// Both messages are listed with 0 bytes. The first TOP reply is complete in one chunk, so its size
// stays 0; the second needs another chunk, and only then is the size raised to 1, a usable base
// for a percent.
TEST_F(Pop3Retrieve, ZeroListSizeBecomesOneOnlyWhenMoreChunksWereNeeded) {
    fake.Greeting()
        .List(1, 0)
        .ExpectClient("TOP 1 0\r\n")
        .Server("+OK\r\nSubject: a\r\n.\r\n")
        .List(2, 0)
        .ExpectClient("TOP 2 0\r\n")
        .Server("+OK\r\n")
        .Server("Subject: b\r\n.\r\n");
    pop.Connect();
    mail::TVopMsg one, two;
    EXPECT_TRUE(pop.RetrieveHeader(1, one));
    EXPECT_TRUE(pop.RetrieveHeader(2, two));
    EXPECT_EQ(one.Size, 0);
    EXPECT_EQ(two.Size, 1);
}

// A refused RETR ends the session, not just the command: the call returns false and later
// retrievals raise. Callers must connect again before the next message.
TEST_F(Pop3Retrieve, RefusedRetrReportsCode2004AndClosesTheConnection) {
    fake.Greeting().List(1, 10).ExpectClient("RETR 1\r\n").Server("-ERR no such message\r\n");
    pop.Connect();
    mail::TVopMsg msg;
    EXPECT_FALSE(pop.RetrieveMessage(1, msg));
    EXPECT_EQ(errors, std::vector<int>{2004});
    EXPECT_FALSE(pop.Connected);
    // The first failure is a return value, the second an exception, because there is no connection
    // left to send the command on.
    try {
        pop.RetrieveMessage(2, msg);
        FAIL() << "no exception";
    } catch (const EVopPOPError& e) {
        EXPECT_STREQ(e.what(), "Not connected.");
    }
    // GetUIDL differs from RetrieveMessage here: without a connection it does not raise, so an
    // empty id does not prove that the server was asked.
    EXPECT_EQ(pop.GetUIDL(1), ""); // sends nothing, reads an empty reply
}

// A partial message is not parsed: the complete Subject line had arrived, yet Subject stays empty.
// The close is reported like a refusal, with 2004 and a false result.
TEST_F(Pop3Retrieve, ServerClosingInTheMiddleOfATransferFailsTheRetrieval) {
    fake.Greeting()
        .List(1, 10)
        .ExpectClient("RETR 1\r\n")
        .Server("+OK\r\n")
        .Server("Subject: cut\r\n")
        .ServerClose();
    pop.Connect();
    mail::TVopMsg msg;
    EXPECT_FALSE(pop.RetrieveMessage(1, msg));
    EXPECT_EQ(errors, std::vector<int>{2004});
    EXPECT_FALSE(pop.Connected);
    EXPECT_EQ(msg.Subject, "");
}

// The limit covers the whole reply, with status line, breaks and terminator: 5 + 23 = 28 bytes
// pass at a limit of 28 and fail at 27. On failure no partial lines are returned and the
// connection is closed.
TEST_F(Pop3Retrieve, TransferLargerThanTheLimitFails) {
    const std::string continuation = "line one\r\nline two\r\n.\r\n";
    const std::string first = "+OK\r\n";
    struct Case {
        const char* name;
        std::int64_t limit;
        bool ok;
    } cases[] = {
        {"at the limit", std::int64_t(first.size() + continuation.size()), true},
        {"one byte over", std::int64_t(first.size() + continuation.size()) - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport local;
        // Pieces of 8 bring the total to 13, 21 and 28, so the limit is crossed only by the last
        // piece, the one that also holds the terminator.
        local.Greeting().ServerPieces(continuation, 8);
        TVopPOP client(local.MakeTransport());
        std::vector<int> codes;
        client.OnError = [&](void*, int error, const std::string&) { codes.push_back(error); };
        client.Host = "10.0.0.1";
        client.MaxTransferSize = c.limit;
        client.Connect();
        std::int64_t size = 100;
        const TStringList lines = client.ReceiveMultiLine(first, size);
        if (c.ok) {
            EXPECT_EQ(lines, (TStringList{"line one", "line two"}));
            EXPECT_TRUE(codes.empty());
        } else {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(codes, std::vector<int>{2004});
            EXPECT_FALSE(client.Connected);
        }
    }
}

// Without a size from LIST, RETR is bounded by a figure that fits real mail.
TEST_F(Pop3Retrieve, RetrievalWithoutAListedSizeEndsAtItsOwnBound) {
    // The 300-byte line makes the reply span several pieces of 64 bytes, so the bound is checked
    // while the transfer runs.
    const std::string reply = "+OK\r\n" + TFakeTransport::Stuff("Subject: big\r\n\r\n" + std::string(300, 'x') + "\r\n");
    struct Case {
        const char* name;
        std::int64_t bound;
        bool ok;
    } cases[] = {
        {"at the bound", std::int64_t(reply.size()), true},
        {"one byte over", std::int64_t(reply.size()) - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport local;
        // The refused LIST leaves the size unknown without closing the connection, and RETR is
        // still sent. That is the situation in which MaxUnlistedRetrieveSize applies.
        local.Greeting().ExpectClient("LIST 1\r\n").Server("-ERR no such message\r\n").ExpectClient("RETR 1\r\n")
            .ServerPieces(reply, 64);
        TVopPOP client(local.MakeTransport());
        client.Host = "10.0.0.1";
        client.MaxUnlistedRetrieveSize = c.bound;
        client.Connect();
        mail::TVopMsg msg;
        EXPECT_EQ(client.RetrieveMessage(1, msg), c.ok);
        // ReplyTooLarge tells this failure apart from others that also make RetrieveMessage return
        // false.
        EXPECT_EQ(client.ReplyTooLarge(), !c.ok);
        EXPECT_EQ(msg.Subject, c.ok ? "big" : "");
    }
    // Pins the constant at 100 MiB, since the cases above replace the bound with a tiny one.
    EXPECT_EQ(pop3::kMaxUnlistedRetrieveSize, 100 * 1024 * 1024);
}

// An event fires when the percent reaches NextProgress, which then grows by 10 regardless of how
// far the percent jumped. 4 is below 10 and stays silent; 25 passes 10, 27 passes 20, 60 passes
// 30. The closing 100 comes on top of these.
TEST_F(Pop3Retrieve, ProgressFiresAtTheStepsAndOnceMoreAtTheEnd) {
    // LIST says 1000 bytes; the chunks bring the count to 40, 250, 270 and 600.
    const std::string body = std::string(590, 'a') + "\r\n.\r\n";
    fake.Greeting()
        .List(1, 1000)
        .ExpectClient("RETR 1\r\n")
        .Server("+OK\r\n")
        .Server(body.substr(0, 35))
        .Server(body.substr(35, 210))
        .Server(body.substr(245, 20))
        .Server(body.substr(265));
    pop.Connect();
    mail::TVopMsg msg;
    std::vector<std::uint16_t> nextProgress;
    // Replaces the fixture's handler to read NextProgress during the event. It still holds the
    // step just reached, so it is raised after the handler returns.
    pop.OnRetrieveProgress = [&](void*, std::uint16_t percent) {
        progress.push_back(percent);
        nextProgress.push_back(pop.NextProgress);
    };
    EXPECT_TRUE(pop.RetrieveMessage(1, msg));
    EXPECT_EQ(progress, (std::vector<std::uint16_t>{25, 27, 60, 100}));
    EXPECT_EQ(nextProgress, (std::vector<std::uint16_t>{10, 20, 30, 40}));
    // The final event passes 100 to the handler without storing it: Progress keeps the last
    // computed 60, and NextProgress is not raised either.
    EXPECT_EQ(pop.Progress, 60);
    EXPECT_EQ(pop.NextProgress, 40);
}

// Received chunks are checked for "-ERR" at their start even inside a message, where it is plain
// text. That sets Failed for a while, but must neither report an error nor close the connection.
TEST_F(Pop3Retrieve, ErrAtTheStartOfAChunkSetsFailedButTheTransferCompletes) {
    fake.Greeting().Server("-ERR is a line of the message\r\n").Server("end\r\n.\r\n");
    pop.Connect();
    std::int64_t size = 100;
    bool failedSeen = false;
    pop.OnReceiveTextFromSocket = [&](void*, const std::string&) {
        // Collected over all chunks, because the test needs to see the flag once, not in the last
        // chunk.
        failedSeen = failedSeen || pop.Failed;
    };
    EXPECT_EQ(pop.ReceiveMultiLine("+OK\r\n", size),
              (TStringList{"-ERR is a line of the message", "end"}));
    EXPECT_TRUE(failedSeen);
    EXPECT_TRUE(pop.Connected);
    EXPECT_TRUE(errors.empty());
}

// The list is seeded with one entry to show that it is cleared even when there is nothing to load.
// Open has already sent commands, so the sent bytes are compared before and after.
TEST_F(Pop3Retrieve, RetrieveAllHeadersWithAnEmptyMailboxSendsNothing) {
    Open(0);
    mail::TVopMsgList list;
    list.Add(std::make_unique<mail::TVopMsg>());
    const std::string before = fake.ClientBytes();
    EXPECT_EQ(pop.RetrieveAllHeaders(list), 0);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(fake.ClientBytes(), before);
}

// Only 1 and 3 are scripted after the DELE, so asking for 2 would break the dialogue. Skipped
// messages leave no gap: message 3 sits at index 1, and an index must not be taken for a message
// number.
TEST_F(Pop3Retrieve, RetrieveAllHeadersSkipsMessagesDeletedInThisConnection) {
    Open(3);
    fake.Dele(2).Header(1, "Subject: one").Header(3, "Subject: three");
    pop.DeleteMsg(2);
    mail::TVopMsgList list;
    EXPECT_EQ(pop.RetrieveAllHeaders(list), 2);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0).Subject, "one");
    EXPECT_EQ(list.Items(1).Subject, "three");
    EXPECT_EQ(list.Items(1).Size, 1000);
}

// An entry is in the list before its header is known, so the refused message 2 remains as an empty
// one. The refusal closes the connection and only the attempt at message 3 raises; errors
// therefore holds a single 2004.
TEST_F(Pop3Retrieve, RefusedTopInTheMiddleLeavesTheHeadersSoFar) {
    Open(3);
    fake.Header(1, "Subject: one").List(2, 10).ExpectClient("TOP 2 0\r\n").Server("-ERR gone\r\n");
    mail::TVopMsgList list;
    try {
        pop.RetrieveAllHeaders(list);
        FAIL() << "no exception";
    } catch (const EVopPOPError& e) {
        EXPECT_STREQ(e.what(), "Not connected.");
    }
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0).Subject, "one");
    EXPECT_EQ(list.Items(1).Subject, ""); // the refused one, empty
    EXPECT_EQ(errors, std::vector<int>{2004});
}

// The same refusal on the last message raises nothing, because no further command is tried. The
// returned 2 counts entries, not headers that were loaded, so callers must not take it as proof of
// success.
TEST_F(Pop3Retrieve, RefusedTopOfTheLastMessageStillCountsIt) {
    Open(2);
    fake.Header(1, "Subject: one").List(2, 10).ExpectClient("TOP 2 0\r\n").Server("-ERR gone\r\n");
    mail::TVopMsgList list;
    EXPECT_EQ(pop.RetrieveAllHeaders(list), 2);
    EXPECT_EQ(list.Count(), 2);
}

// Unlike a refused TOP, an oversized one is read to its terminator, which leaves the connection
// ready for the next command. Message 1 becomes an empty entry with a 2004, and message 2 loads
// normally.
TEST_F(Pop3Retrieve, HeaderBlockAboveItsBoundIsRefusedAndTheLoadGoesOn) {
    Open(2);
    // Message 1: a header block of bare LF one byte past the bound, read to its end.
    std::string huge = "Subject: huge\r\n";
    // The count is what is missing to reach bound + 1 in total, the subject line included. The
    // very first added LF already makes an empty line, so the bound applies to what is received,
    // not just to the lines before it.
    huge.append(std::size_t(pop3::kMaxHeaderBlockSize) + 1 - huge.size(), '\n');
    fake.List(1, 10).ExpectClient("TOP 1 0\r\n").ServerPieces("+OK\r\n" + huge + "\r\n.\r\n", 64 * 1024);
    fake.Header(2, "Subject: two\r\n\r\n").Quit();
    mail::TVopMsgList list;
    EXPECT_EQ(pop.RetrieveAllHeaders(list), 2);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0).Subject, "");
    EXPECT_TRUE(list.Items(0).Text.empty());
    EXPECT_EQ(list.Items(1).Subject, "two");
    EXPECT_EQ(errors, std::vector<int>{2004});
    // HeadersCut belongs to the total bound of the whole load; one message refused for its own
    // size does not set it.
    EXPECT_FALSE(pop.HeadersCut);
    EXPECT_TRUE(pop.Connected);
    pop.Quit();
}

// Each subject line has 18 characters, 19 with its LF, and the empty line adds 1. Two blocks reach
// 40 exactly, and reaching the bound is enough to stop: message 3 is not requested, as the script
// goes straight to QUIT.
TEST_F(Pop3Retrieve, HeaderLoadStopsAtItsTotalBound) {
    Open(3);
    pop.MaxHeaderTotal = 40; // each block below keeps 20 bytes (its lines, LF after each)
    fake.Header(1, "Subject: first one\r\n\r\n").Header(2, "Subject: other one\r\n\r\n").Quit();
    mail::TVopMsgList list;
    EXPECT_EQ(pop.RetrieveAllHeaders(list), 2);
    // The flag is how a caller tells a shortened load from a mailbox with two messages, since the
    // return value is 2 in both cases.
    EXPECT_TRUE(pop.HeadersCut);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(1).Subject, "other one");
    pop.Quit();
}

// A server may send more than was asked for by TOP n 0. Everything after the first empty line is
// dropped, so neither the 1000 empty lines nor "body" shows up in Text, and the rest is still
// consumed before QUIT.
TEST_F(Pop3Retrieve, WhatFollowsTheHeaderBlockOfATopReplyIsNotKept) {
    Open(1);
    fake.Header(1, "Subject: hi\r\n\r\n" + std::string(1000, '\n') + "body\r\n").Quit();
    mail::TVopMsg msg;
    ASSERT_TRUE(pop.RetrieveHeader(1, msg));
    EXPECT_EQ(msg.Subject, "hi");
    EXPECT_TRUE(msg.Text.empty());
    EXPECT_EQ(msg.Headers, TStringList{"Subject: hi"});
    pop.Quit();
}

// Guards the storage of line lists: 200000 lines may take at most 1,600,000 bytes in each list,
// breaks and bookkeeping included. Capacity is measured, so over-generous growth of a buffer fails
// as well.
TEST_F(Pop3Retrieve, AMessageOfShortLinesCostsAFewBytesPerLine) {
    // A string per line would cost 32 bytes and more for each.
    constexpr std::size_t kLines = 200000;
    constexpr std::size_t kMaxBytesPerLine = 8;
    struct Case {
        const char* name;
        std::string line;  // with its break
        std::size_t textLines;
    } cases[] = {
        {"bare LF", "\n", 0},  // empty lines after the header block are no text
        {"one-byte lines", "x\r\n", kLines + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = "Subject: many\r\n\r\n";
        for (std::size_t i = 0; i < kLines; ++i)
            body += c.line;
        body += "\r\n";  // and an empty line before the terminator
        TFakeTransport local;
        local.Greeting().List(1, (long long)body.size()).ExpectClient("RETR 1\r\n");
        // No line of the body starts with a dot, so it can go out without stuffing and the
        // terminator is simply appended.
        local.Server("+OK\r\n" + body + ".\r\n");
        TVopPOP client(local.MakeTransport());
        client.Host = "10.0.0.1";
        client.Connect();
        mail::TVopMsg msg;
        msg.ClearRawMailAfterParse = false;

        ASSERT_TRUE(client.RetrieveMessage(1, msg));

        EXPECT_EQ(msg.Subject, "many");
        // The three extra lines are the subject, the empty line after it and the one before the
        // terminator. Repeated lines thus occupy indexes 2 to kLines + 1, and the last of them is
        // checked next.
        ASSERT_EQ(msg.RawMail.size(), kLines + 3);
        EXPECT_EQ(msg.RawMail[kLines + 1], c.line.substr(0, c.line.find_first_of("\r\n")));
        ASSERT_EQ(msg.Text.size(), c.textLines);
        EXPECT_LE(msg.RawMail.CapacityBytes(), kMaxBytesPerLine * kLines);
        EXPECT_LE(msg.Text.CapacityBytes(), kMaxBytesPerLine * kLines);
    }
}

// The id is the word after the message number. A bare "+OK" and a refusal both give an empty
// string; only the refusal reports 2006 and closes the connection, so callers must look at
// Connected to tell them apart.
TEST_F(Pop3Retrieve, GetUidl) {
    struct Case {
        const char* name;
        std::string reply;
        std::string want;
        bool closed;
    } cases[] = {
        {"id", "+OK 7 whqtswO00WBw418f9t5JxYwZ", "whqtswO00WBw418f9t5JxYwZ", false},
        {"status alone", "+OK", "", false},
        {"refused", "-ERR no such message", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport local;
        local.Greeting().ExpectClient("UIDL 7\r\n").Server(c.reply + "\r\n");
        TVopPOP client(local.MakeTransport());
        std::vector<int> codes;
        client.OnError = [&](void*, int error, const std::string&) { codes.push_back(error); };
        client.Host = "10.0.0.1";
        client.Connect();
        EXPECT_EQ(client.GetUIDL(7), c.want);
        EXPECT_EQ(client.Connected, !c.closed);
        EXPECT_EQ(codes, c.closed ? std::vector<int>{2006} : std::vector<int>{});
    }
}

// With the option on, the UIDL command follows the header retrieval within the same call, which is
// why its reply is queued after Header.
TEST_F(Pop3Retrieve, UidlsOnRetrieveFillTheMessage) {
    pop.GetUIDLsOnRetrieve = true;
    fake.Greeting().Header(4, "Subject: x").Uidl(4, "abc");
    pop.Connect();
    mail::TVopMsg msg;
    EXPECT_TRUE(pop.RetrieveHeader(4, msg));
    EXPECT_EQ(msg.UIDL, "abc");
}

} // namespace
