#pragma once
// Byte-stream transport under the POP3 client: a blocking TCP connection, optionally with
// implicit TLS. The client talks only to ITransport, so tests can put a scripted fake in.
#include <chrono>
#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The clock that receive deadlines are measured in.
using TTransportClock = std::chrono::steady_clock;

// Where to connect. Exactly one of HostName and Address is used: Address (dotted IPv4)
// when it is non-empty, else HostName, which is resolved to its first IPv4 address.
struct TTransportTarget {
    std::string HostName;
    std::string Address;
    std::uint16_t Port = 0;
    bool ImplicitTls = false;
    // Name the server's certificate must carry; the host text as the user typed it.
    std::string VerifyName;
    // Certificates (DER) the user trusts for this server: one of them is accepted as it is,
    // self-signed or made out to another name; any other is verified as usual.
    std::vector<std::string> PinnedCertificates;
};

// Why the server's certificate was refused.
enum class TCertificateProblem {
    SelfSigned,   // signed by itself (or a chain ends in a self-signed root nobody trusts)
    Untrusted,    // its issuer is not trusted
    Expired,      // past its validity
    NotYetValid,  // before its validity
    NameMismatch, // made out to another name than the one typed
    Other         // any other verification failure
};

// What kind of failure the last one was, as the user is told it.
enum class TTransportFailure {
    None,
    Refused,            // nothing listens on that port
    NoAnswer,           // no answer in time
    NameNotFound,       // the server's name does not resolve
    NetworkUnreachable, // no route to the network or the server
    TlsFailed,          // the TLS handshake failed
    Closed,             // the server ended the connection
    Aborted,            // given up at the user's request (Abort)
    Other
};

// The kind of failure a system error number stands for.
TTransportFailure TransportFailureOf(int code);

// The reason in Czech, to follow "Nelze se připojit k serveru: " and the like; `systemText`
// says what an Other failure was.
std::string TransportFailureText(TTransportFailure failure, const std::string& systemText = {});

// Notifications of the transport, each optional. Sender of each is the transport itself.
struct TTransportEvents {
    std::function<void()> OnLookup;     // before the server's address is worked out
    std::function<void()> OnConnecting; // before the connection attempt
    std::function<void()> OnConnect;    // once the connection (and TLS, if any) is up
    std::function<void()> OnDisconnect; // when an open or half-made connection is closed
};

// Blocking byte-stream connection; every call returns only when it is done.
class ITransport {
public:
    virtual ~ITransport() = default;

    // Opens the connection; false on any failure (LastErrorCode/LastErrorText tell why).
    virtual bool Open(const TTransportTarget& target) = 0;
    // Sends the whole buffer. Returns the count sent, 0 while not connected (no error),
    // -1 on a failure (the connection is then unusable; call Close).
    virtual std::int64_t Send(const char* data, std::size_t size) = 0;
    // Waits until at least one byte is there and returns at most `max` bytes. Returns 0
    // when the peer has closed the connection or while not connected, -1 on a failure
    // (ETIMEDOUT when no byte came before the receive deadline or the idle time-out).
    virtual std::int64_t Receive(char* buffer, std::size_t max) = 0;
    // Closes the connection; OnDisconnect fires when it was open.
    virtual void Close() = 0;
    // Turns the open plain connection into TLS (STARTTLS), verified as an implicit TLS one.
    // Bytes received before the handshake are thrown away. On failure the connection is
    // closed and false returned (LastErrorCode/LastErrorText, CertificateProblems tell why).
    virtual bool StartTls() {
        SetLastError(EPROTONOSUPPORT, "TLS is not available");
        return false;
    }
    // True between a successful Open and Close (a peer's close is seen only by Receive).
    virtual bool IsOpen() const = 0;
    // Gives the connection up at once, also from an event handler that runs while a call
    // waits (see ProcessEvents): that call and every later one fail (TTransportFailure::Aborted)
    // until the next Open, which starts afresh.
    void Abort() { FAborted = true; }
    bool Aborted() const { return FAborted; }
    // Lets the user interface handle its pending events (nothing when there is none).
    virtual void ProcessEvents() = 0;

    // The time as the transport counts it; a scripted transport keeps a clock of its own.
    virtual TTransportClock::time_point Now() const { return TTransportClock::now(); }
    // No receive waits past this point, however steadily bytes trickle in before it;
    // time_point::max() (the default) for no bound beyond the idle time-out.
    void SetReceiveDeadline(TTransportClock::time_point deadline) { FReceiveDeadline = deadline; }
    TTransportClock::time_point ReceiveDeadline() const { return FReceiveDeadline; }

    // The system's error number, text and kind of the last failure.
    int LastErrorCode() const { return FLastErrorCode; }
    const std::string& LastErrorText() const { return FLastErrorText; }
    TTransportFailure LastFailure() const { return FLastFailure; }
    // Why the last Open or StartTls refused the server's certificate, and that certificate
    // (DER); both empty when the last one did not fail on the certificate.
    const std::vector<TCertificateProblem>& CertificateProblems() const { return FCertificateProblems; }
    const std::string& RefusedCertificate() const { return FRefusedCertificate; }

    TTransportEvents Events;

protected:
    void SetLastError(int code, std::string text) { SetLastError(code, std::move(text), TransportFailureOf(code)); }
    // An Open clears an earlier Abort.
    void ClearAbort() { FAborted = false; }
    // Fails the call as Abort asks: false when no Abort came.
    bool FailIfAborted() {
        if (!FAborted) return false;
        SetLastError(ECANCELED, "aborted", TTransportFailure::Aborted);
        return true;
    }
    void SetLastError(int code, std::string text, TTransportFailure failure) {
        FLastErrorCode = code;
        FLastErrorText = std::move(text);
        FLastFailure = failure;
    }
    void SetCertificateRefusal(std::vector<TCertificateProblem> problems, std::string der) {
        FCertificateProblems = std::move(problems);
        FRefusedCertificate = std::move(der);
    }
    static void Fire(const std::function<void()>& event) {
        if (event) event();
    }

private:
    TTransportClock::time_point FReceiveDeadline = TTransportClock::time_point::max();
    bool FAborted = false;
    int FLastErrorCode = 0;
    std::string FLastErrorText;
    TTransportFailure FLastFailure = TTransportFailure::None;
    std::vector<TCertificateProblem> FCertificateProblems;
    std::string FRefusedCertificate;
};

// Lets the user interface handle its pending events; nothing when no application object
// exists (a tool or a test without one).
void ProcessPendingEvents();

// Limits and trust settings of the real socket transport.
struct TSocketTransportOptions {
    // Opening (name lookup, TCP connect, TLS handshake) gives up after this.
    std::chrono::milliseconds ConnectTimeout{30000};
    // A send or receive that makes no progress for this long fails with a time-out.
    std::chrono::milliseconds IdleTimeout{60000};
    // PEM files of further certificate authorities trusted besides the system's store.
    std::vector<std::string> ExtraCaFiles;
};

// The real transport on QSslSocket, used synchronously in short waits between which the
// user interface's pending events are processed (when an application object exists).
class TSocketTransport final : public ITransport {
public:
    explicit TSocketTransport(TSocketTransportOptions options = {});
    ~TSocketTransport() override;
    TSocketTransport(const TSocketTransport&) = delete;
    TSocketTransport& operator=(const TSocketTransport&) = delete;

    bool Open(const TTransportTarget& target) override;
    std::int64_t Send(const char* data, std::size_t size) override;
    std::int64_t Receive(char* buffer, std::size_t max) override;
    void Close() override;
    bool StartTls() override;
    bool IsOpen() const override;
    void ProcessEvents() override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace platform
