/*
 * Checks the demo mode from three sides: the private profile it sets up, its sample mailbox as
 * seen through the program's POP3 client, engine and message parser, and its POP3 server on a raw
 * socket. Creating a demo redirects process-wide environment variables, so the tests that make one
 * first build a scratch profile, which is destroyed last and puts the variables back. The server
 * tests need no profile: they use two messages of known size and compare replies byte for byte.
 * The server handles one connection at a time, so a session must end before the next can be
 * answered.
 */
#include "app/demo/Demo.h"
#include "app/demo/DemoMessages.h"
#include "app/demo/DemoPop3Server.h"

#include "engine/Accounts.h"
#include "engine/Engine.h"
#include "engine/Prefs.h"
#include "mail/VopMsg.h"
#include "platform/TextCodec.h"
#include "pop3/VopPOP3.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// The POP3 client and the engine need an application object.
const auto* const QtEnvironment = testsupport::AddQtEnvironment<QCoreApplication>("test_DemoTest");

// clang-format off
const char* const kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                  "DISPLAY", "XDG_RUNTIME_DIR", "TMPDIR"};
// clang-format on

// Points the profile variables at a scratch folder for the test (the developer's own profile
// stays out of reach) and gives every variable its value back afterwards.
class TScratchProfile {
public:
    // Saves every listed variable before changing any. TMPDIR is saved but left as it is, so a
    // test may change it and still have it restored. DISPLAY and XDG_RUNTIME_DIR get recognisable
    // values, which lets a test see that the demo leaves them alone.
    TScratchProfile() {
        for (const char* name : kVariables)
            FSaved[name] =
                qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        qputenv("HOME", QFile::encodeName(FFolder.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FFolder.filePath(".config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(FFolder.filePath(".local/share")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(FFolder.filePath(".cache")));
        qputenv("DISPLAY", ":77");
        qputenv("XDG_RUNTIME_DIR", "/run/user/demo-test");
    }
    // A variable that was not set before is removed rather than set to an empty string, since
    // programs can tell the two apart. The body runs before the members are destroyed, so the
    // variables stop pointing at the folder before it is deleted.
    ~TScratchProfile() {
        for (const auto& [name, value] : FSaved) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }
    QString Path() const { return FFolder.path(); }
    // Everything inside the scratch folder.
    QStringList Entries() const {
        QStringList entries;
        // Hidden entries must be asked for explicitly, or .config and the other dot folders would
        // go unnoticed. Leaving out "." and ".." makes the list empty for an untouched folder.
        QDirIterator it(FFolder.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << it.next();
        return entries;
    }

private:
    QTemporaryDir FFolder;
    // An empty optional marks a variable that was not set at all.
    std::map<std::string, std::optional<QByteArray>> FSaved;
};

// Returns an empty string both for an unset variable and for an empty one.
std::string Env(const char* name) {
    return qgetenv(name).toStdString();
}

// Converts through QString to UTF-8, so that the result can be compared with the Czech literals in
// this file.
std::string Text(const std::string& bytes) {
    return platform::BytesToText(bytes).toStdString();
}

// A blocking loopback client that sends raw command lines (in pieces when asked) and reads
// replies; every receive gives up after a few seconds, so a broken server fails the test
// instead of hanging it.
class TRawClient {
public:
    // A failure in here throws nothing and shows up only through Connected(). The receive time-out
    // is set before connecting, so it covers the very first read.
    explicit TRawClient(std::uint16_t port) {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval wait{5, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        FConnected = ::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // Pieces of one byte leave at once instead of waiting for the previous one's ACK.
        const int one = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~TRawClient() { Close(); }
    // The object owns its descriptor; a copy would close the same one a second time.
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    bool Connected() const { return FConnected; }
    // Resetting the descriptor to -1 lets the destructor run after an explicit Close() without
    // closing it again.
    void Close() {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }
    // A piece size of 0 sends everything in one call. With size 1, the 12 bytes of "USER novak"
    // and its CRLF go out in 12 calls. MSG_NOSIGNAL turns a write to a closed connection into an
    // error return instead of a SIGPIPE that would end the test program.
    void Send(const std::string& bytes, std::size_t piece = 0) {
        if (piece == 0) piece = bytes.size();
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            ::send(FFd, bytes.data() + at, std::min(piece, bytes.size() - at), MSG_NOSIGNAL);
    }
    // Reads until `terminator` has arrived; what came, also when the server closed first.
    std::string ReadUntil(const std::string& terminator) {
        // Searches the buffer before receiving, because an earlier read may already have brought
        // this reply along with the previous one.
        while (FBuffer.find(terminator) == std::string::npos && Receive()) {
        }
        const std::size_t end = FBuffer.find(terminator);
        const std::size_t size =
            end == std::string::npos ? FBuffer.size() : end + terminator.size();
        std::string out = FBuffer.substr(0, size);
        // Removes only what is returned. Bytes after the terminator stay for the next call, which
        // is what lets a test send several commands at once and read their replies one by one.
        FBuffer.erase(0, size);
        return out;
    }
    // A single-line reply, or a multi-line one when the command has one and succeeded.
    std::string Reply(bool multiLine) {
        std::string reply = ReadUntil("\r\n");
        if (multiLine && reply.starts_with("+OK")) {
            // Moves the status line's CRLF from the reply back into the buffer, because the
            // terminator searched for next begins with a CRLF. In an empty listing, "+OK" CRLF "."
            // CRLF, that CRLF is the only one before the dot, and without this step the search
            // would wait for more data. An -ERR reply has no further lines and is returned as it
            // is.
            FBuffer.insert(0, "\r\n");
            reply.pop_back();
            reply.pop_back();
            reply += ReadUntil("\r\n.\r\n");
        }
        return reply;
    }
    // True once the server has closed the connection (within the receive time-out).
    bool ClosedByServer() {
        // Reads on until nothing more comes, then tells the two endings apart: an orderly close
        // sets FClosed, while a time-out or an error leaves it false.
        while (Receive()) {
        }
        return FClosed;
    }

private:
    bool Receive() {
        char buffer[4096];
        // A result of 0 is the peer's orderly close and a negative one a time-out or an error.
        // Both return false, which ends the loops of the callers.
        const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
        if (n == 0) FClosed = true;
        if (n <= 0) return false;
        FBuffer.append(buffer, std::size_t(n));
        return true;
    }

    int FFd = -1;
    bool FConnected = false;
    bool FClosed = false;
    std::string FBuffer;
};

// ---------------------------------------------------------------------------------------
// The profile

TEST(DemoProfile, IsPrivateHoldsTheDemoAccountAndPreferencesAndGoesAway) {
    // The inner block ends the demo's life, so the checks after it see what the destructor leaves
    // behind: no folder, the earlier environment, and nothing written to the scratch folder that
    // stood in for the home.
    TScratchProfile scratch;
    std::string folder;
    {
        demo::TDemo demo;
        folder = demo.ProfileFolder();
        ASSERT_FALSE(folder.empty());
        // HOME pointed at the scratch folder when the demo started, so this shows that the profile
        // was not placed inside it.
        EXPECT_FALSE(folder.starts_with(scratch.Path().toStdString()));

        EXPECT_EQ(Env("HOME"), folder);
        EXPECT_EQ(Env("XDG_CONFIG_HOME"), folder + "/.config");
        EXPECT_EQ(Env("XDG_DATA_HOME"), folder + "/.local/share");
        EXPECT_EQ(Env("XDG_CACHE_HOME"), folder + "/.cache");
        // The tray needs the user's display and session.
        EXPECT_EQ(Env("DISPLAY"), ":77");
        EXPECT_EQ(Env("XDG_RUNTIME_DIR"), "/run/user/demo-test");

        // The program finds the accounts file where the demo wrote it.
        EXPECT_EQ(engine::DefaultAccountsFile(), demo.AccountsFile());
        // The file is named after the running executable, here the test program, so the expected
        // name is computed rather than written out.
        EXPECT_EQ(demo.AccountsFile(), folder + "/" +
                                           QFileInfo(QCoreApplication::applicationFilePath())
                                               .completeBaseName()
                                               .toStdString() +
                                           ".dlv");
        struct stat info {};
        ASSERT_EQ(::stat(demo.AccountsFile().c_str(), &info), 0);
        // The mask drops the file type bits and keeps the permissions; 0600 means that only the
        // owner can read and write.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds a password";

        engine::TAccounts accounts;
        engine::LoadAccounts(demo.AccountsFile(), accounts);
        ASSERT_EQ(accounts.size(), 1u);
        const engine::TAccount& a = accounts[0];
        EXPECT_EQ(engine::FieldText(a.Server), "127.0.0.1");
        EXPECT_EQ(a.Port, demo.Port());
        EXPECT_EQ(engine::FieldText(a.UserName), "novak");
        EXPECT_EQ(engine::FieldText(a.Password), "demo");
        EXPECT_EQ(a.Interval, 1);
        EXPECT_TRUE(a.Active);
        ASSERT_EQ(engine::WordCount(a.BlockedSenders), 1u);
        EXPECT_EQ(engine::FieldText(a.BlockedSenders[0].Text), "akce@");
        EXPECT_TRUE(a.BlockedSenders[0].Enabled);
        EXPECT_EQ(engine::WordCount(a.BlockedSubjects), 0u);

        EXPECT_TRUE(engine::PrefStoreFileName().toStdString().starts_with(folder + "/"));
        engine::TSettings s;
        // Set to false before reading, so the true expected below can only have come from the
        // stored preferences.
        s.ShowBalloons = false;
        engine::ReadPrefs(*engine::OpenPrefStore(), s);
        EXPECT_TRUE(s.CheckAtStartup);
        EXPECT_TRUE(s.ShowDlg);
        EXPECT_TRUE(s.ShowErrors);
        EXPECT_TRUE(s.ShowDetails);
        EXPECT_TRUE(s.ShowBlocked);
        EXPECT_TRUE(s.UseSound);
        EXPECT_TRUE(s.ExpandTree);
        EXPECT_TRUE(s.ShowBalloons);
        EXPECT_FALSE(s.AutoCheckUpdate);
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder)));
    EXPECT_EQ(Env("HOME"), scratch.Path().toStdString()) << "the environment comes back";
    EXPECT_EQ(Env("XDG_CONFIG_HOME"), scratch.Path().toStdString() + "/.config");
    // The scratch folder was empty at the start, so any entry in it was created while the demo was
    // running.
    EXPECT_TRUE(scratch.Entries().isEmpty())
        << "written outside the demo profile: " << scratch.Entries().join(", ").toStdString();
}

// The first demo is gone before the second starts, so a folder name could be used again; the test
// demands a new one and checks that HOME follows it.
TEST(DemoProfile, TwoDemosOneAfterTheOtherGetFoldersOfTheirOwn) {
    TScratchProfile scratch;
    std::string first;
    {
        demo::TDemo demo;
        first = demo.ProfileFolder();
    }
    demo::TDemo demo;
    EXPECT_NE(demo.ProfileFolder(), first);
    EXPECT_EQ(Env("HOME"), demo.ProfileFolder());
}

TEST(DemoProfile, RemovesTheLeftoversOfDemosThatNoLongerRun) {
    TScratchProfile scratch; // gives TMPDIR back too
    QTemporaryDir temp;
    // Has to be set before the demo is created, as the leftovers are looked for in the temporary
    // folder at that point.
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const QDir dir(temp.path());
    const QString gone = QStringLiteral("drelvan-demo-999999999-AbC123"); // beyond any pid
    // Uses this test's own process id, which certainly belongs to a running process, so the folder
    // must survive.
    const QString running = QStringLiteral("drelvan-demo-%1-XyZ789").arg(::getpid());
    const QString other = QStringLiteral("drelvan-demo-notes");
    // Names of the same shape but not of a demo's folder stay.
    const QStringList nearMisses = {QStringLiteral("drelvan-demo-999999999-AbC12"),
                                    QStringLiteral("drelvan-demo-99999999x-AbC123"),
                                    QStringLiteral("drelvan-demo-9999999999-AbC123"),
                                    QStringLiteral("drelvan-demo-999999999-AbC12!")};
    // The stale folder gets a subfolder, so removing it has to work on a folder that is not empty.
    for (const QString& folder : QStringList{gone + "/Desktop", running, other} + nearMisses)
        ASSERT_TRUE(dir.mkpath(folder));

    demo::TDemo demo;
    EXPECT_TRUE(QString::fromStdString(demo.ProfileFolder())
                    .startsWith(dir.filePath(QStringLiteral("drelvan-demo-%1-").arg(::getpid()))));
    EXPECT_FALSE(dir.exists(gone));
    EXPECT_TRUE(dir.exists(running));
    EXPECT_TRUE(dir.exists(other));
    for (const QString& folder : nearMisses)
        EXPECT_TRUE(dir.exists(folder)) << folder.toStdString();
}

// ---------------------------------------------------------------------------------------
// The demo messages through the program's own client, engine and message model

class DemoSession : public ::testing::Test {
protected:
    // Declared before the demo, so it is built first and destroyed last; the demo therefore
    // restores the scratch values before the real ones return.
    TScratchProfile FScratch;
    demo::TDemo FDemo;

    // A client logged in to the demo mailbox, or one that failed to log in.
    std::unique_ptr<pop3::TVopPOP> Client(const std::string& password = "demo") {
        // Only connects; each test calls Login() itself. That leaves room to change the user name
        // between the two steps.
        auto pop = std::make_unique<pop3::TVopPOP>();
        pop->Host = "127.0.0.1";
        pop->Port = std::to_string(FDemo.Port());
        pop->UserId = "novak";
        pop->UserPasswd = password;
        pop->Connect();
        return pop;
    }
};

TEST_F(DemoSession, RefusesAWrongPasswordAndAWrongUser) {
    auto pop = Client("wrong");
    // Shows that the connection itself worked, so the failure of Login() comes from the refused
    // password.
    ASSERT_FALSE(pop->Failed);
    EXPECT_FALSE(pop->Login());
    // The assignment below opens the new connection before the old client is destroyed. The server
    // serves one connection at a time, so the old session has to be ended explicitly first.
    pop->Quit();

    pop = Client();
    pop->UserId = "dvorak";
    EXPECT_FALSE(pop->Login());
    pop->Quit();

    pop = Client();
    EXPECT_TRUE(pop->Login());
    pop->Quit();
}

// The sender is compared by substring, as a row gives only the name or only the address, whereas
// the subject must match in full.
struct TExpectedHeader {
    const char* Subject;
    const char* FromContains;
    bool HasAttachment;
    bool Blocked;
};

// Mailbox order: oldest first.
const TExpectedHeader kExpectedHeaders[] = {
    {"Vyúčtování služeb za listopad", "Správa budovy", false, false}, // windows-1250
    {"Objednávka č. 2026-1184 byla odeslána", "Knihkupectví U Modré knihy", false, false},
    {"Pozvánka: školení bezpečnosti práce", "Personální oddělení", false, false},
    {"Návrh nového loga – prosím o názor", "Tomáš Horák", true, false},
    {"Porada v úterý se přesouvá na 14:00", "Jana Dvořáková", false, false},
    {"VÝPRODEJ! Slevy až 90 % jen dnes", "akce@levne-zbozi.example", false, true},
};

TEST_F(DemoSession, TheEngineSeesNewMailAndLoadsEveryHeaderDecoded) {
    engine::TDrelvanEngine engine;
    // Must be set before StartEngine(), after which the account is expected to be loaded from this
    // file.
    engine.FAccountsFile = FDemo.AccountsFile();
    engine.StartEngine();
    ASSERT_EQ(engine.FAccounts.size(), 1u);

    engine.CheckMailboxes();
    // A reference into the engine's list, so the blocked count checked after LoadHeaders() is the
    // current one and not an earlier copy.
    const engine::TAccount& account = engine.FAccounts[0];
    EXPECT_FALSE(account.Error) << engine::FieldText(account.ErrorText);
    EXPECT_EQ(account.MsgCount, std::size(kExpectedHeaders));
    EXPECT_EQ(account.Status, engine::asNewMail);
    EXPECT_EQ(engine.FTrayState, engine::tsNewMail);

    ASSERT_TRUE(engine.LoadHeaders());
    ASSERT_EQ(engine.FMsgHeaders.size(), std::size(kExpectedHeaders));
    // The demo account blocks senders containing "akce@", which matches only the last row of the
    // table.
    EXPECT_EQ(account.BlockedCount, 1);
    // Taken after the headers were loaded, so no message may be dated later than this. The lower
    // limit of two days leaves room for messages dated the day before.
    const QDateTime now = QDateTime::currentDateTime();
    std::set<std::string> ids;
    for (std::size_t i = 0; i < std::size(kExpectedHeaders); ++i) {
        const engine::TMsgHeader& h = engine.FMsgHeaders[i];
        const TExpectedHeader& expected = kExpectedHeaders[i];
        SCOPED_TRACE(expected.Subject);
        EXPECT_EQ(Text(h.Subject), expected.Subject);
        EXPECT_NE(Text(h.From).find(expected.FromContains), std::string::npos) << Text(h.From);
        EXPECT_EQ(h.HasAttachment, expected.HasAttachment);
        EXPECT_EQ(h.Blocked, expected.Blocked);
        EXPECT_EQ(h.MsgIndex, int(i));
        EXPECT_GT(h.Size, 0);
        const QDateTime date =
            QDateTime::fromString(QString::fromStdString(h.Date), Qt::RFC2822Date);
        ASSERT_TRUE(date.isValid()) << h.Date;
        EXPECT_LE(date, now);
        EXPECT_GT(date, now.addDays(-2)) << "dated today-ish";
        // A set keeps equal ids once, so its final size equals the number of messages only if
        // every id is different.
        ids.insert(h.UID);
    }
    EXPECT_EQ(ids.size(), std::size(kExpectedHeaders)) << "unique ids are distinct";
}

TEST_F(DemoSession, WholeMessagesDecode) {
    auto pop = Client();
    ASSERT_TRUE(pop->Login());
    // Fills MsgCount, which limits the loop below.
    pop->GetStat();
    ASSERT_EQ(pop->MsgCount, std::size(kExpectedHeaders));
    std::vector<std::unique_ptr<mail::TVopMsg>> messages;
    // POP3 numbers messages from 1, so message n ends up at index n - 1 of the vector.
    for (std::uint16_t n = 1; n <= pop->MsgCount; ++n) {
        messages.push_back(std::make_unique<mail::TVopMsg>());
        ASSERT_TRUE(pop->RetrieveMessage(n, *messages.back())) << n;
    }
    pop->Quit();

    // Takes the POP3 message number, not the index. Each line gets a "\n", so a search can require
    // that a text stands at the start of a line.
    auto body = [&](std::size_t n) {
        std::string text;
        for (const std::string_view line : messages[n - 1]->Text)
            text.append(line).append("\n");
        return Text(text);
    };
    // Quoted-printable windows-1250 reads as Czech.
    EXPECT_NE(body(1).find("Vážení nájemníci"), std::string::npos) << body(1);
    // A body line that begins with "." survives the dot-stuffing on the wire.
    EXPECT_NE(body(5).find("\n...a prosím vezmi s sebou"), std::string::npos) << body(5);
    // The attached picture is a whole PNG file.
    ASSERT_EQ(messages[3]->Attachments.Count(), 1);
    // Index 3 is message 4, the only row of the table with an attachment.
    const mail::TAttachedFile& picture = messages[3]->Attachments.Items(0);
    EXPECT_EQ(picture.FileName, "logo-navrh.png");
    const std::string png = picture.BodyData();
    // Checked before the slices below: with fewer than 8 bytes, size() - 8 would wrap around to a
    // huge position.
    ASSERT_GE(png.size(), 16u);
    // The length is passed explicitly to state that all 8 bytes of the PNG signature are compared.
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // A PNG file ends with the IEND chunk, whose last 8 bytes are the 4-byte type and a 4-byte
    // checksum. Finding the type there shows that the end of the file arrived too.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

// Deletes the last message, number 6, so messages 1 to 5 keep their numbers. The listing of the
// next session must then equal the first one with entry 6 taken out, ids included.
TEST_F(DemoSession, DeletedMessagesStayDeletedForTheNextConnection) {
    auto pop = Client();
    ASSERT_TRUE(pop->Login());
    std::map<std::uint16_t, std::string> before;
    ASSERT_TRUE(pop->ListUIDLs(before));
    ASSERT_EQ(before.size(), std::size(kExpectedHeaders));
    pop->GetStat();
    pop->DeleteMsg(6);
    // The deletion is carried out at QUIT, so this must come before the second session.
    pop->Quit();

    pop = Client();
    ASSERT_TRUE(pop->Login());
    pop->GetStat();
    EXPECT_EQ(pop->MsgCount, std::size(kExpectedHeaders) - 1);
    std::map<std::uint16_t, std::string> after;
    ASSERT_TRUE(pop->ListUIDLs(after));
    pop->Quit();
    before.erase(6);
    EXPECT_EQ(after, before);
}

// ---------------------------------------------------------------------------------------
// The POP3 server, dialogue by dialogue, on a mailbox of known sizes

const std::string kFirst = "Subject: a\r\n\r\nbody\r\n";                         // 20 octets
// The size counts each CRLF as two: 12 + 2 + 9 + 8 + 8 = 39. The extra dot that is put before
// ".hidden" for sending is not included, so RETR still announces 39 octets.
const std::string kSecond = "Subject: b\r\n\r\n.hidden\r\nline 2\r\nline 3\r\n"; // 39 octets

std::vector<demo::TDemoMessage> SmallMailbox() {
    return {{"uid-a", kFirst}, {"uid-b", kSecond}};
}

// One command, without its line end, and the exact reply expected. MultiLine is set by the form of
// the command, even when an -ERR is expected, because TRawClient::Reply() reads on only after
// "+OK".
struct TStep {
    std::string Command;
    std::string Reply;
    bool MultiLine = false;
};

struct TDialogue {
    const char* Name;
    std::vector<TStep> Steps;
};

// The total is the sum of the two mailbox sizes, 20 + 39 = 59.
const std::vector<TStep> kLogin = {
    {"USER novak", "+OK send your password\r\n"},
    {"PASS demo", "+OK maildrop has 2 messages (59 octets)\r\n"},
};

// Takes the steps by value, so the login can be put in front of a private copy.
std::vector<TStep> LoggedIn(std::vector<TStep> steps) {
    steps.insert(steps.begin(), kLogin.begin(), kLogin.end());
    return steps;
}

// This table is built at static initialisation and calls LoggedIn(), so kLogin must stay defined
// above it. Three rules are easy to miss here: a deleted message keeps its number for the session,
// so after DELE 1 the list shows only "2 39"; a refused PASS also discards the user name, so the
// next PASS gets "USER first"; and TOP counts body lines only, so "TOP 2 0" still sends the
// headers and the blank line.
const TDialogue kDialogues[] = {
    {"counts and lists",
     LoggedIn({
         {"STAT", "+OK 2 59\r\n"},
         {"LIST", "+OK 2 messages (59 octets)\r\n1 20\r\n2 39\r\n.\r\n", true},
         {"LIST 2", "+OK 2 39\r\n"},
         {"UIDL", "+OK\r\n1 uid-a\r\n2 uid-b\r\n.\r\n", true},
         {"UIDL 1", "+OK 1 uid-a\r\n"},
         {"LAST", "+OK 0\r\n"},
         {"NOOP", "+OK\r\n"},
         {"stat", "+OK 2 59\r\n"}, // keywords in any letter case
         {"QUIT", "+OK Drelvan demo POP3 server signing off (2 messages left)\r\n"},
     })},
    {"retrieve stuffs dots",
     LoggedIn({
         {"RETR 2", "+OK 39 octets\r\nSubject: b\r\n\r\n..hidden\r\nline 2\r\nline 3\r\n.\r\n",
          true},
         {"LAST", "+OK 2\r\n"},
         {"TOP 2 0", "+OK\r\nSubject: b\r\n\r\n.\r\n", true},
         {"TOP 2 2", "+OK\r\nSubject: b\r\n\r\n..hidden\r\nline 2\r\n.\r\n", true},
         {"TOP 1 99", "+OK\r\nSubject: a\r\n\r\nbody\r\n.\r\n", true},
         {"TOP 1 x", "-ERR line count must be a non-negative number\r\n", true},
     })},
    {"delete and reset", LoggedIn({
                             {"DELE 1", "+OK message 1 deleted\r\n"},
                             {"DELE 1", "-ERR message 1 already deleted\r\n"},
                             {"RETR 1", "-ERR message 1 already deleted\r\n", true},
                             {"STAT", "+OK 1 39\r\n"},
                             {"LIST", "+OK 1 messages (39 octets)\r\n2 39\r\n.\r\n", true},
                             {"RSET", "+OK maildrop has 2 messages (59 octets)\r\n"},
                             {"STAT", "+OK 2 59\r\n"},
                         })},
    {"login refused",
     {
         {"STAT", "-ERR command not valid before login\r\n"},
         {"PASS demo", "-ERR USER first\r\n"},
         {"USER novak", "+OK send your password\r\n"},
         {"PASS Demo", "-ERR invalid user name or password\r\n"},
         {"PASS demo", "-ERR USER first\r\n"},
         {"USER dvorak", "+OK send your password\r\n"},
         {"PASS demo", "-ERR invalid user name or password\r\n"},
         {"USER novak", "+OK send your password\r\n"},
         {"PASS demo", "+OK maildrop has 2 messages (59 octets)\r\n"},
         {"USER novak", "-ERR already logged in\r\n"},
     }},
    {"bad commands", LoggedIn({
                         {"RETR 0", "-ERR no such message\r\n", true},
                         {"RETR 3", "-ERR no such message\r\n", true},
                         {"LIST x", "-ERR no such message\r\n"},
                         {"DELE 99999999999", "-ERR no such message\r\n"}, // longer than any count
                         {"RETR", "-ERR unknown command or wrong arguments\r\n", true},
                         {"APOP novak 0123", "-ERR unknown command or wrong arguments\r\n"},
                         {"", "-ERR empty command\r\n"},
                         {"STAT", "+OK 2 59\r\n"},
                     })},
};

TEST(DemoPop3Server, AnswersEveryDialogueWholeAndInPieces) {
    for (const TDialogue& dialogue : kDialogues) {
        // Runs each dialogue in one piece, in 16-byte pieces and byte by byte. The 17 bytes of
        // "APOP novak 0123" with its CRLF, for example, split between CR and LF at size 16, so the
        // server must join a line end that arrives in two parts.
        for (const std::size_t piece : {std::size_t(0), std::size_t(16), std::size_t(1)}) {
            SCOPED_TRACE(std::string(dialogue.Name) + ", pieces of " + std::to_string(piece));
            // A new server for each run, so deletions and login state from one run cannot affect
            // the next.
            demo::TDemoPop3Server server(SmallMailbox(), "novak", "demo");
            TRawClient client(server.Port());
            ASSERT_TRUE(client.Connected());
            EXPECT_EQ(client.Reply(false), "+OK Drelvan demo POP3 server ready\r\n");
            for (const TStep& step : dialogue.Steps) {
                client.Send(step.Command + "\r\n", piece);
                EXPECT_EQ(client.Reply(step.MultiLine), step.Reply) << step.Command;
            }
        }
    }
}

TEST(DemoPop3Server, DeletionsTakeEffectOnlyAtQuit) {
    demo::TDemoPop3Server server(SmallMailbox(), "novak", "demo");
    // Runs one complete connection: greeting, login, the given steps and, if asked, QUIT.
    auto session = [&](const std::vector<TStep>& steps, bool quit) {
        TRawClient client(server.Port());
        client.Reply(false);
        for (const TStep& step : LoggedIn(steps)) {
            client.Send(step.Command + "\r\n");
            EXPECT_EQ(client.Reply(step.MultiLine), step.Reply) << step.Command;
        }
        if (quit) {
            client.Send("QUIT\r\n");
            client.Reply(false);
        }
        // The server takes the next connection only once this one has ended.
        client.Close();
    };
    // A client that goes away without QUIT deletes nothing.
    session({{"DELE 1", "+OK message 1 deleted\r\n"}}, false);
    // RSET undoes a deletion before QUIT.
    session({{"DELE 2", "+OK message 2 deleted\r\n"},
             {"RSET", "+OK maildrop has 2 messages (59 octets)\r\n"}},
            true);
    // Both messages are still there: the first session ended without QUIT, and the second withdrew
    // its deletion with RSET before quitting.
    EXPECT_EQ(server.MessageCount(), 2u);
    session({{"DELE 1", "+OK message 1 deleted\r\n"}}, true);

    TRawClient client(server.Port());
    client.Reply(false);
    // Sends three commands at once, so the server has to answer each line in turn. The client
    // separates the replies by keeping the unread rest in its buffer.
    client.Send("USER novak\r\nPASS demo\r\nUIDL\r\n");
    EXPECT_EQ(client.Reply(false), "+OK send your password\r\n");
    EXPECT_EQ(client.Reply(false), "+OK maildrop has 1 messages (39 octets)\r\n");
    EXPECT_EQ(client.Reply(true), "+OK\r\n1 uid-b\r\n.\r\n") << "message 2 is now message 1";
    EXPECT_EQ(server.MessageCount(), 1u);
}

TEST(DemoPop3Server, EndsASilentConnectionAndAnEndlessLine) {
    // The last argument is the server's idle limit of 50 ms, far below the client's 5-second
    // receive time-out, so the close is seen before the client gives up waiting.
    demo::TDemoPop3Server server(SmallMailbox(), "novak", "demo", std::chrono::milliseconds(50));
    {
        TRawClient silent(server.Port());
        EXPECT_EQ(silent.Reply(false), "+OK Drelvan demo POP3 server ready\r\n");
        EXPECT_TRUE(silent.ClosedByServer());
    }
    {
        TRawClient flood(server.Port());
        flood.Reply(false);
        // Longer than the permitted command line and without any line end, so no complete command
        // ever forms and the server has to end the connection by itself.
        flood.Send(std::string(platform::kMaxCommandLine + 2, 'A'));
        EXPECT_TRUE(flood.ClosedByServer());
    }
    // The server goes on with the next connection.
    TRawClient client(server.Port());
    EXPECT_EQ(client.Reply(false), "+OK Drelvan demo POP3 server ready\r\n");
}

} // namespace
