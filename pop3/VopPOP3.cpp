// The session: connection, greeting, CAPA, STLS and login, QUIT, and the error routine.
#include "pop3/VopPOP3.h"

#include "mail/VopMsg.h"
#include "platform/TextCodec.h"
#include "pop3/ReplyLines.h"

#include <algorithm>
#include <utility>

namespace pop3 {

using namespace detail;

TVopPOP::TVopPOP(std::unique_ptr<platform::ITransport> transport) : FSocket(std::move(transport)) {
    if (!FSocket) FSocket = std::make_unique<platform::TSocketTransport>();
    platform::ITransport* socket = FSocket.get();
    FSocket->Events.OnLookup = [this, socket] {
        if (OnLookup) OnLookup(socket, *socket);
    };
    FSocket->Events.OnConnecting = [this, socket] {
        if (OnConnecting) OnConnecting(socket, *socket);
    };
    FSocket->Events.OnConnect = [this, socket] {
        Connected = true;
        if (OnConnect) OnConnect(socket);
    };
    FSocket->Events.OnDisconnect = [this, socket] {
        Connected = false;
        if (OnDisconnect) OnDisconnect(socket);
    };
}


TVopPOP::~TVopPOP() {
    // The owner goes away: no notification may reach it any more.
    FSocket->Events = {};
    FSocket->Close();
}

namespace {

const char* const kNoConnection = "Nelze se připojit k serveru: ";
const char* const kTryTls = " Zkuste Zabezpečení: SSL/TLS";

// A TLS record (handshake or alert, any version) where a POP3 greeting belongs.
bool LooksLikeTls(const std::string& bytes) {
    return bytes.size() >= 2 && (bytes[0] == '\x16' || bytes[0] == '\x15') && bytes[1] == '\x03';
}

} // namespace

void TVopPOP::Stop() {
    FStopped = true;
    DiscardBuffered();
    // The wait in hand (an Open's too) gives up; the connection goes without QUIT.
    FSocket->Abort();
    FSocket->Close();
    Connected = false;
}

void TVopPOP::ThrowIfStopped() const {
    if (FStopped) throw EVopPOPError(StoppedText);
}

void TVopPOP::Connect() {
    LastError.clear();
    if (FStopped) {
        Failed = true;
        LoginFailure = TLoginFailure::Connection;
        LastError = StoppedText;
        return;
    }
    FAwaitingGreeting = false;
    DeletedMsgs.clear();
    // Nothing of an earlier connection is read on this one.
    DiscardBuffered();
    Capabilities.clear();
    FCapaRead = false;
    FListingSent = false;
    MsgCount = 0;
    const std::int32_t port = mail::StrToIntDef(Port, 110);
    platform::TTransportTarget target;
    if (IsIPAddress(Host)) {
        // Rebuilt from the numbers, so that forms such as "010.1.2.3" reach the socket as meant.
        int parts[4];
        std::string rest = Host;
        for (int& part : parts) {
            const std::size_t dot = rest.find('.');
            part = mail::StrToIntDef(rest.substr(0, dot), 0);
            rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
        }
        target.Address = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                         std::to_string(parts[2]) + "." + std::to_string(parts[3]);
    } else {
        target.HostName = Host;
    }
    target.VerifyName = Host;
    Failed = false;
    if (port < 1 || port > 65535) {
        Failed = true;
        return;
    }
    target.Port = std::uint16_t(port);
    target.ImplicitTls = Security == TTlsMode::Implicit || (Security == TTlsMode::Auto && target.Port == TlsPort);
    target.PinnedCertificates = PinnedCertificates;
    FSessionDeadline = SessionLimit.count() > 0 ? FSocket->Now() + SessionLimit
                                                : platform::TTransportClock::time_point::max();
    Protection = "none";
    LoginFailure = TLoginFailure::None;
    CertificateProblems.clear();
    RefusedCertificate.clear();
    try {
        if (!FSocket->Open(target) || FStopped) {
            FSocket->Close();
            Failed = true;
            LastError = FStopped ? StoppedText : kNoConnection +
                        platform::TransportFailureText(FSocket->LastFailure(), FSocket->LastErrorText()) + ".";
            CertificateProblems = FSocket->CertificateProblems();
            RefusedCertificate = FSocket->RefusedCertificate();
            LoginFailure = CertificateProblems.empty() ? TLoginFailure::Connection : TLoginFailure::Certificate;
            if (LoginFailure == TLoginFailure::Certificate && OnTlsSeen) OnTlsSeen(this);
            return;
        }
    } catch (const std::exception&) {
        Failed = true;
        LoginFailure = TLoginFailure::Connection;
        return;
    }
    if (target.ImplicitTls) {
        Protection = "tls";
        if (OnTlsSeen) OnTlsSeen(this);
    }
    FPlainToTlsPort = !target.ImplicitTls && target.Port == TlsPort;
    if (Connected) {
        FAwaitingGreeting = true;
        const std::string greeting = ReadReply();
        FAwaitingGreeting = false;
        if (!target.ImplicitTls && LooksLikeTls(greeting)) {
            LastError = std::string(kNoConnection) + "server na tomto portu čeká šifrované spojení (TLS)." + kTryTls;
            SocketError(this, 0);
        }
    }
    if (Failed) LoginFailure = TLoginFailure::Connection;
}

void TVopPOP::Quit() {
    if (!Connected) return;
    SendText("QUIT" + kCRLF);
    DeletedMsgs.clear();
    FSocket->Close();
    Connected = false;
    FSocket->ProcessEvents();
}

bool TVopPOP::QuitConfirmed() {
    if (!Connected) return false;
    SendText("QUIT" + kCRLF);
    ReadReply();
    const bool confirmed = !Failed;
    DeletedMsgs.clear();
    FSocket->Close();
    Connected = false;
    return confirmed;
}

bool TVopPOP::Login() {
    if (!Connected) throw EVopPOPError("Invalid Op. Not connected.");
    LoginFailure = TLoginFailure::None;
    if (!Secure()) return false;
    TPasswordForm form = PasswordForm;
    std::string password = PasswordBytes(form);
    if (password.empty() && !UserPasswd.empty()) {
        form = TPasswordForm::Utf8;
        password = UserPasswd;
    }
    FSendingForm = form;
    // Pipelined, PASS goes out with USER: to the same server over the same connection, a
    // round trip sooner. A refused USER still ends the session before PASS's answer.
    const bool together = CanPipeline();
    if (together)
        SendLines("USER " + UserId + kCRLF + "PASS " + password + kCRLF);
    else
        SendText("USER " + UserId + kCRLF);
    if (together)
        ReadLineReply(); // PASS's answer may have come with it
    else
        ReadReply();
    if (Failed) {
        GiveUp(TLoginFailure::UserRefused);
        return false;
    }
    if (!together) SendText("PASS " + password + kCRLF);
    ReadReply();
    if (!Failed) {
        AcceptedPasswordForm = form;
        return true;
    }
    if (RetryPassword(form)) return true;
    GiveUp(TLoginFailure::PassRefused);
    return false;
}

std::string TVopPOP::PasswordBytes(TPasswordForm form) const {
    if (form == TPasswordForm::Utf8) return UserPasswd;
    std::string bytes;
    if (!platform::TextToWin1250(QString::fromUtf8(UserPasswd.data(), qsizetype(UserPasswd.size())), bytes))
        return {};
    return bytes;
}

bool TVopPOP::RetryPassword(TPasswordForm refused) {
    const TPasswordForm other = refused == TPasswordForm::Utf8 ? TPasswordForm::Windows1250 : TPasswordForm::Utf8;
    const std::string password = PasswordBytes(other);
    // The same bytes would be refused again; a server busy or out of order (RFC 3206) is
    // no sign of the wrong form.
    if (ReplyStatus != "-ERR" || !Connected || password.empty() || password == PasswordBytes(refused) ||
        mail::UpperCase(LastReply).starts_with("[IN-USE]") || mail::UpperCase(LastReply).starts_with("[SYS/"))
        return false;
    const std::string refusal = LastReply;
    try {
        // RFC 1939 takes PASS only right after USER.
        SendText("USER " + UserId + kCRLF);
        ReadReply();
        if (!Failed) {
            FSendingForm = other;
            SendText("PASS " + password + kCRLF);
            ReadReply();
            FSendingForm = refused;
            if (!Failed) {
                AcceptedPasswordForm = other;
                return true;
            }
        }
    } catch (const EVopPOPError&) {
        // The server closed after the refusal: it allows no second try.
    }
    FSendingForm = refused;
    LastReply = refusal;
    LastError.clear();
    return false;
}

bool TVopPOP::Secure() {
    if (Protection == "tls" || Security == TTlsMode::None) return true;
    // A server that refuses CAPA lists nothing: without STLS it is taken as it is (RFC 2449
    // is optional), unless TLS is required or was seen there before.
    const bool listed = Capa();
    const std::string capaReply = listed ? std::string() : LastReply;
    if (!Connected || (Failed && !listed && capaReply.empty())) {
        GiveUp(TLoginFailure::Connection);
        return false;
    }
    if (HasCapability("STLS")) {
        if (OnTlsSeen) OnTlsSeen(this);
        return UpgradeToTls();
    }
    if (Security == TTlsMode::StartTls) {
        LastReply = capaReply;
        GiveUp(TLoginFailure::StlsNotOffered);
        return false;
    }
    if (TlsSeenBefore) {
        // Someone in between may have struck STLS from the list to read the password.
        LastReply.clear();
        GiveUp(TLoginFailure::TlsWithdrawn);
        return false;
    }
    return true;
}

bool TVopPOP::UpgradeToTls() {
    SendText("STLS" + kCRLF);
    ReadReply();
    if (Failed) {
        GiveUp(ReplyStatus == "-ERR" ? TLoginFailure::StlsRefused : TLoginFailure::Connection);
        return false;
    }
    // RFC 2595: bytes after the +OK and before the handshake are an attacker's, not the
    // server's. What came with the reply is dropped here and the transport drops what it
    // holds, so nothing read before the handshake is used after it.
    DiscardBuffered();
    if (!FSocket->StartTls()) {
        CertificateProblems = FSocket->CertificateProblems();
        RefusedCertificate = FSocket->RefusedCertificate();
        LastReply.clear();
        GiveUp(CertificateProblems.empty() ? TLoginFailure::TlsHandshake : TLoginFailure::Certificate);
        return false;
    }
    Protection = "stls";
    // The list may differ over TLS (SASL mechanisms, USER); an STLS offered again is ignored.
    const bool listed = Capa();
    if (!listed && !Connected) {
        GiveUp(TLoginFailure::Connection);
        return false;
    }
    return true;
}

void TVopPOP::GiveUp(TLoginFailure failure) {
    LoginFailure = failure;
    ProtocolError(kErrLogin);
}

bool TVopPOP::Capa() {
    Capabilities.clear();
    FCapaRead = true;
    if (!Connected) throw EVopPOPError("Not connected.");
    SendText("CAPA" + kCRLF);
    const std::string first = ReadReply();
    if (ReplyStatus != "+OK") {
        // A server from before RFC 2449 refuses it and still serves the session; an empty
        // reply means the connection is gone, which stays a failure.
        if (!first.empty()) Failed = false;
        return false;
    }
    const TOnCodeProgressEvent progress = std::exchange(OnRetrieveProgress, nullptr);
    std::int64_t size = 0;
    std::vector<std::string> lines;
    // Read before any TLS: whoever sits in between may answer, so the list is bounded.
    const bool whole = ReceiveLines(first, size, {kMaxCapaSize, ReplyTimeout}, lines);
    OnRetrieveProgress = progress;
    if (!whole && FReplyTooLarge)
        throw EVopPOPError("Odpověď serveru na CAPA je delší než " + std::to_string(kMaxCapaSize / 1024) +
                           " KiB; spojení bylo ukončeno.");
    if (!whole) return false;
    Capabilities = std::move(lines);
    return true;
}

bool TVopPOP::HasCapability(std::string_view name) const {
    return std::any_of(Capabilities.begin(), Capabilities.end(), [name](const std::string& line) {
        const std::string word = mail::Trim(line.substr(0, line.find(' ')));
        return mail::UpperCase(word) == mail::UpperCase(std::string(name));
    });
}

void TVopPOP::ProtocolError(int code) {
    SocketError(this, code);
}

void TVopPOP::SocketError(void* Sender, int Error) {
    Failed = true;
    DeletedMsgs.clear();
    DiscardBuffered();
    FSocket->Close();
    Connected = false;
    if (OnError) OnError(Sender, Error, LastReply);
}

void TVopPOP::SocketFailure(const char* api) {
    const int code = FSocket->LastErrorCode();
    const platform::TTransportFailure failure = FSocket->LastFailure();
    // Where it failed goes with the system's own words, for whoever reads a report.
    const std::string detail = FSocket->LastErrorText() + ", " + api;
    SocketError(FSocket.get(), code);
    // The user reads what happened in Czech, and what to try when it is known.
    LastError = (FAwaitingGreeting ? kNoConnection : "Spojení se serverem selhalo: ") +
                platform::TransportFailureText(failure, detail) + ".";
    if (FAwaitingGreeting && FPlainToTlsPort && failure == platform::TTransportFailure::NoAnswer)
        LastError += kTryTls;
    FAwaitingGreeting = false;
    throw EVopPOPError(LastError);
}

bool TVopPOP::IsIPAddress(const std::string& text) {
    std::string rest = text;
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.');
        if (dot == std::string::npos) return false;
        const std::int32_t part = mail::StrToIntDef(rest.substr(0, dot), -1);
        if (part < 0 || part > 255) return false;
        rest.erase(0, dot + 1);
    }
    const std::int32_t last = mail::StrToIntDef(rest, -1);
    return last >= 0 && last <= 255;
}

} // namespace pop3
