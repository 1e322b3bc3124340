/*
 * Plays a scripted server to a client under test, in process and without a real socket. Builder
 * calls append steps to a shared state, and each socket made from it walks those steps with one
 * common cursor, so a script can run across several connections. A transport call that meets a
 * fitting step consumes it and acts it out, while a misfit is reported as a test failure. The
 * ready-made mail exchanges are chains of the raw steps. Steps have to be in place before the
 * client call that needs them, and the script object checks at its end that none are left.
 */
#include "tests/support/FakeTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace testsupport {

namespace {

// Which call consumes a step depends on its kind. Open takes Accept, Refuse and RefuseCertificate;
// Send takes Expect, FailSend and Close; Receive takes Server, Pause, FailReceive and Close;
// StartTls takes StartTls and FailTls. Close and StartTls also skip some kinds without acting them
// out.
enum class TStepKind { Accept, Refuse, Server, Expect, Close, FailReceive, FailSend, Pause, StartTls, FailTls, RefuseCertificate };

// There is no default label, so a compiler that checks enum switches can point at a kind added
// without a text here.
const char* KindName(TStepKind kind) {
    switch (kind) {
    case TStepKind::Accept:
        return "accept the connection";
    case TStepKind::Refuse:
        return "refuse the connection";
    case TStepKind::Server:
        return "server sends";
    case TStepKind::Expect:
        return "client sends";
    case TStepKind::Close:
        return "server closes";
    case TStepKind::FailReceive:
        return "receive fails";
    case TStepKind::FailSend:
        return "send fails";
    case TStepKind::Pause:
        return "server pauses";
    case TStepKind::StartTls:
        return "TLS starts";
    case TStepKind::FailTls:
        return "TLS fails";
    case TStepKind::RefuseCertificate:
        return "implicit TLS refuses the certificate";
    }
    return "?";
}

// Control characters made visible, so that a failure message shows CR LF.
std::string Visible(const std::string& bytes) {
    std::string out;
    // The byte is unsigned so that 0xE9 compares as 233 and prints as \xE9. As a negative char it
    // would be widened to a long run of F digits.
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 32 || c > 126) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += char(c);
    }
    return out;
}

// Bytes changes its meaning with the kind: data to deliver, data to expect, the error text of
// Refuse, FailReceive and FailSend, or the certificate of FailTls and RefuseCertificate. The
// builders fill Kind, Bytes and Code by position, so the order of the fields matters.
struct TStep {
    TStepKind Kind;
    std::string Bytes;
    int Code = 0;
    std::chrono::milliseconds Length{0};
    std::vector<platform::TCertificateProblem> Problems{};
};

} // namespace

// Held by shared_ptr from the script object and from each socket, so a socket that outlives the
// script object still has valid state. The connection flags live here and not in the socket, so
// all sockets of one script act on the same connection.
struct TFakeTransport::TState {
    std::vector<TStep> Steps;
    // Index of the first step not yet used up. It only moves forward, and the script is finished
    // when it equals the number of steps.
    std::size_t Next = 0;
    std::size_t Offset = 0; // bytes of the current Server step already delivered
    bool Open = false;
    // Differs from Open: after the server leaves, Open stays true until the client closes, and
    // sends are still recorded but no longer consume steps.
    bool PeerClosed = false;
    std::string ClientBytes;
    std::string ClearClientBytes;
    // Decides whether Send also adds its bytes to ClearClientBytes. Open sets it from the target,
    // and a successful StartTls turns it on.
    bool Encrypted = false;
    std::vector<platform::TTransportTarget> Opens;
    std::vector<std::string> Journal;
    int EventsCalls = 0;
    platform::TTransportClock::time_point Now{};
    std::function<void()> OnProcessEvents;

    // The pointer goes into Steps. It survives ++Next, which is why callers still read the step
    // after consuming it, but appending steps can invalidate it.
    const TStep* Current() const { return Next < Steps.size() ? &Steps[Next] : nullptr; }
    std::string Describe() const {
        const TStep* step = Current();
        if (!step) return "the end of the script";
        return std::string(KindName(step->Kind)) +
               (step->Bytes.empty() ? "" : " \"" + Visible(step->Bytes) + "\"");
    }
};

namespace {

// Keeps no connection data of its own. Errors, certificate refusals, event handlers and the
// receive deadline go through the base class, as the client expects of any transport.
class TFakeSocket final : public platform::ITransport {
public:
    explicit TFakeSocket(std::shared_ptr<TFakeTransport::TState> state) : S(std::move(state)) {}

    bool Open(const platform::TTransportTarget& target) override {
        // Ends a connection that is still open, which also drops the server steps it left unread,
        // so that the cursor can stand on the next opening step.
        Close();
        S->Journal.push_back("open");
        S->Opens.push_back(target);
        S->PeerClosed = false;
        Fire(Events.OnLookup);
        Fire(Events.OnConnecting);
        // Clears what an earlier attempt left behind, so that a refusal seen after this call
        // belongs to this call.
        SetCertificateRefusal({}, {});
        S->Encrypted = target.ImplicitTls;
        const TStep* step = S->Current();
        // On a misfit the step is not consumed, so it is reported again as left over unless a
        // later call uses it.
        if (!step || (step->Kind != TStepKind::Accept && step->Kind != TStepKind::Refuse &&
                      step->Kind != TStepKind::RefuseCertificate)) {
            ADD_FAILURE() << "the client opens a connection where the script expects "
                          << S->Describe();
            SetLastError(ECONNREFUSED, "Connection refused");
            return false;
        }
        // The step is consumed before any further handler fires, so a handler that calls back into
        // the transport already meets the next step.
        ++S->Next;
        if (step->Kind == TStepKind::RefuseCertificate) {
            // The refusal and the error are set before OnDisconnect, so that a handler can read
            // them. Open stays false, so a later Close does nothing and fires no second event.
            SetCertificateRefusal(step->Problems, step->Bytes);
            SetLastError(EPROTO, "The certificate was refused");
            Fire(Events.OnDisconnect);
            return false;
        }
        if (step->Kind == TStepKind::Refuse) {
            SetLastError(step->Code, step->Bytes);
            Fire(Events.OnDisconnect);
            return false;
        }
        S->Open = true;
        Fire(Events.OnConnect);
        return true;
    }

    std::int64_t Send(const char* data, std::size_t size) override {
        S->Journal.push_back("send");
        if (!S->Open) return 0;
        const std::string bytes(data, size);
        // Recorded before the script is consulted, so the bytes of a failing or unexpected send
        // show up in ClientBytes too. Sends without a connection return earlier and leave only a
        // journal entry.
        S->ClientBytes += bytes;
        if (!S->Encrypted) S->ClearClientBytes += bytes;
        if (S->PeerClosed) return std::int64_t(size);
        const TStep* step = S->Current();
        if (step && step->Kind == TStepKind::Close) {
            // The client writes into a connection the server has already left.
            ++S->Next;
            S->PeerClosed = true;
            return std::int64_t(size);
        }
        // The connection stays open after a failed send. The client still has to call Close to get
        // OnDisconnect and to open anew without an extra close.
        if (step && step->Kind == TStepKind::FailSend) {
            ++S->Next;
            SetLastError(step->Code, step->Bytes);
            return -1;
        }
        if (!step || step->Kind != TStepKind::Expect) {
            ADD_FAILURE() << "the client sends \"" << Visible(bytes)
                          << "\" where the script expects " << S->Describe();
            return std::int64_t(size);
        }
        // One send must match one Expect step as a whole: a command written in two sends fails
        // even if the joined bytes are right. EXPECT_EQ does not stop the test, so the step is
        // consumed and the dialogue goes on after a mismatch.
        EXPECT_EQ(Visible(bytes), Visible(step->Bytes)) << "unexpected bytes from the client";
        ++S->Next;
        return std::int64_t(size);
    }

    std::int64_t Receive(char* buffer, std::size_t max) override {
        S->Journal.push_back("recv");
        if (!S->Open || S->PeerClosed || max == 0) return 0;
        const TStep* step = S->Current();
        // Pauses pass on the fake clock until bytes come or the deadline is reached.
        while (step && step->Kind == TStepKind::Pause) {
            // With the clock at 0, pauses of 300 and 500 ms and a deadline of 600 ms, the first
            // pause moves the clock to 300. The second would reach 800, so the clock stops at 600
            // and the receive fails. A pause that ends exactly at the deadline still passes.
            if (S->Now + step->Length > ReceiveDeadline()) {
                S->Now = ReceiveDeadline();
                ++S->Next;
                SetLastError(ETIMEDOUT, "Connection timed out");
                return -1;
            }
            S->Now += step->Length;
            ++S->Next;
            step = S->Current();
        }
        if (step && step->Kind == TStepKind::Close) {
            ++S->Next;
            S->PeerClosed = true;
            return 0;
        }
        if (step && step->Kind == TStepKind::FailReceive) {
            ++S->Next;
            SetLastError(step->Code, step->Bytes);
            return -1;
        }
        if (!step || step->Kind != TStepKind::Server) {
            ADD_FAILURE() << "the client waits for the server where the script expects "
                          << S->Describe();
            SetLastError(ETIMEDOUT, "Connection timed out");
            return -1;
        }
        // Delivers from one step only, never joining two. A step of 10 bytes read with max 4 comes
        // as 4, 4 and 2 bytes, and only the last read moves the cursor.
        const std::size_t count = std::min(max, step->Bytes.size() - S->Offset);
        std::memcpy(buffer, step->Bytes.data() + S->Offset, count);
        S->Offset += count;
        if (S->Offset == step->Bytes.size()) {
            // Offset belongs to the current step, so it must be 0 whenever the cursor moves on.
            // Close and StartTls reset it for the same reason when they skip a step read in part.
            S->Offset = 0;
            ++S->Next;
        }
        return std::int64_t(count);
    }

    void Close() override {
        if (!S->Open) return;
        S->Journal.push_back("close");
        // Cleared before OnDisconnect fires, so a handler that calls Close again returns at once.
        S->Open = false;
        // What the server was still sending is lost with the connection: a client that stops
        // reading a flood and closes leaves the rest of it unread.
        while (S->Current() && (S->Current()->Kind == TStepKind::Server || S->Current()->Kind == TStepKind::Pause ||
                                S->Current()->Kind == TStepKind::Close)) {
            S->Offset = 0;
            ++S->Next;
        }
        Fire(Events.OnDisconnect);
    }

    bool StartTls() override {
        S->Journal.push_back("starttls");
        SetCertificateRefusal({}, {});
        // Bytes the server sent before the handshake are never received.
        while (S->Current() && S->Current()->Kind == TStepKind::Server) {
            S->Offset = 0;
            ++S->Next;
        }
        const TStep* step = S->Current();
        // A misfit leaves both the connection and the step as they were; only the test failure and
        // the error are recorded.
        if (!S->Open || !step || (step->Kind != TStepKind::StartTls && step->Kind != TStepKind::FailTls)) {
            ADD_FAILURE() << "the client starts TLS where the script expects " << S->Describe();
            SetLastError(EPROTO, "TLS failed");
            return false;
        }
        ++S->Next;
        if (step->Kind == TStepKind::StartTls) {
            S->Encrypted = true;
            return true;
        }
        // Without problems the failure counts as one of the handshake itself, so no refusal is
        // recorded and the certificate bytes are not used.
        if (!step->Problems.empty()) SetCertificateRefusal(step->Problems, step->Bytes);
        SetLastError(EPROTO, step->Problems.empty() ? "The TLS handshake failed" : "The certificate was refused");
        // The connection ends here without Close, so the journal gets no "close" entry and server
        // steps that follow are not skipped.
        S->Open = false;
        Fire(Events.OnDisconnect);
        return false;
    }

    bool IsOpen() const override { return S->Open; }

    platform::TTransportClock::time_point Now() const override { return S->Now; }

    void ProcessEvents() override {
        ++S->EventsCalls;
        S->Journal.push_back("events");
        // Runs after the call is counted and journalled, so the handler sees its own call in both.
        if (S->OnProcessEvents) S->OnProcessEvents();
    }

private:
    std::shared_ptr<TFakeTransport::TState> S;
};

} // namespace

TFakeTransport::TFakeTransport() : FState(std::make_shared<TState>()) {}

// The client's dialogue must be over by now, because steps it would use later count as left over.
TFakeTransport::~TFakeTransport() {
    if (!Done())
        ADD_FAILURE() << "the script has steps left over, the next being " << FState->Describe();
}

std::unique_ptr<platform::ITransport> TFakeTransport::MakeTransport() {
    return std::make_unique<TFakeSocket>(FState);
}

TFakeTransport& TFakeTransport::AcceptOpen() {
    FState->Steps.push_back({TStepKind::Accept, {}});
    return *this;
}

TFakeTransport& TFakeTransport::RefuseOpen(int code, std::string text) {
    FState->Steps.push_back({TStepKind::Refuse, std::move(text), code});
    return *this;
}

TFakeTransport& TFakeTransport::Server(std::string bytes) {
    // An empty step would make Receive return 0, which means that the server has closed, so none
    // is added.
    if (!bytes.empty()) FState->Steps.push_back({TStepKind::Server, std::move(bytes)});
    return *this;
}

TFakeTransport& TFakeTransport::ServerPieces(const std::string& bytes, std::size_t piece) {
    // The piece size must be at least 1, since the loop advances by it. Seven bytes in pieces of 3
    // become steps of 3, 3 and 1 bytes.
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        Server(bytes.substr(at, piece));
    return *this;
}

TFakeTransport& TFakeTransport::ExpectClient(std::string bytes) {
    FState->Steps.push_back({TStepKind::Expect, std::move(bytes)});
    return *this;
}

TFakeTransport& TFakeTransport::ServerClose() {
    FState->Steps.push_back({TStepKind::Close, {}});
    return *this;
}

TFakeTransport& TFakeTransport::FailReceive(int code, std::string text) {
    FState->Steps.push_back({TStepKind::FailReceive, std::move(text), code});
    return *this;
}

TFakeTransport& TFakeTransport::FailSend(int code, std::string text) {
    FState->Steps.push_back({TStepKind::FailSend, std::move(text), code});
    return *this;
}

TFakeTransport& TFakeTransport::Pause(std::chrono::milliseconds length) {
    TStep step{TStepKind::Pause, {}};
    // Set by name because the third positional field is Code, not Length.
    step.Length = length;
    FState->Steps.push_back(std::move(step));
    return *this;
}

TFakeTransport& TFakeTransport::StartTls() {
    FState->Steps.push_back({TStepKind::StartTls, {}});
    return *this;
}

TFakeTransport& TFakeTransport::FailStartTls(std::vector<platform::TCertificateProblem> problems, std::string der) {
    TStep step{TStepKind::FailTls, std::move(der)};
    step.Problems = std::move(problems);
    FState->Steps.push_back(std::move(step));
    return *this;
}

TFakeTransport& TFakeTransport::RefuseCertificate(std::vector<platform::TCertificateProblem> problems, std::string der) {
    TStep step{TStepKind::RefuseCertificate, std::move(der)};
    step.Problems = std::move(problems);
    FState->Steps.push_back(std::move(step));
    return *this;
}

TFakeTransport& TFakeTransport::Greeting(const std::string& line) {
    return AcceptOpen().Server(line + "\r\n");
}

TFakeTransport& TFakeTransport::Login(const std::string& user, const std::string& password) {
    return Capa().UserPass(user, password);
}

TFakeTransport& TFakeTransport::UserPass(const std::string& user, const std::string& password) {
    // Two separate exchanges force the client to read the first answer before it sends PASS, since
    // a send that meets a Server step fails.
    return ExpectClient("USER " + user + "\r\n")
        .Server("+OK\r\n")
        .ExpectClient("PASS " + password + "\r\n")
        .Server("+OK logged in\r\n");
}

TFakeTransport& TFakeTransport::Capa(const std::vector<std::string>& lines) {
    std::string reply = "+OK Capability list follows\r\n";
    for (const std::string& line : lines)
        reply += line + "\r\n";
    return ExpectClient("CAPA\r\n").Server(reply + ".\r\n");
}

TFakeTransport& TFakeTransport::Stat(int count, long long octets) {
    return ExpectClient("STAT\r\n")
        .Server("+OK " + std::to_string(count) + " " + std::to_string(octets) + "\r\n");
}

TFakeTransport& TFakeTransport::PipelinedUserPass(const std::string& user, const std::string& password) {
    // A single Expect step demands that both commands arrive in one send. Both answers form one
    // step too, so one receive may return them together.
    return ExpectClient("USER " + user + "\r\nPASS " + password + "\r\n").Server("+OK\r\n+OK logged in\r\n");
}

TFakeTransport& TFakeTransport::PipelinedStat(int count, int last, long long octets) {
    return ExpectClient("STAT\r\nLAST\r\n")
        .Server("+OK " + std::to_string(count) + " " + std::to_string(octets) + "\r\n+OK " +
                std::to_string(last) + "\r\n");
}

TFakeTransport& TFakeTransport::PipelinedStatAndListing(int count, int last, const std::string& listing) {
    // The listing is appended as it stands, so it must bring its own status lines, CR LF ends and
    // closing dots. The total size is always announced as 0.
    return ExpectClient("STAT\r\nLAST\r\nUIDL\r\nLIST\r\n")
        .Server("+OK " + std::to_string(count) + " 0\r\n+OK " + std::to_string(last) + "\r\n" + listing);
}

TFakeTransport& TFakeTransport::Last(int last) {
    return ExpectClient("LAST\r\n").Server("+OK " + std::to_string(last) + "\r\n");
}

TFakeTransport& TFakeTransport::List(int n, long long size) {
    return ExpectClient("LIST " + std::to_string(n) + "\r\n")
        .Server("+OK " + std::to_string(n) + " " + std::to_string(size) + "\r\n");
}

TFakeTransport& TFakeTransport::Top(int n, const std::string& header) {
    return ExpectClient("TOP " + std::to_string(n) + " 0\r\n").Server("+OK\r\n" + Stuff(header));
}

TFakeTransport& TFakeTransport::Header(int n, const std::string& header, long long size) {
    return List(n, size).Top(n, header);
}

TFakeTransport& TFakeTransport::Retr(int n, const std::string& message) {
    // The announced size is that of the text as given, before line ends are changed and dots
    // doubled. "a\n.b\n" is announced as 5 octets but sent as 11, the closing dot line included.
    const std::string body = Stuff(message);
    return ExpectClient("RETR " + std::to_string(n) + "\r\n")
        .Server("+OK " + std::to_string(message.size()) + " octets\r\n" + body);
}

TFakeTransport& TFakeTransport::Proof(int n, const std::string& id, long long size, const std::string& header) {
    return Uidl(n, id).List(n, size).Top(n, header);
}

TFakeTransport& TFakeTransport::Uidl(int n, const std::string& id) {
    return ExpectClient("UIDL " + std::to_string(n) + "\r\n")
        .Server("+OK " + std::to_string(n) + " " + id + "\r\n");
}

TFakeTransport& TFakeTransport::Dele(int n) {
    return ExpectClient("DELE " + std::to_string(n) + "\r\n").Server("+OK message deleted\r\n");
}

TFakeTransport& TFakeTransport::Quit() {
    // No answer is scripted, so a client that tries to read one runs into whatever step comes
    // next.
    return ExpectClient("QUIT\r\n");
}

TFakeTransport& TFakeTransport::QuitConfirmed(const std::string& line) {
    return ExpectClient("QUIT\r\n").Server(line + "\r\n");
}

std::string TFakeTransport::Stuff(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    // Splitting at LF and dropping a trailing CR makes LF and CR LF input come out alike. "a\n.b"
    // becomes the lines "a", "..b" and ".", and an empty text gives only the closing dot line.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '.') out += '.';
        out += line + "\r\n";
    }
    return out + ".\r\n";
}

bool TFakeTransport::Done() const {
    // A Server step read only in part still counts as unused, because the cursor moves with its
    // last byte.
    return FState->Next == FState->Steps.size();
}

std::string TFakeTransport::ClientBytes() const {
    return FState->ClientBytes;
}

std::string TFakeTransport::ClearClientBytes() const {
    return FState->ClearClientBytes;
}

std::vector<platform::TTransportTarget> TFakeTransport::Opens() const {
    return FState->Opens;
}

std::vector<std::string> TFakeTransport::Journal() const {
    return FState->Journal;
}

int TFakeTransport::ProcessEventsCalls() const {
    return FState->EventsCalls;
}

void TFakeTransport::SetOnProcessEvents(std::function<void()> handler) {
    FState->OnProcessEvents = std::move(handler);
}

} // namespace testsupport
