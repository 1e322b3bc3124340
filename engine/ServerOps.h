#pragma once
// The exchanges with a server that the status and message windows ask for: open a mailbox,
// fetch one message, delete one message, delete the marked messages of many accounts. They need
// no display; each returns an outcome the window shows.
#include "engine/Engine.h"
#include "engine/Passwords.h"
#include "engine/ServerTrust.h"
#include "mail/VopMsg.h"
#include "pop3/VopPOP3.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// Ends the connection without letting a failure of QUIT hide the failure that ended the work.
void QuitQuietly(pop3::TVopPOP& pop);

// Gives the account's server, port, user and password (as UTF-8) to the client (a port of 0
// is 110), with its security choice, the password form its server last took, the certificates trusted for its server and whether that server
// spoke TLS before (trust may be nullptr: "Automaticky", nothing trusted or seen).
void GiveAccount(pop3::TVopPOP& pop, const TAccount& account, const TServerTrust* trust = nullptr);
// The same with the account's address computed already.
void GiveAccount(pop3::TVopPOP& pop, const TAccount& account, const TAccountAddress& address,
                 const TServerTrust* trust);

// How opening a mailbox ended.
enum class TOpenResult { Opened, NoConnection, LoginRefused };

// GiveAccount, Connect and Login. Remembers a completed TLS and records a refused certificate
// in trust (when given; a store that cannot be written does not fail the session). With a
// keyring, an account whose password lives there logs in with the keyring's; a keyring that
// cannot be read then ends it as NoConnection before anything is sent, the reason in `note`.
TOpenResult OpenSession(pop3::TVopPOP& pop, const TAccount& account, TServerTrust* trust, TSessionNote& note,
                        platform::IKeyring* keyring = nullptr);

// The Czech text for the way the client's last Connect or Login failed: the reason, then the
// server's words (control characters removed, the password masked, cut to a sane length), the
// whole cut to fit the account's error text. Empty when the client gives no reason.
std::string SessionErrorText(const pop3::TVopPOP& pop, const std::string& certificateReason = {});

// A server's words (a reply, a greeting) as they may join a Czech text, in UTF-8: decoded
// as UTF-8 when valid, else windows-1250; control characters (C0, DEL, C1) removed; the
// password (UTF-8) masked in any letter case; cut to a sane length.
std::string ServerWords(std::string_view bytes, std::string_view password);

// The Czech text for a STAT that failed (refused, out of form, or its connection lost), with
// the server's words where there are any.
std::string StatErrorText(const pop3::TVopPOP& pop);
// Bounds every session opened while it lives (see TVopPOP::SessionLimit).
class TSessionLimit {
public:
    TSessionLimit(pop3::TVopPOP& pop, std::chrono::milliseconds limit) : FPop(pop) { FPop.SessionLimit = limit; }
    ~TSessionLimit() { FPop.SessionLimit = {}; }
    TSessionLimit(const TSessionLimit&) = delete;
    TSessionLimit& operator=(const TSessionLimit&) = delete;

private:
    pop3::TVopPOP& FPop;
};
// The Czech reason for certificate problems ("; " between several).
std::string CertificateReasonText(const std::vector<platform::TCertificateProblem>& problems);

// Connects, logs in and reads STAT for one account.
TOpenResult OpenMailbox(pop3::TVopPOP& pop, const TAccount& account, TServerTrust* trust = nullptr,
                        TSessionNote* note = nullptr, platform::IKeyring* keyring = nullptr);

// What trying an account's settings found; nothing of it is stored anywhere.
struct TTrialOutcome {
    bool LoggedIn = false;       // connected, logged in and STAT answered
    bool Reached = false;        // the server's address and port took the connection
    std::uint16_t MsgCount = 0;  // from STAT
    std::string Protection;      // "none", "stls" or "tls" as far as the session got
    pop3::TLoginFailure Failure = pop3::TLoginFailure::None;
    std::string ErrorText;       // the reason with the server's words; empty when none is known
    bool Aborted = false;        // given up at the user's request (TVopPOP::Abort)
    std::optional<TCertificateView> Refused; // the certificate that was refused
};

// Connects, logs in and reads STAT with `account` as it stands and the security choice
// `security`, using what trust knows of the server (trusted certificates, TLS seen before)
// without recording anything, then ends the session. `utf8Password`, when given, is sent in
// place of the record's (the dialog's password may live in the keyring).
// An event handler may end it early with pop.Abort() (the outcome says Aborted).
TTrialOutcome TryAccount(pop3::TVopPOP& pop, const TAccount& account, TSecurity security,
                         const TServerTrust* trust, const std::optional<std::string>& utf8Password = std::nullopt);

// One message of the last header load, as the windows name it.
struct TMsgRef {
    std::int32_t AccountIndex = 0;
    std::int32_t MsgIndex = 0; // 0-based, as in TMsgHeader
};

// Whether an id stands for more than one message of a UIDL listing: a mailbox listed so is
// taken as one without ids.
bool IdsRepeat(const std::map<std::uint16_t, std::string>& ids);

// The ids of a whole mailbox, asked once per connection when a number no longer names the
// message it named at the load.
struct TMailboxIds {
    bool Asked = false;
    std::map<std::uint16_t, std::string> Ids; // empty: refused, or an id repeated
};

// Where the message a header row was built from is now on the open connection, proven by
// its id (where the load had one), its LIST size and the digest of its header block (TOP n
// 0); found again by its id when the numbers moved. 0 when it is not there or cannot be
// proven (no digest was taken at the load). A lost connection raises.
std::uint16_t FindMessage(pop3::TVopPOP& pop, const TMsgHeader& header, TMailboxIds& ids);

// How fetching a message ended.
enum class TFetchResult {
    Fetched,   // msg holds the message
    Changed,   // the row's message is no longer on the server (or cannot be proven); msg untouched
    NotOpened, // no connection or the login was refused; msg untouched
    Failed     // STAT or RETR refused, the connection lost, the time up or the work stopped
};

// Fetches message `ref` of its account into `msg`, after finding and proving it (FindMessage),
// within kServerWorkSessionLimit; TVopPOP::Stop ends it at once. Unless
// Fetched, `problem` (when given) receives why, in Czech with the server's words (empty for
// Changed). A failure while parsing the message propagates after the connection is closed.
TFetchResult FetchMessage(TDrelvanEngine& engine, TMsgRef ref, mail::TVopMsg& msg, std::string* problem = nullptr);

// Outcome of deleting one message.
struct TDeleteOutcome {
    bool Deleted = false; // the server took the deletion and the QUIT that makes it final
    bool Changed = false; // the row's message is not on the server (or cannot be proven); nothing deleted
    bool Stopped = false; // the user stopped the work: the connection closed without QUIT
    std::string Problem;  // the server's or the connection's words when nothing was deleted
};

// Deletes message `ref` on its server, after finding and proving it as FetchMessage does.
TDeleteOutcome DeleteMessage(TDrelvanEngine& engine, TMsgRef ref);

// A marked message that is still on the server, and why.
struct TNotDeleted {
    TMsgRef Ref;
    std::string Reason; // the server's or the connection's words
};

// Outcome of deleting the marked messages.
struct TDeleteMarkedOutcome {
    bool Changed = false;      // some marked messages are gone from the server (Gone)
    std::vector<TMsgRef> Gone; // no longer on the server, or no longer provably the row's message
    std::vector<TNotDeleted> NotDeleted; // refused, unreachable, lost with their connection, stopped
    bool Stopped = false;      // the user stopped the work
};

// Deletes the marked messages in the order given; a change of account ends the previous
// account's connection with QUIT so that its deletions take effect. Each message is found and
// proven first (FindMessage): where the numbers moved it is found by its id, and one that is
// gone is listed in Gone. A refused DELE keeps that message and the others are still tried; a
// broken connection loses the deletions given on it, and the next marked message of that
// account tries again. A stop (TVopPOP::Stop) closes the connection without QUIT, so its
// deletions do not take effect, and tries nothing more. Every message kept for a reason other
// than being gone is listed in NotDeleted. Each session is bounded by kServerWorkSessionLimit.
TDeleteMarkedOutcome DeleteMarked(TDrelvanEngine& engine, const std::vector<TMsgRef>& marked);

} // namespace engine
