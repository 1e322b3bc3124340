#pragma once
// The POP3 client (RFC 1939): a blocking connection on the user-interface thread, the
// mailbox commands and the retrieval of messages and header blocks.
#include "mail/ByteText.h"
#include "platform/Transport.h"
#include "pop3/Limits.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mail {
class TVopMsg;
class TVopMsgList;
} // namespace mail

namespace pop3 {

// Raised for a socket failure or a command given while not connected; what() is the text.
class EVopPOPError : public std::runtime_error {
public:
    using runtime_error::runtime_error;
};

// Sender of a notification: the client itself, or the transport for the socket's own ones.
using TNotifyEvent = std::function<void(void* Sender)>;
using TOnError = std::function<void(void* Sender, int Error, const std::string& Msg)>;
using TOnBeforeRetrieve = std::function<void(void* Sender, std::uint16_t MsgIndex)>;
using TOnCodeProgressEvent = std::function<void(void* Sender, std::uint16_t Percent)>;
using TOnDeleteEvent = std::function<void(void* Sender, std::uint16_t MsgIndex)>;
using TSocketNotifyEvent = std::function<void(void* Sender, platform::ITransport& Socket)>;
using TToFromSocketEvent = std::function<void(void* Sender, const std::string& s)>;

// What a stopped work raises and leaves in LastError.
inline const char* const StoppedText = "Práce se serverem byla zastavena.";

// Codes that the error routine reports for refused commands.
inline constexpr int kErrLogin = 2001;
inline constexpr int kErrDelete = 2003;
inline constexpr int kErrRetrieve = 2004;
inline constexpr int kErrStat = 2006;

// One header block of RetrieveHeaders.
struct THeaderBlock {
    std::uint16_t Number = 0;
    // The message with its header fields and Size; the fields stay empty when not Taken.
    std::unique_ptr<mail::TVopMsg> Msg;
    // False when the server refused it or it was larger than MaxHeaderBlockSize.
    bool Taken = false;
    // Bytes of the header block that were kept.
    std::int64_t Bytes = 0;
};
// Takes each header block of RetrieveHeaders in order; false stops the load there.
using THeaderSink = std::function<bool(THeaderBlock& block)>;

// The whole mailbox as UIDL and LIST name it, message number -> unique id and size.
struct TMailboxListing {
    std::map<std::uint16_t, std::string> Ids;
    std::map<std::uint16_t, std::int64_t> Sizes;
    bool IdsListed = false;   // UIDL was answered (false: refused or not asked)
    bool SizesListed = false; // LIST was answered
};

// What one multi-line response may bring in all: bytes, and the time from its status line.
struct TReplyBound {
    std::int64_t MaxBytes = kMaxTransferSize;
    std::chrono::milliseconds Total = TransferTimeFor(kMaxTransferSize);
};
// How a session is protected.
enum class TTlsMode {
    Auto,     // implicit TLS on TlsPort, else STLS when the server offers it
    Implicit, // TLS from the first byte, on any port
    StartTls, // STLS, and no login when the server does not offer it
    None      // never TLS
};

// The step at which Connect or Login gave up, so that the user can be told why.
enum class TLoginFailure {
    None,
    Connection,       // no connection, or it broke
    Certificate,      // the server's certificate was refused (CertificateProblems)
    TlsHandshake,     // the TLS handshake failed otherwise
    StlsRefused,      // the server refused STLS (its words in LastReply)
    StlsNotOffered,   // STARTTLS required but not offered (CAPA's refusal in LastReply)
    TlsWithdrawn,     // the server spoke TLS before and offers no STLS now
    UserRefused,      // USER refused (LastReply)
    PassRefused       // PASS refused (LastReply)
};

// How a password goes out in PASS: as UTF-8 (what current servers expect) or in the
// windows-1250 form that older servers compare against.
enum class TPasswordForm { Utf8, Windows1250 };

// The POP3 client component; one instance serves every account in turn.
class TVopPOP {
public:
    // Takes the transport to talk through; nullptr means the real socket.
    explicit TVopPOP(std::unique_ptr<platform::ITransport> transport = nullptr);
    ~TVopPOP();
    TVopPOP(const TVopPOP&) = delete;
    TVopPOP& operator=(const TVopPOP&) = delete;

    std::string UserId;
    // The password as UTF-8; the windows-1250 form is derived from it where needed.
    std::string UserPasswd;
    // The form PASS tries first. A password with letters outside ASCII that the server
    // refuses is tried once more in the other form, on the same connection, where the
    // server takes another USER; an ASCII password is the same in both.
    TPasswordForm PasswordForm = TPasswordForm::Utf8;
    // The form of the last accepted PASS.
    TPasswordForm AcceptedPasswordForm = TPasswordForm::Utf8;
    std::string Port = "110";
    std::string Host;
    std::string StrErrorInFormatOfMsg = "Error en el formato del mensaje.";
    std::uint16_t RetrieveProgressStep = 10;
    bool GetUIDLsOnRetrieve = false;
    // A connection to this port is opened with implicit TLS (POP3S) in TTlsMode::Auto.
    std::uint16_t TlsPort = 995;
    // How the session is protected; with Auto and TlsSeenBefore (this server and port have
    // completed TLS before) a server that offers no STLS gets no password.
    TTlsMode Security = TTlsMode::Auto;
    bool TlsSeenBefore = false;
    // Certificates (DER) trusted for this server whatever their verification says.
    std::vector<std::string> PinnedCertificates;
    // Largest multi-line response taken, in bytes; a larger one fails the retrieval (2004).
    std::int64_t MaxTransferSize = kMaxTransferSize;
    // Largest RETR response of a message that LIST gave no size for.
    std::int64_t MaxUnlistedRetrieveSize = kMaxUnlistedRetrieveSize;
    std::int64_t MaxHeaderBlockSize = kMaxHeaderBlockSize;
    std::int64_t MaxHeaderTotal = kMaxHeaderTotal;
    // The time bounds of a reply (see kReplyTimeout, kTransferWindow, kMinWindowBytes).
    std::chrono::milliseconds ReplyTimeout = kReplyTimeout;
    std::chrono::milliseconds TransferWindow = kTransferWindow;
    std::int64_t MinWindowBytes = kMinWindowBytes;
    // The longest a session may last from Connect, whatever its replies; 0: no bound beyond
    // each reply's own. The caller sets it before Connect (see kCheckSessionLimit).
    std::chrono::milliseconds SessionLimit{0};

    TNotifyEvent OnConnect;
    TNotifyEvent OnDisconnect;
    TOnError OnError;
    TOnBeforeRetrieve OnBeforeRetrieve;
    TNotifyEvent OnAfterRetrieve;
    TOnCodeProgressEvent OnRetrieveProgress;
    TOnDeleteEvent OnDelete;
    TSocketNotifyEvent OnLookup;
    TSocketNotifyEvent OnConnecting;
    // Carries every line sent; a PASS line carries "PASS ****" in place of the password.
    TToFromSocketEvent OnSendTextToSocket;
    TToFromSocketEvent OnReceiveTextFromSocket;
    // Runs as soon as the server shows that it speaks TLS (an implicit TLS connection opened,
    // CAPA listing STLS, a certificate refused), always before USER is sent.
    TNotifyEvent OnTlsSeen;

    bool Connected = false;
    bool Failed = false;
    // Why the last Connect found no server to talk to, or the last socket failure, in Czech;
    // empty when neither happened.
    std::string LastError;
    std::string ReplyStatus;
    std::string LastReply;
    std::uint16_t MsgCount = 0;
    std::uint16_t NewCount = 0;
    std::uint16_t Progress = 0;
    std::uint16_t NextProgress = 0;
    std::vector<std::string> DeletedMsgs;
    // The lines of the last CAPA reply, as the server sent them.
    std::vector<std::string> Capabilities;
    // RetrieveHeaders pipelines where the server announces it (off: one exchange at a time).
    bool UsePipelining = true;
    // The last RetrieveAllHeaders stopped at MaxHeaderTotal: the list lacks the later messages.
    bool HeadersCut = false;
    // The protection of the last session: "none", "stls" or "tls" (once Connect/Login got there).
    std::string Protection = "none";
    // Where the last Connect or Login gave up; the refused certificate's problems and DER.
    TLoginFailure LoginFailure = TLoginFailure::None;
    std::vector<platform::TCertificateProblem> CertificateProblems;
    std::string RefusedCertificate;

    // Opens the connection and reads the greeting; never raises (see Connected, Failed).
    void Connect();
    // Ends the work in hand at once, from a handler that runs while the client waits: the
    // connection is closed without QUIT (deletions given on it do not take effect), the
    // running command raises EVopPOPError(StoppedText), and so does every later command
    // (Connect fails) until ClearStop.
    void Stop();
    void ClearStop() { FStopped = false; }
    bool Stopped() const { return FStopped; }
    // The last multi-line response was refused for its size (not cut short).
    bool ReplyTooLarge() const { return FReplyTooLarge; }
    // The size bound of the last multi-line response, in bytes.
    std::int64_t ReplyBytesBound() const { return FReplyBytesBound; }
    // Sends QUIT (the reply is not read) and closes; nothing when not connected.
    void Quit();
    // Gives the session up at once. Meant for an event handler that runs while the client
    // waits (it lets events through): the wait fails as a lost connection does, and so does
    // every command until the next Connect. Aborted() tells it apart from a real failure.
    void Abort() { FSocket->Abort(); }
    bool Aborted() const { return FSocket->Aborted(); }
    // Sends QUIT, reads the server's answer and closes: true when the server confirmed, which
    // for a session with deletions means they took effect. LastReply holds its words.
    bool QuitConfirmed();
    // CAPA, STLS as Security asks, then USER and PASS (in one send where the server lists
    // PIPELINING); true when both were accepted. Gives up before USER when the session
    // cannot be protected as asked (see LoginFailure).
    bool Login();
    // CAPA (RFC 2449) into Capabilities; false, with Capabilities empty and the connection
    // open, when the server refuses it (the command is optional).
    bool Capa();
    // Whether the last Capa listed this capability (its first word, in any letter case).
    bool HasCapability(std::string_view name) const;
    // Capa was called on this connection (whatever the server answered).
    bool CapaRead() const { return FCapaRead; }
    // RetrieveHeaders will pipeline: UsePipelining and the server lists PIPELINING.
    bool CanPipeline() const { return UsePipelining && HasCapability("PIPELINING"); }
    // STAT into MsgCount, then LAST into NewCount (both in one send where the server
    // pipelines). A refused STAT, one that names no count, or a connection lost on it sets
    // Failed (the connection is then closed). With `andListing` and a server that pipelines,
    // UIDL and LIST go out in the same send; ListMailbox(true, ...) then reads their replies.
    void GetStat(bool andListing = false);
    // The last GetStat learned no count (STAT refused, out of form, or its connection lost).
    // A refused LAST (RFC 1939 dropped it) sets Failed but not this: the count stands.
    bool StatFailed = false;
    // The last GetStat was answered "+OK" but named no count (no number, a sign, words).
    bool StatWithoutCount = false;
    // The last GetStat's count was above 65 535: MsgCount holds 65 535, the mailbox more.
    bool MsgCountCut = false;
    // DELE n; the server removes the message at QUIT.
    void DeleteMsg(std::uint16_t n);

    // Sends one command line, CR LF included.
    void SendText(const std::string& text);
    // Reads one reply (until its first CR LF has arrived) and parses its status line.
    std::string ReadReply();
    // Runs the error routine for a refused command with the given code.
    void ProtocolError(int code);
    // The error routine: closes the connection without QUIT and fires OnError.
    void SocketError(void* Sender, int Error);

    // Whether the text is a dotted IPv4 address.
    static bool IsIPAddress(const std::string& text);
    // The index-th number (from 1) of a reply text, or def.
    static int ExtractNumber(const std::string& text, std::uint16_t index, int def);

    // Fetches message n whole into msg; false when the server refused it.
    bool RetrieveMessage(std::uint16_t n, mail::TVopMsg& msg);
    // Fetches the header block of message n into msg; false when the server refused it.
    bool RetrieveHeader(std::uint16_t n, mail::TVopMsg& msg);
    // Empties list and fills it with the header block of every message not deleted here.
    int RetrieveAllHeaders(mail::TVopMsgList& list);
    // UIDL (when withIds) and LIST for the whole mailbox, in one exchange when CanPipeline.
    // A refusal of either is an answer (its Listed flag stays false, the connection open);
    // a reply out of form or beyond its bound raises after closing the connection.
    void ListMailbox(bool withIds, TMailboxListing& listing);
    // The header blocks of the given message numbers (ascending), each with its size, handed
    // to `sink` in that order; `sizes` are LIST's (may be empty). When CanPipeline, TOP n 0
    // for each number, then LIST of the last one, go out in a bounded window (kPipelineDepth,
    // kPipelineBytes) and the replies are read in order; the closing LIST must name that
    // message, so a server that answers a command twice or out of turn is found out.
    // Otherwise LIST n and TOP n 0 one at a time, each LIST checked to name n. A refused TOP
    // leaves that message empty (with LIST's size) and the others are still read. Raises,
    // after closing the connection, when the connection is lost or the replies are out of
    // step: nothing handed to `sink` before may then be trusted.
    void RetrieveHeaders(const std::vector<std::uint16_t>& numbers,
                         const std::map<std::uint16_t, std::int64_t>& sizes, const THeaderSink& sink);
    // The server's unique id of message n, empty when refused.
    std::string GetUIDL(std::uint16_t n);
    // UIDL for the whole mailbox in one exchange: message number -> unique id. False when
    // the server refuses it; the connection stays open (the command is optional). A list out
    // of form or beyond its bound (kMaxListLines, kMaxListLineLength) raises after closing.
    bool ListUIDLs(std::map<std::uint16_t, std::string>& ids);
    // TOP n 0 once more: the digest of its header block as RetrieveHeader records it in
    // HeaderDigest. Empty when the server refuses it (the connection stays open) or the
    // reply fails.
    std::string HeaderDigest(std::uint16_t n);
    // LIST n: the size of message n in octets, or -1 when the server refuses it or names
    // another message; the connection stays open.
    std::int64_t ListSize(std::uint16_t n);
    // Finishes a multi-line response whose first chunk was read; returns its lines without
    // the status and terminating lines, un-stuffed. size (for the progress percent) becomes
    // 1 when it was 0. A response cut short or too large reports 2004 and gives no lines.
    std::vector<std::string> ReceiveMultiLine(const std::string& firstChunk, std::int64_t& size);
    // Whether the last reply's status was "+OK" or "-ERR", the only two a server may give.
    bool StatusValid() const { return ReplyStatus == "+OK" || ReplyStatus == "-ERR"; }

private:
    bool Retrieve(std::uint16_t n, bool headerOnly, mail::TVopMsg& msg);
    void RetrieveHeadersPipelined(const std::vector<std::uint16_t>& numbers,
                                  const std::map<std::uint16_t, std::int64_t>& sizes,
                                  const THeaderSink& sink);
    // The rest of a TOP n 0 reply into block.Msg, as Retrieve takes it; false when the
    // connection failed (it is closed then).
    bool TakeHeaderBlock(const std::string& first, std::int64_t size, THeaderBlock& block);
    // Reads one reply of a pipelined batch to its end and drops it; false when the
    // connection failed.
    bool SkipReply();
    // A reply that is neither "+OK" nor "-ERR" ends the session as out of step.
    void RequireValidStatus(const char* command);
    // Several command lines in one send; the transcript still gets them one by one.
    void SendLines(const std::string& lines);
    // One sent line to OnSendTextToSocket, a password masked (and its form named when it
    // is not UTF-8).
    void Transcribe(const std::string& line);
    // ReceiveResponse into the assembler; a header block beyond MaxHeaderBlockSize is read
    // to its end without being kept and sets tooLarge.
    template <class Assembler>
    bool ReceiveHeaderOrMessage(const std::string& first, std::int64_t& size, bool headerOnly,
                                Assembler& assembler, bool& tooLarge);
    // Receives a TOP or RETR response (its status line read) into msg, in a buffer sized
    // `expected` up front. `size` is LIST's figure; negative when LIST gave none, and then
    // its magnitude only stands in for the progress and no size bound applies. False when
    // the transfer failed; `taken` false when a header block was too large (read to its end
    // and reported, msg left alone); `bytes` the text kept.
    bool ReceiveInto(const std::string& first, std::int64_t size, bool headerOnly,
                     std::size_t expected, mail::TVopMsg& msg, bool& taken, std::int64_t& bytes);
    // The bound of a TOP n 0 or RETR n reply of a message of `size` octets (LIST's).
    TReplyBound RetrieveReplyBound(bool headerOnly, std::int64_t size) const;
    bool ReceiveLines(const std::string& firstChunk, std::int64_t& size, const TReplyBound& bound,
                      std::vector<std::string>& lines);
    // Reads a multi-line response to its terminator, handing `feed` the first chunk and each
    // later one as it arrives; reports progress and refuses (closing the connection) what is
    // cut short, beyond bound, or what `feed` refuses by returning false. FReplyTooLarge
    // tells the last two from a lost connection.
    bool ReceiveResponse(const std::string& firstChunk, std::int64_t& size, const TReplyBound& bound,
                         const std::function<bool(std::string_view)>& feed);
    // UIDL or LIST of the whole mailbox, its status line read: each line "n word" handed to
    // `take` as it arrives (other lines are passed over). False when the connection was
    // lost; raises on a list beyond its bound.
    bool ReceiveListing(const std::string& first, const char* command,
                        const std::function<void(std::uint16_t, std::string_view)>& take);
    // Closes the connection and raises: the server's replies no longer fit the commands sent.
    [[noreturn]] void OutOfStep(const std::string& what);
    // The deadline for a reply that may take `length` from now, within the session's.
    void SetDeadline(std::chrono::milliseconds length);
    void RetrieveHeadersOneByOne(const std::vector<std::uint16_t>& numbers, const THeaderSink& sink);
    // The next bytes: those kept past an earlier reply first, else one receive.
    std::string ReceiveChunk();
    // Keeps bytes that came past the end of a reply, for the next read.
    void Unread(std::string_view bytes);
    // Drops the bytes kept for the next read. A server may not put anything ahead of the
    // TLS handshake: bytes read with the reply to STLS must go before it begins.
    void DiscardBuffered();
    // ReadReply for a one-line reply: what came after its CR LF stays for the next read.
    std::string ReadLineReply();
    // `reported`: bytes at the start of the chunk that the transcript has already had.
    void ParseReply(const std::string& chunk, std::size_t reported = 0);
    // CAPA and STLS before the login; false (connection closed) when no password may be sent.
    bool Secure();
    // STLS and the handshake; false (connection closed) when either fails.
    bool UpgradeToTls();
    void GiveUp(TLoginFailure failure);
    // The password's bytes in a form; empty when windows-1250 cannot hold it.
    std::string PasswordBytes(TPasswordForm form) const;
    // After a refused PASS: USER and PASS once more with the other form, where that can
    // help; true when the server took it.
    bool RetryPassword(TPasswordForm refused);
    [[noreturn]] void SocketFailure(const char* api);

    std::unique_ptr<platform::ITransport> FSocket;
    // Received bytes not yet read: what followed the end of the last reply.
    std::string FInBuffer;
    // Bytes at the start of the last chunk that came from FInBuffer.
    std::size_t FChunkReported = 0;
    // CAPA was sent on this connection (see CapaRead).
    bool FCapaRead = false;
    bool FListingSent = false; // UIDL and LIST went out with STAT, their replies unread
    // The greeting is awaited; a silence then on a plain connection to the TLS port means a
    // server that waits for a TLS handshake.
    bool FAwaitingGreeting = false;
    bool FPlainToTlsPort = false;
    // The last ReceiveResponse stopped at a bound, not at a lost connection.
    bool FReplyTooLarge = false;
    std::int64_t FReplyBytesBound = 0;
    // Set by Connect from SessionLimit; max() when there is none.
    platform::TTransportClock::time_point FSessionDeadline = platform::TTransportClock::time_point::max();
    // Bytes of the header block that the last RetrieveHeader kept.
    std::int64_t FLastHeaderSize = 0;
    bool FStopped = false;
    // Raises StoppedText after a Stop.
    void ThrowIfStopped() const;
    // The form of the PASS being sent, for the transcript.
    TPasswordForm FSendingForm = TPasswordForm::Utf8;
};

} // namespace pop3
