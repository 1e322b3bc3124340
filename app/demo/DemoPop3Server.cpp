/*
 * Answers POP3 commands for one mailbox held in memory. Serve greets a client, then passes each
 * line it reads to a TSession and sends back the reply, until QUIT or until no line comes. The
 * session works on a copy of the messages taken at login and only marks deletions beside it. The
 * marks reach the server's own list at one point, the commit at QUIT after a login. FMutex guards
 * that list, which Snapshot, Remove and MessageCount may touch from different threads.
 */
#include "app/demo/DemoPop3Server.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

namespace demo {

namespace {

const std::string kCrLf = "\r\n";

// Words of a command line; RFC 1939 keywords are case-insensitive, arguments are not.
std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        // min turns npos into the line's length, so the last word ends there. Spaces in a row
        // leave empty pieces, which are skipped: "list  2" gives "LIST" and "2".
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) words.emplace_back(line.substr(at, end - at));
        at = end + 1;
    }
    if (!words.empty())
        std::transform(words[0].begin(), words[0].end(), words[0].begin(),
                       [](unsigned char c) { return char(c >= 'a' && c <= 'z' ? c - 32 : c); });
    return words;
}

// A decimal argument of at most nine digits; nothing for anything else.
std::optional<std::size_t> Number(const std::string& text) {
    // Nine digits, at most 999999999, fit an unsigned long of 32 bits, so stoul has nothing to
    // throw for. A sign is refused, leading zeros are not: "007" is 7.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoul(text);
}

// A multi-line response body: lines that begin with "." get one more (RFC 1939, 3),
// then the terminating ".".
std::string Stuffed(std::string_view source) {
    std::string out;
    out.reserve(source.size() + 64);
    std::size_t at = 0;
    while (at < source.size()) {
        std::size_t end = source.find(kCrLf, at);
        if (end == std::string_view::npos) end = source.size();
        // The client takes one dot off again. The demo line "...a prosím" goes out with four dots;
        // a line of a single "." would otherwise end the reply early.
        if (source[at] == '.') out.push_back('.');
        out.append(source.substr(at, end - at));
        out.append(kCrLf);
        at = end + kCrLf.size();
    }
    out.append("." + kCrLf);
    return out;
}

// The header block, the empty line after it and the first `bodyLines` lines of the body.
std::string Top(std::string_view source, std::size_t bodyLines) {
    const std::size_t blank = source.find("\r\n\r\n");
    if (blank == std::string_view::npos) return std::string(source);
    // The 4 covers the end of the last header line and the empty line. With `bodyLines` 0 the
    // result stops here; a count beyond the body stops at the end of the source.
    std::size_t end = blank + 4;
    for (std::size_t n = 0; n < bodyLines && end < source.size(); ++n) {
        const std::size_t next = source.find(kCrLf, end);
        end = next == std::string_view::npos ? source.size() : next + kCrLf.size();
    }
    return std::string(source.substr(0, end));
}

// One connection: the AUTHORIZATION state, then TRANSACTION, and UPDATE at QUIT.
class TSession {
public:
    // `open` gives the mailbox at login; `commit` removes the deleted messages at QUIT.
    TSession(const std::string& user, const std::string& password,
             std::function<std::vector<TDemoMessage>()> open,
             std::function<void(const std::vector<std::string>&)> commit)
        : FUser(user), FPassword(password), FOpen(std::move(open)), FCommit(std::move(commit)) {}

    // The reply to one command line; `quit` becomes true when the connection ends after it.
    std::string Answer(const std::string& line, bool& quit);

private:
    std::string Authorization(const std::vector<std::string>& words, const std::string& line);
    std::string Transaction(const std::vector<std::string>& words);
    // The message named by an argument, or the "-ERR" reply in `error`.
    std::optional<std::size_t> Message(const std::string& argument, std::string& error) const;
    std::size_t Count() const {
        return std::size_t(std::count(FDeleted.begin(), FDeleted.end(), false));
    }
    std::size_t Octets() const;
    std::string MaildropReply() const {
        return "+OK maildrop has " + std::to_string(Count()) + " messages (" +
               std::to_string(Octets()) + " octets)" + kCrLf;
    }

    // References, not copies: the strings have to outlive the session. Serve passes the server's
    // own members.
    const std::string& FUser;
    const std::string& FPassword;
    std::function<std::vector<TDemoMessage>()> FOpen;
    std::function<void(const std::vector<std::string>&)> FCommit;
    // Set by USER and cleared by the PASS that follows it, so after a failed login the client has
    // to start with USER again.
    std::optional<std::string> FGivenUser;
    bool FLoggedIn = false;
    // Filled at login. Message numbers are positions in it plus one and stay the same for the
    // whole session, as deleted messages are not taken out.
    std::vector<TDemoMessage> FMessages;
    // One mark per entry of FMessages, at the same index; both must keep the same length.
    std::vector<bool> FDeleted;
    std::size_t FLast = 0; // highest message number retrieved with RETR (LAST, RFC 1460)
};

std::string TSession::Answer(const std::string& line, bool& quit) {
    const std::vector<std::string> words = Words(line);
    if (words.empty()) return "-ERR empty command" + kCrLf;
    if (words[0] == "QUIT") {
        quit = true;
        if (!FLoggedIn) return "+OK Drelvan demo POP3 server signing off" + kCrLf;
        // UPDATE state: the deletions take effect before the client hears +OK.
        std::vector<std::string> deleted;
        for (std::size_t i = 0; i < FMessages.size(); ++i)
            if (FDeleted[i]) deleted.push_back(FMessages[i].UniqueId);
        FCommit(deleted);
        return "+OK Drelvan demo POP3 server signing off (" + std::to_string(Count()) +
               " messages left)" + kCrLf;
    }
    return FLoggedIn ? Transaction(words) : Authorization(words, line);
}

std::string TSession::Authorization(const std::vector<std::string>& words,
                                    const std::string& line) {
    const std::string& command = words[0];
    // Any name gets the same +OK; it is compared only when the password comes, and the refusal
    // does not tell which of the two was wrong.
    if (command == "USER" && words.size() == 2) {
        FGivenUser = words[1];
        return "+OK send your password" + kCrLf;
    }
    if (command == "PASS" && words.size() >= 2) {
        if (!FGivenUser) return "-ERR USER first" + kCrLf;
        // A password may hold spaces: it is the rest of the line after "PASS ".
        const std::string password = line.substr(std::min(line.size(), std::size_t(5)));
        const bool valid = *FGivenUser == FUser && password == FPassword;
        FGivenUser.reset();
        if (!valid) return "-ERR invalid user name or password" + kCrLf;
        FMessages = FOpen();
        FDeleted.assign(FMessages.size(), false);
        FLoggedIn = true;
        return MaildropReply();
    }
    return "-ERR command not valid before login" + kCrLf;
}

// Returns the number as the client counts, from 1; callers subtract 1 for the index. Zero has to
// be refused before `*n - 1`, which would wrap round. `error` is written only when nothing is
// returned.
std::optional<std::size_t> TSession::Message(const std::string& argument,
                                             std::string& error) const {
    const std::optional<std::size_t> n = Number(argument);
    if (!n || *n < 1 || *n > FMessages.size()) {
        error = "-ERR no such message" + kCrLf;
        return std::nullopt;
    }
    if (FDeleted[*n - 1]) {
        error = "-ERR message " + std::to_string(*n) + " already deleted" + kCrLf;
        return std::nullopt;
    }
    return *n;
}

// Counts the sources as stored, without the dots that Stuffed adds.
std::size_t TSession::Octets() const {
    std::size_t octets = 0;
    for (std::size_t i = 0; i < FMessages.size(); ++i)
        if (!FDeleted[i]) octets += FMessages[i].Source.size();
    return octets;
}

// Each command is tested together with its number of arguments, so "STAT 1" matches no branch and
// falls through to the last reply.
std::string TSession::Transaction(const std::vector<std::string>& words) {
    const std::string& command = words[0];
    const std::size_t arguments = words.size() - 1;
    std::string error;
    if (command == "STAT" && arguments == 0)
        return "+OK " + std::to_string(Count()) + " " + std::to_string(Octets()) + kCrLf;
    if (command == "NOOP" && arguments == 0) return "+OK" + kCrLf;
    if (command == "LAST" && arguments == 0) return "+OK " + std::to_string(FLast) + kCrLf;
    if (command == "RSET" && arguments == 0) {
        FDeleted.assign(FMessages.size(), false);
        FLast = 0;
        return MaildropReply();
    }
    if ((command == "LIST" || command == "UIDL") && arguments <= 1) {
        const bool list = command == "LIST";
        // LIST and UIDL share one path; their entries differ in the second field only, the size or
        // the unique id.
        auto entry = [&](std::size_t n) {
            const TDemoMessage& m = FMessages[n - 1];
            return std::to_string(n) + " " + (list ? std::to_string(m.Source.size()) : m.UniqueId);
        };
        if (arguments == 1) {
            const auto n = Message(words[1], error);
            return n ? "+OK " + entry(*n) + kCrLf : error;
        }
        std::string reply = list ? "+OK " + std::to_string(Count()) + " messages (" +
                                       std::to_string(Octets()) + " octets)" + kCrLf
                                 : "+OK" + kCrLf;
        // Numbers do not close up: with message 2 of 3 deleted, the list shows 1 and 3.
        for (std::size_t n = 1; n <= FMessages.size(); ++n)
            if (!FDeleted[n - 1]) reply += entry(n) + kCrLf;
        return reply + "." + kCrLf;
    }
    if (command == "RETR" && arguments == 1) {
        const auto n = Message(words[1], error);
        if (!n) return error;
        // RETR 5 and then RETR 2 leave 5 here. TOP does not move it.
        FLast = std::max(FLast, *n);
        const std::string& source = FMessages[*n - 1].Source;
        return "+OK " + std::to_string(source.size()) + " octets" + kCrLf + Stuffed(source);
    }
    if (command == "TOP" && arguments == 2) {
        const auto n = Message(words[1], error);
        if (!n) return error;
        const std::optional<std::size_t> lines = Number(words[2]);
        if (!lines) return "-ERR line count must be a non-negative number" + kCrLf;
        return "+OK" + kCrLf + Stuffed(Top(FMessages[*n - 1].Source, *lines));
    }
    if (command == "DELE" && arguments == 1) {
        const auto n = Message(words[1], error);
        if (!n) return error;
        // Only a mark: RSET takes it back, and the shared list changes at QUIT.
        FDeleted[*n - 1] = true;
        return "+OK message " + std::to_string(*n) + " deleted" + kCrLf;
    }
    if (command == "USER" || command == "PASS") return "-ERR already logged in" + kCrLf;
    return "-ERR unknown command or wrong arguments" + kCrLf;
}

} // namespace

TDemoPop3Server::TDemoPop3Server(std::vector<TDemoMessage> messages, std::string user,
                                 std::string password, std::chrono::milliseconds idle)
    : FUser(std::move(user)), FPassword(std::move(password)), FIdle(idle),
      FMessages(std::move(messages)),
      FLoopback([this](platform::TLoopbackConnection& connection) { Serve(connection); }) {}

TDemoPop3Server::~TDemoPop3Server() {
    // Stopped while the list, the mutex and the strings still exist, since Serve uses them from
    // the server's thread.
    FLoopback.Stop();
}

std::size_t TDemoPop3Server::MessageCount() const {
    std::lock_guard lock(FMutex);
    return FMessages.size();
}

std::vector<TDemoMessage> TDemoPop3Server::Snapshot() const {
    std::lock_guard lock(FMutex);
    // The copy is made before the lock is released. A session then reads its messages without
    // holding the mutex, however long the client takes.
    return FMessages;
}

void TDemoPop3Server::Remove(const std::vector<std::string>& uniqueIds) {
    std::lock_guard lock(FMutex);
    // Matches by id, because a session's numbers belong to its own copy. Ids no longer in the list
    // are passed over.
    std::erase_if(FMessages, [&](const TDemoMessage& m) {
        return std::find(uniqueIds.begin(), uniqueIds.end(), m.UniqueId) != uniqueIds.end();
    });
}

void TDemoPop3Server::Serve(platform::TLoopbackConnection& connection) {
    TSession session(
        FUser, FPassword, [this] { return Snapshot(); },
        [this](const std::vector<std::string>& deleted) { Remove(deleted); });
    connection.Send("+OK Drelvan demo POP3 server ready" + kCrLf);
    // A client that leaves without QUIT, or is silent too long, loses its deletions.
    bool quit = false;
    while (!quit) {
        const std::optional<std::string> line = connection.ReadLine(FIdle);
        if (!line) break;
        connection.Send(session.Answer(*line, quit));
    }
    connection.Close();
}

} // namespace demo
