#include "engine/Accounts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace engine;

namespace {

constexpr std::size_t RecordSize = 21256;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Little-endian bytes of a value, written at an offset counted by hand.
template <typename T>
void Put(std::string& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

void PutText(std::string& bytes, std::size_t offset, std::string_view text) {
    std::memcpy(bytes.data() + offset, text.data(), text.size());
}

template <typename T>
T Get(const std::string& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::string TextAt(const std::string& bytes, std::size_t offset, std::size_t size) {
    std::string s = bytes.substr(offset, size);
    return s.substr(0, s.find('\0'));
}

TAccount MakeAccount(std::string_view server, std::string_view user, std::string_view password) {
    TAccount a{};
    EXPECT_TRUE(SetFieldText(a.Server, server));
    EXPECT_TRUE(SetFieldText(a.UserName, user));
    EXPECT_TRUE(SetFieldText(a.Password, password));
    a.Interval = 5;
    a.Active = 1;
    a.Port = 110;
    return a;
}

// Names of the files in a folder, to see that no temporary file is left behind.
QStringList FilesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

class AccountsFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    std::string Path(const char* name = "drelvan.dlv") const {
        return Dir.filePath(name).toStdString();
    }
    QTemporaryDir Dir;
};

} // namespace

// ---- record layout, checked from bytes placed by hand ---------------------------------

TEST_F(AccountsFileTest, ReadsHandMadeRecordFieldByField) {
    std::string bytes(RecordSize, '\0');
    PutText(bytes, 1, "pop.example.cz");
    PutText(bytes, 257, "jan.novak");
    PutText(bytes, 513, EncodePassword("tajne"));
    PutText(bytes, 769, "Spojeni odmitnuto");
    Put<std::uint16_t>(bytes, 1026, 15);
    Put<std::uint16_t>(bytes, 1028, 7); // a stored count does not survive loading
    Put<std::uint16_t>(bytes, 1030, 2);
    bytes[1032] = 2; // any non-zero byte is true
    bytes[1033] = 1;
    bytes[1034] = 1;
    PutText(bytes, 1035, "spam");
    bytes[1035 + 100] = 1;
    PutText(bytes, 1035 + 101, "reklama");
    PutText(bytes, 11135, std::string(100, 'x')); // exactly 100 bytes, no terminator
    bytes[11135 + 100] = 0;
    Put<double>(bytes, 21240, 45292.75);
    Put<std::uint16_t>(bytes, 21248, 995);
    bytes[21250] = 2;
    WriteFile(Path(), bytes);

    TAccounts accounts;
    LoadAccounts(Path(), accounts);
    ASSERT_EQ(accounts.size(), 1u);
    const TAccount& a = accounts[0];
    EXPECT_EQ(FieldText(a.Server), "pop.example.cz");
    EXPECT_EQ(FieldText(a.UserName), "jan.novak");
    EXPECT_EQ(FieldText(a.Password), "tajne");
    EXPECT_EQ(FieldText(a.ErrorText), "Spojeni odmitnuto");
    EXPECT_EQ(a.Interval, 15);
    EXPECT_EQ(a.MsgCount, 0);
    EXPECT_EQ(a.BlockedCount, 2);
    EXPECT_TRUE(a.Active);
    EXPECT_TRUE(a.Error);
    EXPECT_TRUE(a.Checked);
    EXPECT_EQ(WordCount(a.BlockedSenders), 2u);
    EXPECT_EQ(FieldText(a.BlockedSenders[0].Text), "spam");
    EXPECT_TRUE(a.BlockedSenders[0].Enabled);
    EXPECT_EQ(FieldText(a.BlockedSenders[1].Text), "reklama");
    EXPECT_FALSE(a.BlockedSenders[1].Enabled);
    EXPECT_EQ(WordCount(a.BlockedSubjects), 1u);
    EXPECT_EQ(FieldText(a.BlockedSubjects[0].Text), std::string(100, 'x'));
    EXPECT_DOUBLE_EQ(a.LastCheck, 45292.75);
    EXPECT_EQ(a.Port, 995);
    EXPECT_EQ(a.Status, asError);
}

TEST_F(AccountsFileTest, WritesFieldsAtTheirOffsets) {
    TAccount a = MakeAccount("mail.seznam.cz", "petr", "heslo1");
    SetFieldText(a.ErrorText, "chyba");
    a.Interval = 0x0102;
    a.MsgCount = 0x0304;
    a.BlockedCount = 0x0506;
    a.Error = 1;
    a.Checked = 1;
    SetWordText(a.BlockedSenders[0], "viagra");
    a.BlockedSenders[0].Enabled = 1;
    SetWordText(a.BlockedSubjects[0], "sleva");
    a.LastCheck = 40000.5;
    a.Port = 0x1234;
    a.Status = asNewMail;
    SaveAccounts(Path(), {a});

    const std::string bytes = ReadFile(Path());
    ASSERT_EQ(bytes.size(), RecordSize);
    EXPECT_EQ(TextAt(bytes, 1, 256), "mail.seznam.cz");
    EXPECT_EQ(TextAt(bytes, 257, 256), "petr");
    EXPECT_EQ(TextAt(bytes, 513, 256), EncodePassword("heslo1"));
    EXPECT_EQ(TextAt(bytes, 769, 256), "chyba");
    EXPECT_EQ(bytes.substr(1026, 6), std::string("\x02\x01\x04\x03\x06\x05", 6));
    EXPECT_EQ(bytes.substr(1032, 3), std::string("\x01\x01\x01", 3));
    EXPECT_EQ(TextAt(bytes, 1035, 100), "viagra");
    EXPECT_EQ(bytes[1135], 1);
    EXPECT_EQ(TextAt(bytes, 11135, 100), "sleva");
    EXPECT_EQ(Get<double>(bytes, 21240), 40000.5);
    EXPECT_EQ(bytes.substr(21248, 3), std::string("\x34\x12\x01", 3));
    // The password is stored encoded, and the plain one is still in memory.
    EXPECT_EQ(bytes.find("heslo1"), std::string::npos);
}

// ---- save / load round trips ------------------------------------------------------------

TEST_F(AccountsFileTest, TwoAccountsRoundTrip) {
    TAccount first = MakeAccount("pop.first.cz", "prvni", "p\xE1ssw\xF8rd"); // windows-1250 accents
    first.MsgCount = 9;
    first.Port = 0; // stored as 0, read back as 110
    TAccount second = MakeAccount("10.0.0.1", "druhy", "");
    second.Port = 2110;
    second.Status = asNewMail;
    second.LastCheck = 45000.25;
    SaveAccounts(Path(), {first, second});

    EXPECT_EQ(ReadFile(Path()).size(), 2 * RecordSize);
    struct stat info {};
    ASSERT_EQ(::stat(Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    TAccounts loaded;
    LoadAccounts(Path(), loaded);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(FieldText(loaded[0].Password), "p\xE1ssw\xF8rd");
    EXPECT_EQ(loaded[0].MsgCount, 0);
    EXPECT_EQ(loaded[0].Port, 110);
    EXPECT_EQ(FieldText(loaded[1].Server), "10.0.0.1");
    EXPECT_EQ(FieldText(loaded[1].Password), "");
    EXPECT_EQ(loaded[1].Port, 2110);
    EXPECT_EQ(loaded[1].Status, asNewMail);
    EXPECT_EQ(loaded[1].LastCheck, 45000.25);
    EXPECT_TRUE(FilesIn(Dir.path()) == QStringList{"drelvan.dlv"});
}

TEST_F(AccountsFileTest, RecordBytesSurviveRoundTripExceptCountAndPort) {
    TAccount a = MakeAccount("s", "u", "p");
    // Fill every byte a program could leave in a record, the alignment bytes included.
    auto* raw = reinterpret_cast<unsigned char*>(&a);
    for (std::size_t i = 0; i < sizeof a; ++i)
        raw[i] = static_cast<unsigned char>('A' + i % 26);
    SetFieldText(a.Password, "password with spaces \xE8\x9A");
    SetWordText(a.BlockedSenders[5], std::string(100, 'w'));
    SaveAccounts(Path(), {a});
    TAccounts loaded;
    LoadAccounts(Path(), loaded);
    ASSERT_EQ(loaded.size(), 1u);
    TAccount expected = a;
    expected.MsgCount = 0;
    EXPECT_EQ(std::memcmp(&loaded[0], &expected, sizeof expected), 0);
    EXPECT_EQ(FieldText(loaded[0].BlockedSenders[5].Text), std::string(100, 'w'));
}

TEST_F(AccountsFileTest, MissingFileLeavesAccountsAsTheyWere) {
    TAccounts accounts{MakeAccount("a", "b", "c")};
    LoadAccounts(Path("none.dlv"), accounts);
    LoadOldAccounts(Path("none.dlv"), accounts);
    LoadAccountsAtStartup(Path("none.dlv"), accounts);
    EXPECT_EQ(accounts.size(), 1u);
    EXPECT_TRUE(FilesIn(Dir.path()).isEmpty());
}

TEST_F(AccountsFileTest, FileLengthsDecideTheLayout) {
    std::string oldRecord(OldAccountSize, '\0');
    PutText(oldRecord, 1, "old.server.cz");
    PutText(oldRecord, 513, EncodePassword("star\xE9"));
    Put<std::uint16_t>(oldRecord, 1026, 10);
    oldRecord[1032] = 1;
    PutText(oldRecord, 1035, "blok");
    std::string oldWithSubject = oldRecord;
    PutText(oldWithSubject, 11135, "predmet"); // the 9 trailing bytes become a subject word

    struct Case {
        const char* name;
        std::string bytes;
        std::size_t current;  // accounts from LoadAccounts
        std::size_t startup;  // accounts after the start-up order
    };
    const Case cases[] = {
        {"empty file", "", 0, 0},
        {"one byte short of a record", std::string(RecordSize - 1, '\0'), 0, 1},
        {"one earlier-layout record", oldRecord, 1, 1},
        {"two earlier-layout records", oldRecord + oldWithSubject, 2, 2},
        {"current record with a trailing partial record", std::string(RecordSize + 100, '\0'), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path(), c.bytes);
        TAccounts current{MakeAccount("keep", "me", "")};
        LoadAccounts(Path(), current);
        EXPECT_EQ(current.size(), c.current);
        TAccounts startup;
        LoadAccountsAtStartup(Path(), startup);
        ASSERT_EQ(startup.size(), c.startup);
        for (const TAccount& a : startup) {
            EXPECT_EQ(a.Port, 110);
            EXPECT_EQ(a.MsgCount, 0);
            EXPECT_EQ(a.Status, asNone);
        }
    }

    WriteFile(Path(), oldRecord + oldWithSubject);
    TAccounts old;
    LoadAccounts(Path(), old);
    ASSERT_EQ(old.size(), 2u);
    EXPECT_EQ(FieldText(old[0].Server), "old.server.cz");
    EXPECT_EQ(FieldText(old[0].Password), "star\xE9");
    EXPECT_EQ(old[0].Interval, 10);
    EXPECT_EQ(FieldText(old[0].BlockedSenders[0].Text), "blok");
    EXPECT_EQ(WordCount(old[0].BlockedSubjects), 0u);
    EXPECT_EQ(FieldText(old[1].BlockedSubjects[0].Text), "predmet");
    EXPECT_EQ(old[1].LastCheck, 0.0);
}

TEST_F(AccountsFileTest, UnreadableFileRaisesErrorWithSystemCode) {
    ASSERT_TRUE(QDir(Dir.path()).mkdir("folder.dlv"));
    TAccounts accounts;
    try {
        LoadAccounts(Path("folder.dlv"), accounts);
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.code().value(), EISDIR);
        EXPECT_NE(std::string(e.what()).find("folder.dlv"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(std::to_string(EISDIR)), std::string::npos);
    }
}

// ---- failed saves leave the old file whole ---------------------------------------------

TEST_F(AccountsFileTest, TooLongPasswordIsRefusedAndNothingIsWritten) {
    SaveAccounts(Path(), {MakeAccount("a", "b", "old")});
    const std::string before = ReadFile(Path());

    TAccount ok = MakeAccount("s", "u", std::string(190, 'p'));
    SaveAccounts(Path("limit.dlv"), {ok});
    EXPECT_EQ(TextAt(ReadFile(Path("limit.dlv")), 513, 256).size(), 255u);

    TAccount tooLong = MakeAccount("s", "u", std::string(191, 'p'));
    EXPECT_THROW(SaveAccounts(Path(), {ok, tooLong}), EAccountError);
    EXPECT_EQ(ReadFile(Path()), before);
    EXPECT_EQ(FieldText(tooLong.Password), std::string(191, 'p'));
    EXPECT_EQ(FilesIn(Dir.path()).size(), 2);
}

TEST_F(AccountsFileTest, WriteFailureKeepsOldFile) {
    SaveAccounts(Path(), {MakeAccount("a", "b", "old")});
    const std::string before = ReadFile(Path());

    // Root ignores permissions, so make the write itself fail: a file-size limit.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = RecordSize + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    TAccount first = MakeAccount("x", "y", "new");
    bool thrown = false;
    int code = 0;
    try {
        SaveAccounts(Path(), {first, first});
    } catch (const EInOutError& e) {
        thrown = true;
        code = e.code().value();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(thrown);
    EXPECT_EQ(code, EFBIG);
    EXPECT_EQ(ReadFile(Path()), before);
    EXPECT_EQ(FieldText(first.Password), "new");
    EXPECT_TRUE(FilesIn(Dir.path()) == QStringList{"drelvan.dlv"});
}

TEST_F(AccountsFileTest, RenameFailureLeavesNoTemporaryFile) {
    // A non-empty folder in the way of the accounts file: the rename fails.
    ASSERT_TRUE(QDir(Dir.path()).mkpath("taken.dlv/inside"));
    try {
        SaveAccounts(Path("taken.dlv"), {MakeAccount("a", "b", "c")});
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_NE(e.code().value(), 0);
        EXPECT_NE(std::string(e.what()).find("rename"), std::string::npos);
    }
    EXPECT_TRUE(FilesIn(Dir.path()).isEmpty());
}

TEST_F(AccountsFileTest, MissingFolderIsReportedNotCreated) {
    EXPECT_THROW(SaveAccounts(Path("no/such/drelvan.dlv"), {}), EInOutError);
}

// ---- passwords -------------------------------------------------------------------------

TEST(PasswordEncoding, EncodedLengths) {
    struct Case {
        std::size_t plain;
        std::size_t coded;
    };
    const Case cases[] = {{0, 1}, {1, 3}, {2, 4}, {3, 5}, {4, 7}, {5, 8}, {6, 9}, {190, 255}};
    for (const Case& c : cases) {
        const std::string coded = EncodePassword(std::string(c.plain, '\xE9'));
        EXPECT_EQ(coded.size(), c.coded) << c.plain;
        EXPECT_EQ(coded.back(), '.');
        EXPECT_EQ(coded.find('.'), coded.size() - 1);
    }
    EXPECT_EQ(EncodePassword(""), ".");
}

TEST(PasswordEncoding, EveryByteValueRoundTrips) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    for (std::size_t len = 0; len <= all.size(); ++len) {
        // Every length shifts the bytes to another position within their group of three.
        const std::string plain = all.substr(all.size() - len);
        ASSERT_EQ(DecodePassword(EncodePassword(plain)), plain) << len;
    }
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(DecodePassword(EncodePassword(withZero)), withZero);
}

TEST(PasswordEncoding, AlphabetAndIndexAreInverse) {
    for (std::size_t v = 0; v < 64; ++v) {
        const char ch = PasswordAlphabet[v];
        EXPECT_NE(ch, '.');
        EXPECT_GT(ch, ' ');
        EXPECT_LT(ch, 127);
        EXPECT_EQ(PasswordIndex[static_cast<unsigned char>(ch)], v);
    }
}

TEST(PasswordEncoding, DecodingStopsAtFirstDotAndToleratesStrangeText) {
    EXPECT_EQ(DecodePassword(EncodePassword("abc") + "QUFB."), "abc");
    EXPECT_EQ(DecodePassword(EncodePassword("abcd").substr(0, 5)), "abc"); // cut after a group
    EXPECT_EQ(DecodePassword("A"), "");                                    // lone first symbol
    EXPECT_EQ(DecodePassword("A!!"), std::string(2, '\0')); // outside the alphabet counts as 0
}

// ---- field helpers and the account list ------------------------------------------------

TEST(AccountFields, TextLimits) {
    TAccount a{};
    EXPECT_TRUE(SetFieldText(a.Server, std::string(255, 's')));
    EXPECT_FALSE(SetFieldText(a.Server, std::string(256, 's')));
    EXPECT_EQ(FieldText(a.Server), std::string(255, 's'));
    EXPECT_FALSE(SetFieldText(a.UserName, std::string("a\0b", 3)));
    TBlockedWord w{};
    EXPECT_TRUE(SetWordText(w, std::string(100, 'w')));
    EXPECT_EQ(FieldText(w.Text), std::string(100, 'w'));
    EXPECT_FALSE(SetWordText(w, std::string(101, 'w')));
    EXPECT_TRUE(SetWordText(w, "short"));
    EXPECT_EQ(FieldText(w.Text), "short");
}

TEST(AccountFields, WordListEndsAtFirstEmptyEntry) {
    TAccount a{};
    SetWordText(a.BlockedSenders[0], "one");
    SetWordText(a.BlockedSenders[2], "after the gap");
    EXPECT_EQ(WordCount(a.BlockedSenders), 1u);
    for (auto& w : a.BlockedSubjects)
        SetWordText(w, "x");
    EXPECT_EQ(WordCount(a.BlockedSubjects), 100u);
}

TEST(AccountList, DeleteMovesLaterAccountsUp) {
    TAccounts accounts{MakeAccount("one", "", ""), MakeAccount("two", "", ""),
                       MakeAccount("three", "", "")};
    DeleteAccount(accounts, 0);
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(FieldText(accounts[0].Server), "two");
    EXPECT_EQ(FieldText(accounts[1].Server), "three");
    DeleteAccount(accounts, 1);
    EXPECT_EQ(FieldText(accounts.back().Server), "two");
    EXPECT_THROW(DeleteAccount(accounts, 1), std::out_of_range);
}

TEST(ProfileFolderRule, CutsAtLastSeparator) {
    struct Case {
        const char* desktop;
        const char* profile;
    };
    const Case cases[] = {
        {"/home/jana/Desktop", "/home/jana"},
        {"/home/jana/Plocha", "/home/jana"},
        {"Desktop", "Desktop"}, // no separator: used whole
        {"/Desktop", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParentFolderOf(c.desktop), c.profile) << c.desktop;
}

TEST(AccountName, ALoginThatIsAnAddressIsNotJoinedToTheServer) {
    const struct {
        const char* server;
        const char* user;
        const char* name;
    } cases[] = {
        {"pop3.example.cz", "jan", "jan@pop3.example.cz"},
        {" pop3.seznam.cz ", "jan@seznam.cz ", "jan@seznam.cz (pop3.seznam.cz)"},
        {"pop3.example.cz", "nov\xE1k", "novák@pop3.example.cz"}, // windows-1250
    };
    for (const auto& c : cases) {
        TAccount a{};
        SetFieldText(a.Server, c.server);
        SetFieldText(a.UserName, c.user);
        EXPECT_EQ(AccountName(a), c.name);
    }
}
