#include "pop3/VopPOP3.h"

#include "mail/VopMsg.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>

namespace pop3 {

namespace {

const std::string kCRLF = "\r\n";
const std::string kTerminator = "\r\n.\r\n";

std::uint16_t Clamp16(std::int64_t value) {
    return std::uint16_t(std::clamp<std::int64_t>(value, 0, 65535));
}

std::string Command(const char* verb, std::uint16_t n, const char* suffix = "") {
    return std::string(verb) + " " + std::to_string(n) + suffix + kCRLF;
}

// Splits a byte stream into lines as it arrives: a line ends at CR LF, a lone CR or a
// lone LF, and a break at the very end makes no empty last line. The first line (the
// status line) is dropped and every line is un-stuffed as it is completed. The sink
// collects the lines (see TListSink).
template <class Sink>
class TLineAssembler {
public:
    explicit TLineAssembler(Sink& sink) : FSink(sink) {}

    void Feed(std::string_view data) {
        std::size_t at = 0;
        // The LF of a CR LF pair that the previous chunk split.
        if (FAfterCR && !data.empty()) {
            FAfterCR = false;
            if (data[0] == '\n') at = 1;
        }
        const char* base = data.data();
        std::size_t cr = 0; // next CR at or after `at`, data.size() when none
        bool crKnown = false;
        while (at < data.size()) {
            if (!crKnown || cr < at) {
                const void* found = std::memchr(base + at, '\r', data.size() - at);
                cr = found ? std::size_t(static_cast<const char*>(found) - base) : data.size();
                crKnown = true;
            }
            const void* lf = std::memchr(base + at, '\n', cr - at);
            const std::size_t end = lf ? std::size_t(static_cast<const char*>(lf) - base) : cr;
            FSink.Append(std::string_view(base + at, end - at));
            if (end == data.size()) return;
            EndLine();
            at = end + 1;
            if (base[end] == '\r') {
                if (at == data.size())
                    FAfterCR = true;
                else if (base[at] == '\n')
                    ++at;
            }
        }
    }

    // Ends the stream: keeps a last line without break, then drops the terminating line.
    void Finish() {
        if (!FSink.CurrentEmpty()) EndLine();
        if (FStatusDropped) FSink.DropLast();
    }

private:
    void EndLine() {
        if (!FStatusDropped) {
            FStatusDropped = true;
            FSink.DiscardCurrent();
            return;
        }
        FSink.EndLine();
    }

    Sink& FSink;
    bool FAfterCR = false;
    bool FStatusDropped = false;
};

// RFC 1939 byte-stuffing: a line of the message that began with "." got another one.
bool IsStuffed(std::string_view line) {
    return line.size() > 1 && line.front() == '.';
}

// Collects the lines as a list of strings.
class TListSink {
public:
    explicit TListSink(std::vector<std::string>& lines) : FLines(lines) {}
    void Append(std::string_view piece) { FCurrent.append(piece); }
    bool CurrentEmpty() const { return FCurrent.empty(); }
    void DiscardCurrent() { FCurrent.clear(); }
    void EndLine() {
        if (IsStuffed(FCurrent)) FCurrent.erase(0, 1);
        FLines.push_back(std::move(FCurrent));
        FCurrent.clear();
    }
    void DropLast() {
        if (!FLines.empty()) FLines.pop_back();
    }

private:
    std::vector<std::string>& FLines;
    std::string FCurrent;
};

// Collects the lines in a compact line list (the bytes of all lines in one buffer, a byte or
// two of length per line), which the message then takes over whole: a reply of millions of
// short lines costs a few bytes per line, not a view or a string per line.
class TTextSink {
public:
    // `expected` is the announced size of the response, which sizes the buffer up front.
    explicit TTextSink(std::size_t expected) { FLines.reserve(expected, 0); }
    void Append(std::string_view piece) { FLines.AppendOpen(piece); }
    bool CurrentEmpty() const { return FLines.OpenLine().empty(); }
    void DiscardCurrent() { FLines.DiscardOpen(); }
    void EndLine() {
        if (IsStuffed(FLines.OpenLine())) FLines.EraseOpen(1);
        FLines.CloseLine();
    }
    void DropLast() {
        if (!FLines.empty()) FLines.pop_back();
    }
    // The completed lines, each followed by an LF, as the header digest reads them.
    std::string Text() const {
        std::string text;
        text.reserve(TextSize());
        for (const std::string_view line : FLines) {
            text += line;
            text += '\n';
        }
        return text;
    }
    // The size of Text().
    std::size_t TextSize() const { return FLines.TextBytes() + FLines.size(); }
    // Whether a line holds a NUL byte.
    bool HoldsNul() const {
        const std::string_view text = FLines.Text();
        return std::memchr(text.data(), '\0', text.size()) != nullptr;
    }
    // Hands the lines over; with `headerBlock` only those before the first empty one (what
    // follows the header block of a TOP reply is not kept).
    mail::TLineList TakeLines(bool headerBlock) {
        if (headerBlock) {
            std::size_t count = 0;
            for (const std::string_view line : FLines) {
                if (line.empty()) break;
                ++count;
            }
            FLines.Truncate(count);
        }
        return std::move(FLines);
    }

private:
    mail::TLineList FLines;
};

// The fingerprint of a header block: its un-stuffed lines, each ended by LF.
std::string Digest(std::string_view text) {
    return QCryptographicHash::hash(QByteArrayView(text.data(), qsizetype(text.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Hands the completed lines over to the message (with `headerOnly` the header block and its
// digest); returns the size of the text they made. What is read of the lines is read before
// the message takes them over.
std::int64_t GiveLines(TTextSink& sink, bool headerOnly, std::int64_t size, mail::TVopMsg& msg) {
    std::string digest = headerOnly ? Digest(sink.Text()) : std::string();
    const std::int64_t textSize = std::int64_t(sink.TextSize());
    const bool mayHoldNul = sink.HoldsNul();
    msg.SetRawLines(sink.TakeLines(headerOnly), mayHoldNul);
    msg.Size = std::int32_t(size);
    msg.HeaderDigest = std::move(digest);
    return textSize;
}

// Where the terminating "CR LF . CR LF" that `text` holds ends, npos when it holds none.
// Dots are rarer in mail than line breaks, so the search stops at each dot rather than at
// each CR.
std::size_t TerminatorEnd(std::string_view text) {
    const char* const base = text.data();
    std::size_t at = 2;
    while (at + 2 < text.size()) {
        const void* dot = std::memchr(base + at, '.', text.size() - 2 - at);
        if (!dot) return std::string_view::npos;
        const std::size_t i = std::size_t(static_cast<const char*>(dot) - base);
        if (text.compare(i - 2, 5, kTerminator) == 0) return i + 3;
        at = i + 1;
    }
    return std::string_view::npos;
}

} // namespace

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

void TVopPOP::Connect() {
    DeletedMsgs.clear();
    // Nothing of an earlier connection is read on this one.
    DiscardBuffered();
    Capabilities.clear();
    FCapaRead = false;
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
    Protection = "none";
    LoginFailure = TLoginFailure::None;
    CertificateProblems.clear();
    RefusedCertificate.clear();
    try {
        if (!FSocket->Open(target)) {
            Failed = true;
            CertificateProblems = FSocket->CertificateProblems();
            RefusedCertificate = FSocket->RefusedCertificate();
            LoginFailure = CertificateProblems.empty() ? TLoginFailure::Connection : TLoginFailure::Certificate;
            return;
        }
    } catch (const std::exception&) {
        Failed = true;
        LoginFailure = TLoginFailure::Connection;
        return;
    }
    if (target.ImplicitTls) Protection = "tls";
    if (Connected) ReadReply();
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
    SendText("USER " + UserId + kCRLF);
    ReadReply();
    if (Failed) {
        GiveUp(TLoginFailure::UserRefused);
        return false;
    }
    SendText("PASS " + UserPasswd + kCRLF);
    ReadReply();
    if (Failed) {
        GiveUp(TLoginFailure::PassRefused);
        return false;
    }
    return true;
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
    if (HasCapability("STLS")) return UpgradeToTls();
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
    const bool whole = ReceiveLines(first, size, lines);
    OnRetrieveProgress = progress;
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

void TVopPOP::GetStat() {
    SendText("STAT" + kCRLF);
    ReadReply();
    if (Failed) {
        ProtocolError(kErrStat);
        return;
    }
    // A count beyond the 16-bit range is held at its top rather than wrapped to a small one.
    MsgCount = Clamp16(ExtractNumber(LastReply, 1, 0));
    NewCount = 0;
    SendText("LAST" + kCRLF);
    ReadReply();
    if (Failed) return;
    NewCount = Clamp16(std::int64_t(MsgCount) - ExtractNumber(LastReply, 1, 0));
}

void TVopPOP::DeleteMsg(std::uint16_t n) {
    if (!Connected) throw EVopPOPError("Not connected.");
    FSocket->ProcessEvents();
    SendText(Command("DELE", n));
    ReadReply();
    if (Failed) {
        ProtocolError(kErrDelete);
        return;
    }
    DeletedMsgs.push_back(std::to_string(n));
    if (MsgCount > 0) --MsgCount;
    if (OnDelete) OnDelete(this, n);
}

void TVopPOP::SendText(const std::string& text) {
    FSocket->ProcessEvents();
    if (FSocket->Send(text.data(), text.size()) < 0) SocketFailure("send");
    if (OnSendTextToSocket) {
        // The password never leaves the client in a transcript.
        if (mail::UpperCase(mail::Copy(text, 1, 5)) == "PASS ")
            OnSendTextToSocket(this, "PASS ****" + kCRLF);
        else
            OnSendTextToSocket(this, text);
    }
}

std::string TVopPOP::ReceiveChunk() {
    FSocket->ProcessEvents();
    FChunkReported = 0;
    // What an earlier reply's chunk brought past its end comes first.
    if (!FInBuffer.empty()) {
        FChunkReported = FInBuffer.size();
        return std::exchange(FInBuffer, {});
    }
    char buffer[kReceiveChunkSize];
    const std::int64_t count = FSocket->Receive(buffer, sizeof buffer);
    if (count < 0) SocketFailure("recv");
    return std::string(buffer, std::size_t(count));
}

void TVopPOP::Unread(std::string_view bytes) {
    // Every chunk is reported whole when it is read, so these bytes were reported already.
    if (!bytes.empty()) FInBuffer.insert(0, bytes);
}

void TVopPOP::DiscardBuffered() {
    FInBuffer.clear();
}

std::string TVopPOP::ReadReply() {
    FSocket->SetReceiveDeadline(FSocket->Now() + ReplyTimeout);
    std::string chunk = ReceiveChunk();
    const std::size_t reported = FChunkReported;
    // A status line may arrive in several segments; it is whole at its CR LF.
    while (!chunk.empty() && chunk.size() < kMaxReplyLineLength &&
           chunk.find(kCRLF) == std::string::npos) {
        const std::string more = ReceiveChunk();
        if (more.empty()) break;
        chunk += more;
    }
    ParseReply(chunk, reported);
    return chunk;
}

std::string TVopPOP::ReadLineReply() {
    std::string chunk = ReadReply();
    const std::size_t end = chunk.find(kCRLF);
    if (end != std::string::npos) {
        Unread(std::string_view(chunk).substr(end + 2));
        chunk.resize(end + 2);
    }
    return chunk;
}

void TVopPOP::ParseReply(const std::string& chunk, std::size_t reported) {
    ReplyStatus = mail::Trim(mail::Copy(chunk, 1, 4));
    const std::size_t end = mail::Pos(kCRLF, chunk);
    LastReply = end > 5 ? mail::Trim(mail::Copy(chunk, 5, std::int64_t(end) - 5)) : std::string();
    // Nothing at all from an open connection means the server has gone: that is no success.
    Failed = ReplyStatus == "-ERR" || (chunk.empty() && Connected);
    // Bytes read a second time (kept past an earlier reply) are not reported twice.
    if (OnReceiveTextFromSocket && (reported == 0 || reported < chunk.size()))
        OnReceiveTextFromSocket(this, chunk.substr(std::min(reported, chunk.size())));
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
    const std::string text = FSocket->LastErrorText();
    SocketError(FSocket.get(), code);
    char message[512];
    std::snprintf(message, sizeof message, "Windows socket error: %s (%d), on API '%s'",
                  text.c_str(), code, api);
    throw EVopPOPError(message);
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

int TVopPOP::ExtractNumber(const std::string& text, std::uint16_t index, int def) {
    const std::string trimmed = mail::Trim(text);
    std::string s;
    s.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == '\r' && i + 1 < trimmed.size() && trimmed[i + 1] == '\n') {
            s += ' ';
            ++i;
        } else {
            s += trimmed[i];
        }
    }
    for (int i = 1; i < int(index); ++i) {
        const std::size_t space = s.find(' ');
        if (space == std::string::npos) return def;
        s = mail::Trim(std::string_view(s).substr(space));
    }
    const std::size_t space = s.find(' ');
    if (space != std::string::npos) s = mail::Trim(std::string_view(s).substr(0, space + 1));
    std::erase_if(s, [](char c) { return c == '(' || c == ')' || c == '{' || c == '}'; });
    return mail::StrToIntDef(s, def);
}

bool TVopPOP::RetrieveMessage(std::uint16_t n, mail::TVopMsg& msg) {
    return Retrieve(n, false, msg);
}

bool TVopPOP::RetrieveHeader(std::uint16_t n, mail::TVopMsg& msg) {
    return Retrieve(n, true, msg);
}

bool TVopPOP::Retrieve(std::uint16_t n, bool headerOnly, mail::TVopMsg& msg) {
    if (!Connected) throw EVopPOPError("Not connected.");
    if (OnBeforeRetrieve) OnBeforeRetrieve(this, n);
    SendText(Command("LIST", n));
    ReadReply();
    // A refused LIST is not examined: the command after it decides.
    std::int64_t size = ExtractNumber(LastReply, 2, 100);
    SendText(headerOnly ? Command("TOP", n, " 0") : Command("RETR", n));
    const std::string first = ReadReply();
    if (Failed) {
        ProtocolError(kErrRetrieve);
        return false;
    }
    // The message is gathered in one line list, its text sized after LIST's figure, and the
    // message takes the list over: no string or view per line is built. The
    // figure is the server's word: what is set aside up front is bounded, and a header
    // block gets a small buffer. The bound leaves room for a message with a 100 MB
    // attachment: growing the buffer later copies it whole in one go, and the windows would
    // wait for that. Room set aside is not touched until it is filled.
    constexpr std::int64_t kMaxUpFront = 160 * 1024 * 1024;
    constexpr std::int64_t kHeaderUpFront = 16 * 1024;
    const std::int64_t expected =
        headerOnly ? kHeaderUpFront : std::clamp<std::int64_t>(size + size / 8 + 4096, 0, kMaxUpFront);
    bool taken = false;
    if (!ReceiveInto(first, size, headerOnly, std::size_t(expected), msg, taken, FLastHeaderSize) ||
        !taken)
        return false;
    if (GetUIDLsOnRetrieve) msg.UIDL = GetUIDL(n);
    if (OnAfterRetrieve) OnAfterRetrieve(this);
    return true;
}

template <class Assembler>
bool TVopPOP::ReceiveHeaderOrMessage(const std::string& first, std::int64_t& size, bool headerOnly,
                                     Assembler& assembler, bool& tooLarge) {
    // A header block past its bound is read on but no longer kept.
    std::int64_t taken = 0;
    tooLarge = false;
    return ReceiveResponse(first, size, [&](std::string_view chunk) {
        if (tooLarge) return;
        taken += std::int64_t(chunk.size());
        if (headerOnly && taken > MaxHeaderBlockSize) {
            tooLarge = true;
            return;
        }
        assembler.Feed(chunk);
    });
}

int TVopPOP::RetrieveAllHeaders(mail::TVopMsgList& list) {
    list.Clear();
    HeadersCut = false;
    std::int64_t headerBytes = 0;
    int count = 0;
    // Numbers on the server stay as they were until QUIT, so the deleted ones are still
    // counted when the walk decides where to stop.
    const int total = int(MsgCount) + int(DeletedMsgs.size());
    for (int n = 1; n <= total && n <= 65535; ++n) {
        if (std::find(DeletedMsgs.begin(), DeletedMsgs.end(), std::to_string(n)) !=
            DeletedMsgs.end())
            continue;
        // The whole load is bounded too: a mailbox of many large header blocks stops here.
        if (headerBytes >= MaxHeaderTotal) {
            HeadersCut = true;
            break;
        }
        auto msg = std::make_unique<mail::TVopMsg>();
        // A refused TOP still adds the message, with its header fields empty.
        if (RetrieveHeader(std::uint16_t(n), *msg)) headerBytes += FLastHeaderSize;
        list.Add(std::move(msg));
        ++count;
    }
    return count;
}

void TVopPOP::RetrieveHeaders(const std::vector<std::uint16_t>& numbers, const THeaderSink& sink) {
    if (numbers.empty()) return;
    if (CanPipeline()) {
        RetrieveHeadersPipelined(numbers, sink);
        return;
    }
    for (const std::uint16_t n : numbers) {
        THeaderBlock block;
        block.Number = n;
        block.Msg = std::make_unique<mail::TVopMsg>();
        block.Taken = RetrieveHeader(n, *block.Msg);
        block.Bytes = block.Taken ? FLastHeaderSize : 0;
        if (!sink(block)) return;
    }
}

void TVopPOP::RetrieveHeadersPipelined(const std::vector<std::uint16_t>& numbers,
                                       const THeaderSink& sink) {
    if (!Connected) throw EVopPOPError("Not connected.");
    // Command 0 is LIST for the sizes of the whole mailbox, command i the TOP of numbers[i-1].
    const std::size_t total = numbers.size() + 1;
    auto command = [&](std::size_t i) {
        return i == 0 ? "LIST" + kCRLF : Command("TOP", numbers[i - 1], " 0");
    };
    std::unordered_map<std::uint16_t, std::int64_t> sizes;
    std::deque<std::size_t> inFlight; // the byte counts of the commands sent, oldest first
    std::size_t inFlightBytes = 0;
    std::size_t sent = 0;
    bool stopped = false;
    for (std::size_t read = 0; read < total; ++read) {
        std::string batch;
        while (!stopped && sent < total && inFlight.size() < kPipelineDepth) {
            const std::string line = command(sent);
            if (!inFlight.empty() && inFlightBytes + line.size() > kPipelineBytes) break;
            inFlight.push_back(line.size());
            inFlightBytes += line.size();
            batch += line;
            ++sent;
        }
        if (!batch.empty()) SendLines(batch);
        if (read == sent) break; // stopped: nothing more was asked
        inFlightBytes -= inFlight.front();
        inFlight.pop_front();
        if (stopped) {
            // The replies already asked for are read and dropped, so the session stays
            // in step for QUIT.
            if (!SkipReply()) return;
            continue;
        }
        if (read == 0) {
            const std::string first = ReadReply();
            if (ReplyStatus != "+OK") {
                // Refused: every size falls back to the default, as a refused LIST n gives.
                const std::size_t end = first.find(kCRLF);
                if (end != std::string::npos) Unread(std::string_view(first).substr(end + 2));
                continue;
            }
            const TOnCodeProgressEvent progress = std::exchange(OnRetrieveProgress, nullptr);
            std::int64_t size = 0;
            std::vector<std::string> lines;
            const bool whole = ReceiveLines(first, size, lines);
            OnRetrieveProgress = progress;
            if (!whole) throw EVopPOPError("Not connected.");
            for (const std::string& line : lines) {
                const std::uint16_t n = Clamp16(ExtractNumber(line, 1, 0));
                if (n > 0) sizes[n] = ExtractNumber(line, 2, 100);
            }
            continue;
        }
        THeaderBlock block;
        block.Number = numbers[read - 1];
        block.Msg = std::make_unique<mail::TVopMsg>();
        if (OnBeforeRetrieve) OnBeforeRetrieve(this, block.Number);
        const std::string first = ReadReply();
        bool lost = false;
        if (first.empty()) {
            ProtocolError(kErrRetrieve);
            lost = true;
        } else if (Failed) {
            // One refused message leaves the others to come: only its reply line is read.
            const std::size_t end = first.find(kCRLF);
            if (end != std::string::npos) Unread(std::string_view(first).substr(end + 2));
            if (OnError) OnError(this, kErrRetrieve, LastReply);
        } else {
            const auto known = sizes.find(block.Number);
            lost = !TakeHeaderBlock(first, known == sizes.end() ? 100 : known->second, block);
        }
        const bool more = read + 1 < total;
        if (!sink(block)) stopped = true;
        if (lost && more && !stopped) throw EVopPOPError("Not connected.");
        if (lost) return;
    }
}

bool TVopPOP::TakeHeaderBlock(const std::string& first, std::int64_t size, THeaderBlock& block) {
    constexpr std::size_t kHeaderUpFront = 16 * 1024;
    if (!ReceiveInto(first, size, true, kHeaderUpFront, *block.Msg, block.Taken, block.Bytes))
        return false;
    if (block.Taken && OnAfterRetrieve) OnAfterRetrieve(this);
    return true;
}

bool TVopPOP::ReceiveInto(const std::string& first, std::int64_t size, bool headerOnly,
                          std::size_t expected, mail::TVopMsg& msg, bool& taken,
                          std::int64_t& bytes) {
    TTextSink sink{expected};
    TLineAssembler assembler(sink);
    bool tooLarge = false;
    taken = false;
    if (!ReceiveHeaderOrMessage(first, size, headerOnly, assembler, tooLarge)) return false;
    if (tooLarge) {
        // Read to its end, so that the connection serves the next message.
        LastReply = "Header block larger than " + std::to_string(MaxHeaderBlockSize) + " bytes";
        if (OnError) OnError(this, kErrRetrieve, LastReply);
        return true;
    }
    assembler.Finish();
    bytes = GiveLines(sink, headerOnly, size, msg);
    taken = true;
    return true;
}

bool TVopPOP::SkipReply() {
    const std::string first = ReadReply();
    if (first.empty()) {
        ProtocolError(kErrRetrieve);
        return false;
    }
    if (ReplyStatus != "+OK") {
        const std::size_t end = first.find(kCRLF);
        if (end != std::string::npos) Unread(std::string_view(first).substr(end + 2));
        return true;
    }
    const TOnCodeProgressEvent progress = std::exchange(OnRetrieveProgress, nullptr);
    std::int64_t size = 0;
    const bool whole = ReceiveResponse(first, size, [](std::string_view) {});
    OnRetrieveProgress = progress;
    return whole;
}

void TVopPOP::SendLines(const std::string& lines) {
    FSocket->ProcessEvents();
    if (FSocket->Send(lines.data(), lines.size()) < 0) SocketFailure("send");
    if (!OnSendTextToSocket) return;
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = std::min(lines.find(kCRLF, at), lines.size() - 2) + 2;
        OnSendTextToSocket(this, lines.substr(at, end - at));
        at = end;
    }
}

std::vector<std::string> TVopPOP::ReceiveMultiLine(const std::string& firstChunk,
                                                   std::int64_t& size) {
    std::vector<std::string> lines;
    if (!ReceiveLines(firstChunk, size, lines)) lines.clear();
    return lines;
}

bool TVopPOP::ReceiveLines(const std::string& firstChunk, std::int64_t& size,
                           std::vector<std::string>& lines) {
    // The lines are built as the chunks arrive; no copy of the whole response is kept.
    TListSink sink(lines);
    TLineAssembler assembler(sink);
    if (!ReceiveResponse(firstChunk, size, [&](std::string_view chunk) { assembler.Feed(chunk); }))
        return false;
    assembler.Finish();
    return true;
}

bool TVopPOP::ReceiveResponse(const std::string& firstChunk, std::int64_t& size,
                              const std::function<void(std::string_view)>& feed) {
    // Bytes past the terminator open the next reply (a pipelined one): they stay buffered.
    std::string_view first = firstChunk;
    const std::size_t firstEnd = TerminatorEnd(first);
    bool whole = firstEnd != std::string_view::npos;
    if (whole) {
        Unread(first.substr(firstEnd));
        first = first.substr(0, firstEnd);
    }
    feed(first);
    std::int64_t received = std::int64_t(first.size());
    NextProgress = RetrieveProgressStep;
    // The last four bytes so far: with the next chunk's first four they hold a terminator
    // split across two chunks.
    std::string tail(first.substr(first.size() - std::min<std::size_t>(first.size(), 4)));
    // Each window must bring its share of bytes: a server that drips a few now and then
    // cannot hold the client (and every account after this one) for ever.
    std::int64_t windowBytes = std::int64_t(first.size());
    FSocket->SetReceiveDeadline(FSocket->Now() + TransferWindow);
    while (!whole) {
        FSocket->ProcessEvents();
        const std::string chunk = ReceiveChunk();
        ParseReply(chunk, FChunkReported);
        std::string_view piece = chunk;
        const std::string joined = tail + chunk.substr(0, 4);
        std::size_t end = TerminatorEnd(joined);
        // A terminator is five bytes, so one found here ends inside the chunk.
        if (end != std::string_view::npos)
            end -= tail.size();
        else
            end = TerminatorEnd(piece);
        if (end != std::string_view::npos) {
            whole = true;
            Unread(piece.substr(end));
            piece = piece.substr(0, end);
        }
        // The server closed before the terminator, or sends more than any mail may hold.
        if (chunk.empty() || received + std::int64_t(piece.size()) > MaxTransferSize) {
            ProtocolError(kErrRetrieve);
            return false;
        }
        feed(piece);
        received += std::int64_t(piece.size());
        windowBytes += std::int64_t(piece.size());
        if (windowBytes >= MinWindowBytes) {
            windowBytes = 0;
            FSocket->SetReceiveDeadline(FSocket->Now() + TransferWindow);
        }
        tail.append(piece);
        if (tail.size() > 4) tail.erase(0, tail.size() - 4);
        if (size == 0) size = 1;
        // Rounded half to even, as the percent has always been computed.
        const double percent = std::nearbyint(double(received) * 100.0 / double(size));
        Progress = std::uint16_t(std::int64_t(percent));
        if (Progress >= NextProgress) {
            if (OnRetrieveProgress) OnRetrieveProgress(this, Progress);
            NextProgress = std::uint16_t(NextProgress + RetrieveProgressStep);
        }
    }
    if (Progress < 100 && OnRetrieveProgress) OnRetrieveProgress(this, 100);
    return true;
}

std::string TVopPOP::GetUIDL(std::uint16_t n) {
    SendText(Command("UIDL", n));
    ReadReply();
    if (Failed) {
        ProtocolError(kErrStat);
        return {};
    }
    const std::size_t space = LastReply.find(' ');
    return space == std::string::npos ? LastReply : LastReply.substr(space + 1);
}

bool TVopPOP::ListUIDLs(std::map<std::uint16_t, std::string>& ids) {
    ids.clear();
    if (!Connected) throw EVopPOPError("Not connected.");
    SendText("UIDL" + kCRLF);
    const std::string first = ReadReply();
    // A refusal is an answer, not a broken connection: the caller goes on without ids.
    if (Failed || ReplyStatus != "+OK") return false;
    // The list is no message: no progress is reported for it.
    const TOnCodeProgressEvent progress = std::exchange(OnRetrieveProgress, nullptr);
    std::int64_t size = 0;
    std::vector<std::string> lines;
    const bool whole = ReceiveLines(first, size, lines);
    OnRetrieveProgress = progress;
    if (!whole) return false;
    Failed = false;
    for (const std::string& line : lines) {
        // "n id"; a line of any other form names no message and is passed over.
        const std::string trimmed = mail::Trim(line);
        const std::size_t space = trimmed.find(' ');
        if (space == std::string::npos) continue;
        const std::int32_t n = mail::StrToIntDef(trimmed.substr(0, space), 0);
        const std::string id = mail::Trim(std::string_view(trimmed).substr(space + 1));
        if (n < 1 || n > 65535 || id.empty()) continue;
        ids[std::uint16_t(n)] = id;
    }
    return true;
}

std::string TVopPOP::HeaderDigest(std::uint16_t n) {
    if (!Connected) throw EVopPOPError("Not connected.");
    SendText(Command("TOP", n, " 0"));
    const std::string first = ReadReply();
    // A refusal (the number is gone) leaves the connection to the other messages.
    if (Failed || ReplyStatus != "+OK") return {};
    const TOnCodeProgressEvent progress = std::exchange(OnRetrieveProgress, nullptr);
    std::int64_t size = 0;
    TTextSink sink{0};
    TLineAssembler assembler(sink);
    bool tooLarge = false;
    const bool whole = ReceiveHeaderOrMessage(first, size, true, assembler, tooLarge);
    OnRetrieveProgress = progress;
    if (!whole || tooLarge) return {};
    assembler.Finish();
    return Digest(sink.Text());
}

std::int64_t TVopPOP::ListSize(std::uint16_t n) {
    if (!Connected) throw EVopPOPError("Not connected.");
    SendText(Command("LIST", n));
    ReadReply();
    if (Failed || ReplyStatus != "+OK") return -1;
    if (ExtractNumber(LastReply, 1, -1) != int(n)) return -1;
    const int size = ExtractNumber(LastReply, 2, -1);
    return size < 0 ? -1 : size;
}

} // namespace pop3
