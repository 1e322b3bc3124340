/*
 * Keeps the list of mail accounts in a file of fixed-size records and finds where that file lives.
 * Loading opens the file, picks the record size from the file's length, then copies each whole
 * record into a zeroed TAccount and decodes its password. Saving goes the other way: it encodes
 * passwords in copies of the records, writes them to a temporary file and renames that over the
 * old one. So passwords are plain in memory and encoded only on disk. System call failures in
 * loading, saving and backing up are thrown as EInOutError, while a missing file counts as nothing
 * to read.
 */
#include "engine/Accounts.h"

#include "mail/ByteText.h"
#include "platform/TextCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace {

constexpr std::size_t AccountSize = sizeof(TAccount);

// Inverts the alphabet into a table indexed by byte value. Bytes outside the alphabet stay 0, the
// same value as 'A', so a lookup cannot tell the two apart.
constexpr std::array<std::uint8_t, 256> MakePasswordIndex(const std::array<char, 64>& alphabet) {
    std::array<std::uint8_t, 256> index{};
    for (std::size_t v = 0; v < alphabet.size(); ++v)
        index[static_cast<unsigned char>(alphabet[v])] = static_cast<std::uint8_t>(v);
    return index;
}

constexpr std::array<char, 64> Alphabet = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
    'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
    'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
    'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};

// Closes a descriptor on every path out of a function.
class TFileHandle {
public:
    explicit TFileHandle(int fd) : FFd(fd) {}
    ~TFileHandle() {
        if (FFd >= 0)
            ::close(FFd);
    }
    // A copy would close the same descriptor a second time.
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    int Get() const { return FFd; }
    // Closes now and reports the result, so that a failed close is not lost.
    int Close() {
        const int fd = FFd;
        // Cleared before the close, even if that fails, so that the destructor does not close a
        // number the system may have handed out again.
        FFd = -1;
        return ::close(fd);
    }

private:
    int FFd;
};

std::string NativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Reads up to `size` bytes; fewer only at the end of the file. -1 with errno on failure.
ssize_t ReadFully(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // One read may deliver less than asked, so the loop goes on from `done` until the buffer
        // is full or the file ends.
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return ssize_t(done);
}

// Repeats partial writes until everything is out. On false, errno still holds the cause and part
// of the data may already be written.
bool WriteFully(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Opens the file for reading; -1 when it does not exist.
int OpenForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file is reported as -1. Other failures, such as denied access, throw, so
    // callers do not take an unreadable file for an absent one.
    if (fd < 0 && errno != ENOENT)
        throw EInOutError(errno, "open", path);
    return fd;
}

void DecodeStoredPassword(TAccount& account) {
    std::string plain = DecodePassword(FieldText(account.Password));
    // Cut at the first zero byte, because SetFieldText refuses text containing one and would leave
    // the encoded form in the field. Without a zero byte find gives npos, and the minimum is the
    // full size.
    plain.resize(std::min(plain.find('\0'), plain.size()));
    SetFieldText(account.Password, plain, sizeof(account.Password));
}

// Fix-ups of every loaded record: no count survives a restart, and port 0 means 110.
void AppendLoaded(TAccounts& accounts, TAccount& account) {
    account.MsgCount = 0;
    account.Port = AccountPort(account);
    accounts.push_back(account);
}

// Reads whole records of `recordSize` bytes into zeroed TAccount records.
void ReadRecords(const std::string& path, TFileHandle& file, std::size_t recordSize,
                 TAccounts& accounts) {
    // Reached only once the file is open, which is why a missing file leaves the caller's list
    // untouched.
    accounts.clear();
    std::vector<char> buffer(recordSize);
    for (;;) {
        const ssize_t n = ReadFully(file.Get(), buffer.data(), recordSize);
        if (n < 0)
            throw EInOutError(errno, "read", path);
        if (std::size_t(n) < recordSize)
            break; // a trailing partial record is never read
        // An earlier-layout record fills only the first 11144 bytes. The rest must be zero, so
        // that Port, for one, reads as 0 and becomes 110 in AppendLoaded.
        TAccount account{};
        std::memcpy(&account, buffer.data(), recordSize);
        DecodeStoredPassword(account);
        AppendLoaded(accounts, account);
    }
    if (file.Close() != 0)
        throw EInOutError(errno, "close", path);
}

} // namespace

std::string AccountName(const TAccount& account) {
    // The fields hold windows-1250 bytes; messages are UTF-8.
    const std::string user = mail::Trim(FieldText(account.UserName));
    const std::string server = mail::Trim(FieldText(account.Server));
    const std::string name =
        user.find('@') != std::string::npos ? user + " (" + server + ")" : user + "@" + server;
    return platform::BytesToText(name).toStdString();
}

// Both tables are built from the constexpr Alphabet, so they cannot drift apart.
const std::array<char, 64> PasswordAlphabet = Alphabet;
const std::array<std::uint8_t, 256> PasswordIndex = MakePasswordIndex(Alphabet);

EInOutError::EInOutError(int errnum, const std::string& operation, const std::string& path)
    : std::system_error(errnum, std::generic_category(),
                        "I/O error " + std::to_string(errnum) + " on " + operation + " of '" +
                            path + "'") {}

// Passes the full array size as the limit, since the default would keep a byte for a terminator:
// 100 bytes are accepted, 101 give false.
bool SetWordText(TBlockedWord& word, std::string_view text) {
    return SetFieldText(word.Text, text, MaxBlockedWordText);
}

std::size_t WordCount(const TBlockedWord (&list)[BlockedWordCount]) {
    std::size_t n = 0;
    while (n < BlockedWordCount && list[n].Text[0] != '\0')
        ++n;
    return n;
}

// Each group of three bytes gives one symbol with their top two bits, then one symbol per byte
// with its low six. "abc" is 97, 98, 99: the top bits give 16 + 4 + 1 = 21, "V", and the low parts
// 33, 34, 35 give "hij", so the result is "Vhij.".
std::string EncodePassword(std::string_view plain) {
    auto symbol = [](unsigned v) { return PasswordAlphabet[v & 63]; };
    std::string coded;
    coded.reserve(plain.size() / 3 * 4 + 4);
    std::size_t i = 0;
    for (; i + 3 <= plain.size(); i += 3) {
        const auto a = static_cast<unsigned char>(plain[i]);
        const auto b = static_cast<unsigned char>(plain[i + 1]);
        const auto c = static_cast<unsigned char>(plain[i + 2]);
        coded += symbol((a / 64) * 16 + (b / 64) * 4 + c / 64);
        coded += symbol(a % 64);
        coded += symbol(b % 64);
        coded += symbol(c % 64);
    }
    const std::size_t rest = plain.size() - i;
    // A shorter last group keeps the same bit positions and drops the absent symbols, so decoding
    // needs no special case: "a" becomes "Qh." and "ab" becomes "Uhi.".
    if (rest == 1) {
        const auto a = static_cast<unsigned char>(plain[i]);
        coded += symbol((a / 64) * 16);
        coded += symbol(a % 64);
    } else if (rest == 2) {
        const auto a = static_cast<unsigned char>(plain[i]);
        const auto b = static_cast<unsigned char>(plain[i + 1]);
        coded += symbol((a / 64) * 16 + (b / 64) * 4);
        coded += symbol(a % 64);
        coded += symbol(b % 64);
    }
    coded += '.';
    return coded;
}

// The first symbol of a group is held in `h`, and each later one takes its top two bits from
// there. For "Vhij." h is 21: at k = 1, (21 << 2) & 192 is 64, and 64 | 33 gives 97, "a". A group
// cut off after its first symbol adds nothing.
std::string DecodePassword(std::string_view coded) {
    std::string plain;
    unsigned h = 0;
    std::size_t k = 0; // position within the current group of four
    for (const char ch : coded) {
        if (ch == '.')
            break;
        const unsigned v = PasswordIndex[static_cast<unsigned char>(ch)];
        if (k == 0)
            h = v;
        else
            plain += static_cast<char>(((h << (2 * k)) & 192) | v);
        k = (k + 1) % 4;
    }
    return plain;
}

void LoadAccounts(const std::string& path, TAccounts& accounts) {
    TFileHandle file(OpenForReading(path));
    if (file.Get() < 0)
        return;
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0)
        throw EInOutError(errno, "stat", path);
    // The length alone decides the layout. 22288 bytes are no multiple of 21256 but exactly two
    // records of 11144, so they are read as the earlier layout; a length that fits both counts as
    // current.
    const auto size = std::uint64_t(info.st_size);
    // A file of several earlier-layout records would otherwise be misread as current records.
    if (size % AccountSize != 0 && size % OldAccountSize == 0) {
        ReadRecords(path, file, OldAccountSize, accounts);
        return;
    }
    ReadRecords(path, file, AccountSize, accounts);
}

void LoadOldAccounts(const std::string& path, TAccounts& accounts) {
    TFileHandle file(OpenForReading(path));
    if (file.Get() < 0)
        return;
    ReadRecords(path, file, OldAccountSize, accounts);
}

// The second attempt matters for a damaged short file: 11244 bytes fit neither layout, so the
// first load finds no whole record, and the second still recovers one of 11144 bytes.
void LoadAccountsAtStartup(const std::string& path, TAccounts& accounts) {
    LoadAccounts(path, accounts);
    if (accounts.empty())
        LoadOldAccounts(path, accounts);
}

void SaveAccounts(const std::string& path, const TAccounts& accounts) {
    // Build every record first, so that a record that cannot be stored writes nothing.
    std::string data(accounts.size() * AccountSize, '\0');
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        // Works on a copy, so the caller's password stays plain.
        TAccount record = accounts[i];
        const std::string plain = FieldText(record.Password);
        // Checked here because the result of SetFieldText below is not looked at. 190 bytes encode
        // to 63 * 4 + 2 symbols and the dot, 255 in all; 191 would need 256.
        if (plain.size() > MaxPasswordText)
            throw EAccountError("Heslo účtu " + AccountName(record) + " je delší než " +
                                std::to_string(MaxPasswordText) + " znaků; účty nebyly uloženy.");
        SetFieldText(record.Password, EncodePassword(plain));
        std::memcpy(data.data() + i * AccountSize, &record, AccountSize);
    }

    // The old file stays whole until the new one is complete: write aside, then rename.
    std::string tempPath = path + ".XXXXXX";
    // mkostemp writes the chosen name into tempPath, which the cleanup and the rename then use.
    TFileHandle file(::mkostemp(tempPath.data(), O_CLOEXEC)); // mode 0600: it holds passwords
    if (file.Get() < 0)
        throw EInOutError(errno, "create", path);
    auto fail = [&](const char* operation) {
        // Saved first, since close and unlink may overwrite errno.
        const int err = errno;
        if (file.Get() >= 0)
            file.Close();
        ::unlink(tempPath.c_str());
        throw EInOutError(err, operation, path);
    };
    if (!WriteFully(file.Get(), data.data(), data.size()))
        fail("write");
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    if (::fsync(file.Get()) != 0)
        fail("write");
    if (file.Close() != 0)
        fail("close");
    if (::rename(tempPath.c_str(), path.c_str()) != 0)
        fail("rename");
}

// Copies whole arrays, so no end of a longer earlier text survives in the target.
void CopyEditedFields(const TAccount& edited, TAccount& target) {
    std::memcpy(target.Server, edited.Server, sizeof target.Server);
    std::memcpy(target.UserName, edited.UserName, sizeof target.UserName);
    std::memcpy(target.Password, edited.Password, sizeof target.Password);
    std::memcpy(target.BlockedSenders, edited.BlockedSenders, sizeof target.BlockedSenders);
    std::memcpy(target.BlockedSubjects, edited.BlockedSubjects, sizeof target.BlockedSubjects);
    target.Port = edited.Port;
    target.Interval = edited.Interval;
    target.Active = edited.Active;
    target.Reserved = edited.Reserved;
    target.MsgCount = edited.MsgCount;
    target.Error = edited.Error;
    target.Checked = edited.Checked;
}

// For example, 21356 bytes give true, while an empty file gives false. Any failure of stat also
// gives false.
bool HasUnreadTail(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    const auto size = std::uint64_t(info.st_size);
    return size % AccountSize != 0 && size % OldAccountSize != 0;
}

std::string BackUpAccountsFile(const std::string& path) {
    TFileHandle source(OpenForReading(path));
    if (source.Get() < 0)
        return {};
    // Only a name already taken moves on to the next number; any other failure throws. Nothing is
    // read from the source before a target exists, so the copy starts at its first byte.
    for (int n = 1;; ++n) {
        const std::string backup = path + ".bak" + (n == 1 ? std::string() : "." + std::to_string(n));
        // O_EXCL: an earlier backup, or a link planted under its name, is never written through.
        TFileHandle target(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (target.Get() < 0) {
            if (errno == EEXIST)
                continue;
            throw EInOutError(errno, "create", backup);
        }
        // Takes the error as an argument, so it is captured before close and unlink can change
        // errno. It always throws, and the incomplete backup is removed first.
        auto fail = [&](int err, const char* operation) {
            target.Close();
            ::unlink(backup.c_str());
            throw EInOutError(err, operation, backup);
        };
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(source.Get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                fail(errno, "read");
            if (got == 0)
                break;
            if (!WriteFully(target.Get(), buffer, std::size_t(got)))
                fail(errno, "write");
        }
        if (::fsync(target.Get()) != 0)
            fail(errno, "write");
        if (target.Close() != 0)
            fail(errno, "close");
        return backup;
    }
}

// Positions held elsewhere, such as TMsgHeader::AccountIndex, are not adjusted here.
void DeleteAccount(TAccounts& accounts, std::size_t index) {
    if (index >= accounts.size())
        throw std::out_of_range("account index " + std::to_string(index) + " out of range");
    accounts.erase(accounts.begin() + std::ptrdiff_t(index));
}

// "/home/jan/Desktop" gives "/home/jan", "/Desktop" gives an empty string, and a path without a
// slash comes back unchanged.
std::string ParentFolderOf(const std::string& desktopPath) {
    const std::size_t slash = desktopPath.rfind('/');
    return slash == std::string::npos ? desktopPath : desktopPath.substr(0, slash);
}

const std::string& ProfileFolder() {
    static const std::string folder = [] {
        // cleanPath drops a trailing slash, which would otherwise defeat the comparison with the
        // desktop path and the search for the last slash.
        const QString home = QDir::cleanPath(QDir::homePath());
        const QString desktop =
            QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
        // Without a desktop folder of its own (none, or the home folder itself), the home
        // folder holds the file; its parent would be shared by every user.
        if (desktop.isEmpty() || desktop == home)
            return NativePath(home);
        return ParentFolderOf(NativePath(desktop));
    }();
    return folder;
}

std::string DefaultAccountsFile() {
    // Needs the QCoreApplication object to exist. Only the last suffix is removed, so "a.b.c"
    // gives "a.b"; a name like ".x" gives an empty base and takes the fallback.
    QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (base.isEmpty())
        base = QStringLiteral("drelvan");
    return ProfileFolder() + "/" + NativePath(base) + ".dlv";
}

} // namespace engine
