/*
 * Checks how attachments get their names and media types, how their bodies are read and saved, and
 * how base64 and uuencoded lines are decoded into them. Decoding is tried both from the lines
 * stored in the item and from lines passed by the caller, and must replace the old body completely
 * or, on an error, leave it as it was. Tests that touch files share a fixture that redirects
 * TMPDIR to a private folder, so leftover temporary files can be detected. The events hook belongs
 * to the whole process, so the fixture also clears it after each test.
 */
#include "mail/VopAttFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

using namespace mail;
namespace fs = std::filesystem;

namespace {

// Zero can stand for "uncut" because it is no usable piece size: the loop in Pieces would never
// advance.
constexpr std::size_t kWhole = 0;
// Size 1 puts each character on its own line, so every base64 group is spread over several lines.
constexpr std::size_t kPieceSizes[] = {kWhole, 16, 1};

// Cuts `text` into lines of `piece` characters (kWhole: one line).
TStringList Pieces(const std::string& text, std::size_t piece) {
    // For an empty text this gives one empty line, while the cutting loop gives no lines at all,
    // so both kinds of empty input get tested.
    if (piece == kWhole)
        return {text};
    TStringList lines;
    for (std::size_t i = 0; i < text.size(); i += piece)
        lines.push_back(text.substr(i, piece));
    return lines;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Points the temporary folder at a fresh empty directory for the test's lifetime.
class AttachedFileDecoding : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "drelvan-attfile.XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and FDir
        // can be set only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        FDir = pattern;
        // The value is copied before setenv, which may invalidate the pointer. An empty optional
        // records that the variable was not set, so TearDown can remove it again.
        const char* old = std::getenv("TMPDIR");
        FOldTmp = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("TMPDIR", FDir.c_str(), 1);
    }
    void TearDown() override {
        if (FOldTmp)
            ::setenv("TMPDIR", FOldTmp->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        fs::remove_all(FDir);
        // Hooks set by the tests may hold references to local variables of a finished test, so
        // none may outlive it.
        SetProcessEventsHook({});
    }
    bool TempFolderEmpty() const { return fs::is_empty(FDir); }

    fs::path FDir;
    std::optional<std::string> FOldTmp;
};

} // namespace

// ---- names and media types -----------------------------------------------------------------

TEST(AttachedFiles, AddFileTakesNameAndMediaType) {
    struct Case {
        const char* name;
        std::string fullName;
        std::string fileName;
        std::string contentType;
    } cases[] = {
        {"no extension", "README", "README", "application/octet-stream"},
        {"upper-case extension", "report.PDF", "report.PDF", "application/pdf"},
        {"lower-case extension", "report.pdf", "report.pdf", "application/pdf"},
        {"windows path", "C:\\Docs\\note.txt", "note.txt", "text/plain"},
        {"dot in a folder only", "C:\\my.docs\\README", "README", "application/octet-stream"},
        {"drive colon", "a:photo.jpeg", "photo.jpeg", "image/jpeg"},
        {"unknown extension", "data.zzqqxx", "data.zzqqxx", "application/octet-stream"},
        {"trailing dot", "name.", "name.", "application/octet-stream"},
        {"empty name", "", "", "application/octet-stream"},
        // Extensions met before in the same collection get their own types again.
        {"extension met before", "other.PDF", "other.PDF", "application/pdf"},
        {"path extension met before", "D:\\x.txt", "x.txt", "text/plain"},
        {"no extension after others", "LICENSE", "LICENSE", "application/octet-stream"},
    };
    // One collection serves all rows on purpose: the last rows repeat extensions seen earlier, so
    // reordering them or using a fresh collection per row would lose that check.
    TAttachedFiles files;
    for (const auto& c : cases) {
        TAttachedFile& item = files.AddFile(c.fullName);
        EXPECT_EQ(item.FullName, c.fullName) << c.name;
        EXPECT_EQ(item.FileName, c.fileName) << c.name;
        EXPECT_EQ(item.ContentType, c.contentType) << c.name;
        EXPECT_TRUE(item.Lines.empty()) << c.name;
        EXPECT_EQ(item.Body().Size(), 0u) << c.name;
    }
}

TEST(AttachedFiles, KeepOrderAndCheckIndexes) {
    TAttachedFiles files;
    files.AddFile("a.txt");
    files.AddFile("b.txt");
    ASSERT_EQ(files.Count(), 2);
    EXPECT_EQ(files.Items(0).FileName, "a.txt");
    EXPECT_EQ(files.Items(1).FileName, "b.txt");
    // With two items the valid indexes are 0 and 1. The index is signed, so a negative one has to
    // be refused as well.
    EXPECT_THROW(files.Items(2), std::out_of_range);
    EXPECT_THROW(files.Items(-1), std::out_of_range);
    files.Clear();
    EXPECT_EQ(files.Count(), 0);
}

// ---- body and saving -----------------------------------------------------------------------

TEST(AttachedFile, BodyIsReadFromTheStartEveryTime) {
    TAttachedFiles files;
    TAttachedFile& item = files.AddFile("a.bin");
    item.Body().Write(std::string("content"));
    // Writing and the first read both leave the stream at its end, so the second round gets its 7
    // bytes only if Body() goes back to the start.
    for (int round = 0; round < 2; ++round) {
        char buffer[16] = {};
        EXPECT_EQ(item.Body().Read(buffer, sizeof buffer), 7u) << "round " << round;
        EXPECT_EQ(std::string(buffer, 7), "content");
    }
}

TEST_F(AttachedFileDecoding, SaveToFileReplacesTheFile) {
    TAttachedFiles files;
    TAttachedFile& item = files.AddFile("a.bin");
    // The explicit length keeps the NUL in the middle. The literal has ten characters, and the
    // eleventh byte is its closing NUL.
    const std::string bytes("bin\0ary\r\n\xFF", 11);
    item.Body().Write(bytes);
    const fs::path path = FDir / "saved.bin";
    {
        std::ofstream(path) << std::string(100, 'x');  // a longer old file
    }
    item.SaveToFile(path.string());
    // A second save must write the full body again, although the first one has already read it to
    // the end.
    item.SaveToFile(path.string());
    EXPECT_EQ(fs::file_size(path), bytes.size());
    EXPECT_EQ(ReadFile(path), bytes);

    TAttachedFile& empty = files.AddFile("empty.bin");
    empty.SaveToFile(path.string());
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(AttachedFileDecoding, SaveToFileReportsFileSystemErrors) {
    TAttachedFiles files;
    TAttachedFile& item = files.AddFile("a.bin");
    item.Body().Write(std::string("x"));
    EXPECT_THROW(item.SaveToFile((FDir / "no-such-folder" / "a.bin").string()), std::runtime_error);
    EXPECT_THROW(item.SaveToFile(FDir.string()), std::runtime_error);  // a folder
}

// ---- decoding ------------------------------------------------------------------------------

TEST_F(AttachedFileDecoding, DecodeBase64InAnyLineSplit) {
    // The text without padding has 18 characters: four full groups give the 12 bytes of "Hello,
    // world", and the remaining two characters are dropped.
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"empty", "", ""},
        {"one group", "QUJD", "ABC"},
        {"padded end", "SGVsbG8sIHdvcmxkIQ==", "Hello, world!"},
        {"incomplete last group dropped", "SGVsbG8sIHdvcmxkIQ", "Hello, world"},
        // Some mailers leave blanks at line ends.
        {"blanks inside", "SGVs bG8s\tIHdv cmxk IQ== ", "Hello, world!"},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : kPieceSizes) {
            TAttachedFiles files;
            TAttachedFile& item = files.AddFile("a.bin");
            item.Lines = Pieces(c.text, piece);
            item.DecodeBase64();
            EXPECT_EQ(item.BodyData(), c.want) << c.name << ", piece " << piece;
            EXPECT_EQ(item.Body().Position(), 0);

            // From the caller's lines, leaving Lines alone.
            TAttachedFile& direct = files.AddFile("b.bin");
            direct.DecodeBase64(Pieces(c.text, piece));
            EXPECT_EQ(direct.BodyData(), c.want) << c.name << ", piece " << piece << ", direct";
            EXPECT_TRUE(direct.Lines.empty());
        }
    }
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(AttachedFileDecoding, DecodeBase64ReplacesTheBody) {
    TAttachedFiles files;
    TAttachedFile& item = files.AddFile("a.bin");
    // Longer than the decoded result, so bytes left over from the old body would show.
    item.Body().Write(std::string("old content"));
    item.Lines = {"QUJD"};
    item.DecodeBase64();
    EXPECT_EQ(item.BodyData(), "ABC");
}

TEST_F(AttachedFileDecoding, DecodeUUReplacesTheBody) {
    // The # stands for 3 bytes (35 - 32). The characters 8, 6, ) and C have the values 24, 22, 9
    // and 35, which pack into 97, 98 and 99, the text abc.
    const TStringList block = {"begin 644 abc.txt", "#86)C", "`", "end"};
    // Rows with nothing to decode still expect an empty body: having no data is a success that
    // clears the old content, not an error that keeps it.
    struct Case {
        const char* name;
        TStringList lines;
        std::string want;
    } cases[] = {
        {"whole block", block, "abc"},
        {"no end line", {"begin 644 abc.txt", "#86)C"}, "abc"},
        {"begin line alone", {"begin 644 abc.txt"}, ""},
        {"no lines", {}, ""},
    };
    for (const auto& c : cases) {
        TAttachedFiles files;
        TAttachedFile& item = files.AddFile("abc.txt");
        item.Body().Write(std::string("old"));
        item.Lines = c.lines;
        item.DecodeUU();
        EXPECT_EQ(item.BodyData(), c.want) << c.name;

        TAttachedFile& direct = files.AddFile("abc.txt");
        direct.DecodeUU(c.lines);
        EXPECT_EQ(direct.BodyData(), c.want) << c.name << ", direct";
    }
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(AttachedFileDecoding, FailedDecodeUUKeepsTheBodyAndLeavesNoFile) {
    TAttachedFiles files;
    TAttachedFile& item = files.AddFile("abc.txt");
    item.Body().Write(std::string("before"));
    // The first data line is valid and the second holds lower-case letters, which lie outside the
    // alphabet. The failure therefore comes after some bytes were decoded, and these must not
    // reach the body.
    item.Lines = {"begin 644 abc.txt", "#86)C", "#abc", "end"};
    try {
        item.DecodeUU();
        FAIL() << "expected an error";
    } catch (const EUUDecodeError& e) {
        EXPECT_STREQ(e.what(), "Oops...");
    }
    EXPECT_EQ(item.BodyData(), "before");
    EXPECT_TRUE(TempFolderEmpty());
}

// ---- event processing during long decodings --------------------------------------------------

TEST_F(AttachedFileDecoding, ProcessEventsHookIsThrottled) {
    int calls = 0;
    SetProcessEventsHook([&] { ++calls; });
    TAttachedFiles files;
    TAttachedFile& item = files.AddFile("a.bin");

    // The counter is not reset afterwards, so this decoding has to add nothing to it.
    item.Lines.assign(31, "QUJD");  // too short to stop for events
    item.DecodeBase64();
    EXPECT_EQ(calls, 0);

    const std::size_t lines = 64 * 1024;
    item.Lines.assign(lines, "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx");
    item.DecodeBase64();
    EXPECT_GE(calls, 1);  // the first chance comes after a few lines
    // Allows at most one call per 32 lines, here 65536 / 32 = 2048.
    EXPECT_LE(std::size_t(calls), lines / 32);
    // Each line has 72 characters, which is 18 groups or 54 bytes.
    EXPECT_EQ(item.BodyData().size(), lines * 54);
}

TEST_F(AttachedFileDecoding, ErrorFromTheHookLeavesTheBody) {
    SetProcessEventsHook([] { throw std::runtime_error("closing"); });
    TAttachedFiles files;
    TAttachedFile& item = files.AddFile("a.bin");
    item.Body().Write(std::string("before"));
    // Enough lines for the hook to be reached; the 31 lines of the previous test would finish
    // without calling it.
    item.Lines.assign(1000, "QUJD");
    EXPECT_THROW(item.DecodeBase64(), std::runtime_error);
    // The exception passes through the decoder to the caller, so the body may be replaced only
    // once all lines are decoded.
    EXPECT_EQ(item.BodyData(), "before");
    EXPECT_TRUE(TempFolderEmpty());
}
