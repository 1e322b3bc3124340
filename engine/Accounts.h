#pragma once
// The watched mailboxes, their file of fixed-size records, and the list of waiting messages.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace engine {

// Per-account outcome of the last check pass (TAccount::Status).
enum : std::uint8_t { asNone = 0, asNewMail = 1, asError = 2, asChecking = 3 };

// Limits of the text fields, in bytes.
constexpr std::size_t MaxFieldText = 255;   // Server, UserName, ErrorText
constexpr std::size_t MaxPasswordText = 190; // encodes to at most 255 bytes
constexpr std::size_t MaxBlockedWordText = 100;
constexpr std::size_t BlockedWordCount = 100;

// One entry of a blocked-word list: 101 bytes in the file.
struct TBlockedWord {
    char Text[100];       // windows-1250 bytes, zero-terminated unless exactly 100 long
    std::uint8_t Enabled; // Boolean byte: any non-zero value is true
};

// One watched mailbox, laid out byte for byte as a record of the accounts file.
// Text fields hold windows-1250 bytes, zero-terminated when shorter than the array;
// Booleans are bytes (non-zero is true); numbers are little-endian.
struct TAccount {
    std::uint8_t Reserved;
    char Server[256];
    char UserName[256];
    char Password[256]; // plain in memory, encoded in the file
    char ErrorText[256];
    std::uint8_t Align1;
    std::uint16_t Interval; // minutes
    std::uint16_t MsgCount;
    std::uint16_t BlockedCount;
    std::uint8_t Active;
    std::uint8_t Error;
    std::uint8_t Checked;
    TBlockedWord BlockedSenders[BlockedWordCount];
    TBlockedWord BlockedSubjects[BlockedWordCount];
    std::uint8_t Align2[5];
    double LastCheck; // local time as days since 1899-12-30, 0 when never checked
    std::uint16_t Port;
    std::uint8_t Status; // asNone .. asChecking
    std::uint8_t Align3[5];
};

static_assert(std::endian::native == std::endian::little, "records are stored in host order");
static_assert(sizeof(TBlockedWord) == 101);
static_assert(offsetof(TBlockedWord, Enabled) == 100);
static_assert(sizeof(TAccount) == 21256);
static_assert(offsetof(TAccount, Reserved) == 0);
static_assert(offsetof(TAccount, Server) == 1);
static_assert(offsetof(TAccount, UserName) == 257);
static_assert(offsetof(TAccount, Password) == 513);
static_assert(offsetof(TAccount, ErrorText) == 769);
static_assert(offsetof(TAccount, Align1) == 1025);
static_assert(offsetof(TAccount, Interval) == 1026);
static_assert(offsetof(TAccount, MsgCount) == 1028);
static_assert(offsetof(TAccount, BlockedCount) == 1030);
static_assert(offsetof(TAccount, Active) == 1032);
static_assert(offsetof(TAccount, Error) == 1033);
static_assert(offsetof(TAccount, Checked) == 1034);
static_assert(offsetof(TAccount, BlockedSenders) == 1035);
static_assert(offsetof(TAccount, BlockedSubjects) == 11135);
static_assert(offsetof(TAccount, Align2) == 21235);
static_assert(offsetof(TAccount, LastCheck) == 21240);
static_assert(offsetof(TAccount, Port) == 21248);
static_assert(offsetof(TAccount, Status) == 21250);
static_assert(offsetof(TAccount, Align3) == 21251);

// Size of a record of the earlier layout (up to BlockedSenders, plus 9 bytes).
constexpr std::size_t OldAccountSize = 11144;

// The accounts in file order.
using TAccounts = std::vector<TAccount>;

// One waiting message of the last header load.
struct TMsgHeader {
    std::string From;
    std::string Subject;
    std::string Date;
    std::int32_t Size = 0;
    std::int32_t AccountIndex = 0;
    std::int32_t MsgIndex = 0; // 0-based; the POP3 message number is MsgIndex + 1
    bool HasAttachment = false;
    bool Blocked = false;
    // The server's unique id (UIDL) at the load; empty when the server gives none.
    std::string UID;
    // Digest of the header block at the load (see TVopMsg::HeaderDigest): without UIDL it
    // tells, with the size, whether number n still names this message.
    std::string HeaderDigest;
    // Taken from an earlier load by its UID and size, not read in this one: before a
    // deletion the header block is compared too, since a server may give an id again.
    bool FromCache = false;
};

// The messages of one header load, account by account, in mailbox order.
using TMsgHeaders = std::vector<TMsgHeader>;

// A failed open, read, write, rename or close of the accounts file; code() is the system's.
class EInOutError : public std::system_error {
public:
    EInOutError(int errnum, const std::string& operation, const std::string& path);
};

// An account that cannot be stored as it stands (for example a password that is too long).
class EAccountError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bytes of a text field up to its first zero byte (the whole array when it has none).
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0')
        ++n;
    return std::string(field, n);
}

// Stores `text` zero-filled into a field; false (field unchanged) when it is longer than
// `maxLen` or holds a zero byte. Record fields keep room for a terminator by default.
template <std::size_t N>
bool SetFieldText(char (&field)[N], std::string_view text, std::size_t maxLen = N - 1) {
    if (text.size() > maxLen || text.size() > N || text.find('\0') != std::string_view::npos)
        return false;
    std::fill(field, field + N, '\0');
    std::copy(text.begin(), text.end(), field);
    return true;
}

// The POP3 port an account of port 0 means, in the file and on the network.
constexpr std::uint16_t DefaultPop3Port = 110;
// The account's port as it is contacted.
inline std::uint16_t AccountPort(const TAccount& account) {
    return account.Port == 0 ? DefaultPop3Port : account.Port;
}

// Stores a blocked word, which may fill its 100 bytes without a terminator.
bool SetWordText(TBlockedWord& word, std::string_view text);

// Length of a word list: the entries before the first one whose text is empty.
std::size_t WordCount(const TBlockedWord (&list)[BlockedWordCount]);

// The 64 symbols of the password encoding, none of them ".".
extern const std::array<char, 64> PasswordAlphabet;
// Position of each alphabet symbol; 0 for every other byte.
extern const std::array<std::uint8_t, 256> PasswordIndex;

/// How messages name an account, in UTF-8: "jan@pop3.example.cz", or "jan@seznam.cz
/// (pop3.seznam.cz)" when the login is itself an address.
std::string AccountName(const TAccount& account);

// Reversible text form of a password: groups of three bytes become four symbols, then ".".
std::string EncodePassword(std::string_view plain);
// Inverse of EncodePassword; stops at the first "." or at the end.
std::string DecodePassword(std::string_view coded);

// Replaces `accounts` with the records of a current-layout file. Leaves them untouched when
// the file does not exist; reads an earlier-layout file of several records as such.
// Throws EInOutError; records read before the error stay appended.
void LoadAccounts(const std::string& path, TAccounts& accounts);
// Replaces `accounts` with the records of an earlier-layout file (11144-byte records).
void LoadOldAccounts(const std::string& path, TAccounts& accounts);
// Copies what the account dialog edits (server, user, password, port, interval, Active, both
// word lists) and the run-time state it resets (Reserved, MsgCount, Error, Checked) from
// `edited` into `target`; what a check wrote meanwhile (Status, LastCheck, ErrorText,
// BlockedCount) stays.
void CopyEditedFields(const TAccount& edited, TAccount& target);

// Whether the file at `path` ends in bytes that no whole record of either layout takes (a
// damaged end, which loading skips); false when there is no file.
bool HasUnreadTail(const std::string& path);

// Keeps the accounts file as it is under the first free name of `path`.bak, `path`.bak.2, …
// (mode 0600), so that a file that could not be read is never replaced silently. Returns that
// name; empty when there is no file. EInOutError when it cannot be kept.
std::string BackUpAccountsFile(const std::string& path);
// Start-up order: current layout, then the earlier one when that gave no account.
void LoadAccountsAtStartup(const std::string& path, TAccounts& accounts);
// Writes every account, passwords encoded, to a private temporary file in the same folder
// and renames it over `path`. Throws EAccountError (nothing written) for a record that
// cannot be stored, EInOutError when the file cannot be written; the old file then stays.
void SaveAccounts(const std::string& path, const TAccounts& accounts);
// Removes the account at `index`; those behind it move up by one. Throws std::out_of_range.
void DeleteAccount(TAccounts& accounts, std::size_t index);

// The folder that holds the user's desktop folder (computed once per process).
const std::string& ProfileFolder();
// The folder that holds the desktop path given, computed as ProfileFolder does.
std::string ParentFolderOf(const std::string& desktopPath);
// ProfileFolder + "/" + the executable's base name + ".dlv".
std::string DefaultAccountsFile();

} // namespace engine
