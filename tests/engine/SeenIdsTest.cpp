/*
 * Exercises the memory of message ids that is kept per mailbox and decides which listed messages
 * are new. Remember() stores the ids of a mailbox under its key, Compare() sets a fresh listing
 * against them, and Save() and Load() carry the whole memory through a file. The tests run from
 * comparisons in memory to the file's exact bytes and access rights, then to damaged and oversized
 * files. The last one kills a writing process to show that a reader finds either the old memory or
 * a complete new one.
 */
#include "engine/SeenIds.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace engine;

namespace {

// Both ends are included: Ids(1, 3) gives id1, id2 and id3. A range with from above to is empty.
std::vector<std::string> Ids(int from, int to, const std::string& prefix = "id") {
    std::vector<std::string> ids;
    for (int i = from; i <= to; ++i) ids.push_back(prefix + std::to_string(i));
    return ids;
}

} // namespace

TEST(SeenIds, WhatIsNewAgainstTheMemory) {
    struct Case {
        const char* name;
        std::vector<std::string> remembered; // empty: nothing remembered
        std::vector<std::string> listed;
        bool firstSight;
        std::vector<std::string> fresh;
    };
    // The rows mark out when a changed listing is a new baseline instead of news. Two ids both
    // replaced are still arrivals; six all replaced, or ten with only one kept, are a first sight
    // with nothing reported. Eight new ids beside six kept ones are news.
    const Case cases[] = {
        {"nothing remembered: first sight", {}, Ids(1, 3), true, {}},
        {"the same ids: nothing new", Ids(1, 3), Ids(1, 3), false, {}},
        {"one arrival", Ids(1, 3), Ids(1, 4), false, {"id4"}},
        {"a deletion elsewhere is no news", Ids(1, 3), {"id1", "id3"}, false, {}},
        {"an arrival with a deletion is news of one", Ids(1, 3), {"id2", "id3", "id9"}, false, {"id9"}},
        {"a small mailbox whose every id changed: real arrivals", {"a", "b"}, {"c", "d"}, false, {"c", "d"}},
        {"every id of a mailbox changed: a new baseline", Ids(1, 6), Ids(1, 7, "moved"), true, {}},
        {"one kept in ten is still a new baseline", Ids(1, 10), [] {
             auto ids = Ids(1, 9, "moved");
             ids.push_back("id1");
             return ids;
         }(), true, {}},
        {"many arrivals beside most of the old ones are news", Ids(1, 6), [] {
             auto ids = Ids(1, 6);
             for (const auto& id : Ids(1, 8, "fresh")) ids.push_back(id);
             return ids;
         }(), false, Ids(1, 8, "fresh")},
        // A server that names an id twice is told once.
        {"an id listed twice counts once", Ids(1, 2), {"id1", "id2", "x", "x"}, false, {"x"}},
        {"an emptied mailbox", Ids(1, 3), {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSeenIds seen;
        // With nothing to remember the call is left out, so Compare() meets an unknown mailbox,
        // not a known one that is empty.
        if (!c.remembered.empty()) seen.Remember("box", c.remembered);
        const TIdComparison found = seen.Compare("box", c.listed);
        EXPECT_EQ(found.FirstSight, c.firstSight);
        // Compared as vectors, so the new ids must also come in the order of the listing.
        EXPECT_EQ(found.New, c.fresh);
    }
}

TEST(SeenIds, RememberKeepsOnlyWhatTheServerStillHolds) {
    TSeenIds seen;
    seen.Remember("box", Ids(1, 3));
    // The second call replaces the first list instead of adding to it: id1 and id2 are dropped,
    // and the count is 2, not 4.
    seen.Remember("box", {"id3", "id4"});
    EXPECT_EQ(seen.Count(), 2u);
    EXPECT_TRUE(seen.Compare("box", {"id4", "id3"}).New.empty());
    EXPECT_EQ(seen.Compare("box", {"id1"}).New, std::vector<std::string>{"id1"}) << "gone means forgotten";
    seen.Remember("other", {"x"});
    // Mailboxes that are not named here are forgotten together with their ids.
    seen.KeepOnly({"other"});
    EXPECT_FALSE(seen.Knows("box"));
    EXPECT_TRUE(seen.Knows("other"));
}

TEST(SeenIds, TheFileKeepsEveryByteAndIsTheUsersAlone) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("drelvan.seen").toStdString();
    TSeenIds seen;
    const std::string oddKey = std::string("pop.cz\n110\nj\xE1na %x", 16);
    // A blank and a percent sign have a meaning in the file's own syntax, and the last id is a
    // control byte followed by 0xFF. All of them have to come back unchanged.
    const std::vector<std::string> oddIds = {"plain", "with space", "100%", std::string("\x01\xFF", 2)};
    seen.Remember(oddKey, oddIds);
    seen.Remember("second\n995\nbob", Ids(1, 1000));
    ASSERT_TRUE(seen.Save(path));
    EXPECT_FALSE(seen.Changed());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits; what remains is read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TSeenIds read;
    ASSERT_TRUE(read.Load(path));
    EXPECT_EQ(read.Count(), 1004u);
    EXPECT_TRUE(read.Compare(oddKey, oddIds).New.empty());
    // Checked as well because New is also empty for an unknown mailbox, so the line above would
    // pass if the key had been lost.
    EXPECT_FALSE(read.Compare(oddKey, oddIds).FirstSight);
    EXPECT_TRUE(read.Compare("second\n995\nbob", Ids(1, 1000)).New.empty());
}

TEST(SeenIds, ADamagedFileIsAnEmptyMemory) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("drelvan.seen").toStdString();
    struct Case {
        const char* name;
        QByteArray content;
    };
    // Several rows begin with valid lines and go wrong later. One bad line rejects the whole file;
    // the good part before it is not kept.
    const Case cases[] = {
        {"another format", "something else\nmailbox a\nid\n"},
        {"cut in the middle of a line", "drelvan-seen-ids 1\nmailbox a\nid1\nid"},
        {"an id before any mailbox", "drelvan-seen-ids 1\nid1\n"},
        {"a bad escape", "drelvan-seen-ids 1\nmailbox a\nid%G1\n"},
        {"a raw blank in an id", "drelvan-seen-ids 1\nmailbox a\nid 1\n"},
        {"a mailbox named twice", "drelvan-seen-ids 1\nmailbox a\nid1\nmailbox a\nid2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(QString::fromStdString(path));
        // All rows write to the same path, so the content of the row before has to be cut off.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        file.close();
        TSeenIds seen;
        // A failed Load() must also clear what was in memory, which the count of 0 below shows.
        seen.Remember("left over", {"x"});
        EXPECT_FALSE(seen.Load(path));
        EXPECT_EQ(seen.Count(), 0u);
        EXPECT_TRUE(seen.Compare("a", {"id1"}).FirstSight) << "every mailbox is taken in silently";
    }
    TSeenIds none;
    // A missing file is not a failure: Load() succeeds and the memory is empty.
    EXPECT_TRUE(none.Load(dir.filePath("missing.seen").toStdString()));
    EXPECT_EQ(none.Count(), 0u);
}

TEST(SeenIds, AFileLargerThanItsBoundIsNotRead) {
    QTemporaryDir dir;
    const QString path = dir.filePath("drelvan.seen");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte over the bound, the smallest size that must be refused.
    ASSERT_TRUE(file.resize(qint64(MaxSeenIdsFileSize) + 1));
    file.close();
    TSeenIds seen;
    EXPECT_FALSE(seen.Load(path.toStdString()));
    EXPECT_EQ(seen.Count(), 0u);
}

TEST(SeenIds, TheMemoryOfAMailboxIsBounded) {
    TSeenIds seen;
    // Ten ids more than the bound are given and the count stops exactly at it.
    seen.Remember("box", Ids(1, int(MaxSeenIdsPerMailbox) + 10));
    EXPECT_EQ(seen.Count(), MaxSeenIdsPerMailbox);
}

TEST(SeenIds, AWriteKilledMidwayLeavesTheOldMemoryReadable) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("drelvan.seen").toStdString();
    TSeenIds old;
    old.Remember("box", Ids(1, 5));
    ASSERT_TRUE(old.Save(path));

    // A child writes a large memory over and over, telling before each write; it is killed
    // as soon as its first write has begun.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(pipeEnds[0]);
        TSeenIds big;
        for (int box = 0; box < 8; ++box)
            big.Remember("box" + std::to_string(box), Ids(1, 60000, "a-rather-long-unique-id-"));
        // A mailbox the old memory lacks, so the reader can tell which of the two files it got.
        big.Remember("tick", {"1"});
        for (;;) {
            // Leaves with _exit so that the child does not run the test program's own exit work.
            if (::write(pipeEnds[1], "w", 1) != 1) ::_exit(3);
            big.Save(path);
        }
    }
    ::close(pipeEnds[1]);
    char mark = 0;
    // Blocks until the first mark arrives. If the child died before it, the read ends with 0,
    // because the parent has already closed its own writing end.
    const bool writeBegun = ::read(pipeEnds[0], &mark, 1) == 1;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeEnds[0]);
    // Asserted only after the child was killed and reaped and the pipe closed, so a failure here
    // leaves no process behind.
    ASSERT_TRUE(writeBegun);
    ASSERT_TRUE(WIFSIGNALED(status));

    TSeenIds read;
    ASSERT_TRUE(read.Load(path)) << "the file is whole: the old memory or a complete new one";
    // The kill may land before or after a save was completed, so both results are right. A new
    // file must then hold all 8 * 60000 + 1 = 480,001 ids.
    if (read.Knows("tick")) {
        EXPECT_EQ(read.Count(), 8u * 60000u + 1u);
    } else {
        EXPECT_EQ(read.Count(), 5u);
        EXPECT_TRUE(read.Compare("box", Ids(1, 5)).New.empty());
    }
}
