// Sending commands and reading replies: status lines, multi-line responses, their bounds.
#include "pop3/VopPOP3.h"

#include "mail/VopMsg.h"
#include "pop3/ReplyLines.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace pop3 {

using namespace detail;

void TVopPOP::SendText(const std::string& text) {
    FSocket->ProcessEvents();
    ThrowIfStopped();
    if (FSocket->Send(text.data(), text.size()) < 0) SocketFailure("send");
    Transcribe(text);
}

void TVopPOP::SendLines(const std::string& lines) {
    FSocket->ProcessEvents();
    ThrowIfStopped();
    if (FSocket->Send(lines.data(), lines.size()) < 0) SocketFailure("send");
    if (!OnSendTextToSocket) return;
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = std::min(lines.find(kCRLF, at), lines.size() - 2) + 2;
        Transcribe(lines.substr(at, end - at));
        at = end;
    }
}

void TVopPOP::Transcribe(const std::string& line) {
    if (!OnSendTextToSocket) return;
    // The password never leaves the client in a transcript.
    if (mail::UpperCase(mail::Copy(line, 1, 5)) == "PASS ")
        OnSendTextToSocket(this, FSendingForm == TPasswordForm::Utf8 ? "PASS ****" + kCRLF
                                                                     : "PASS **** (windows-1250)" + kCRLF);
    else
        OnSendTextToSocket(this, line);
}

std::string TVopPOP::ReceiveChunk() {
    FSocket->ProcessEvents();
    ThrowIfStopped();
    FChunkReported = 0;
    // What an earlier reply's chunk brought past its end comes first.
    if (!FInBuffer.empty()) {
        FChunkReported = FInBuffer.size();
        return std::exchange(FInBuffer, {});
    }
    char buffer[kReceiveChunkSize];
    const std::int64_t count = FSocket->Receive(buffer, sizeof buffer);
    ThrowIfStopped();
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

void TVopPOP::SetDeadline(std::chrono::milliseconds length) {
    FSocket->SetReceiveDeadline(std::min(FSocket->Now() + length, FSessionDeadline));
}

std::string TVopPOP::ReadReply() {
    SetDeadline(ReplyTimeout);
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

std::vector<std::string> TVopPOP::ReceiveMultiLine(const std::string& firstChunk,
                                                   std::int64_t& size) {
    std::vector<std::string> lines;
    if (!ReceiveLines(firstChunk, size, {MaxTransferSize, TransferTimeFor(MaxTransferSize)}, lines))
        lines.clear();
    return lines;
}

bool TVopPOP::ReceiveLines(const std::string& firstChunk, std::int64_t& size, const TReplyBound& bound,
                           std::vector<std::string>& lines) {
    // The lines are built as the chunks arrive; no copy of the whole response is kept.
    TListSink sink(lines);
    TLineAssembler assembler(sink);
    if (!ReceiveResponse(firstChunk, size, bound, [&](std::string_view chunk) {
            assembler.Feed(chunk);
            return true;
        }))
        return false;
    assembler.Finish();
    return true;
}

bool TVopPOP::ReceiveListing(const std::string& first, const char* command,
                             const std::function<void(std::uint16_t, std::string_view)>& take) {
    // Parsed as the lines arrive: only the line being read is kept, whatever the list's length.
    TListingSink sink([&](std::string_view raw) {
        // "n word"; a line of any other form names no message and is passed over (seen from
        // broken servers).
        const std::string line = mail::Trim(raw);
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) return;
        const std::int32_t n = mail::StrToIntDef(std::string_view(line).substr(0, space), 0);
        const std::string word = mail::Trim(std::string_view(line).substr(space + 1));
        if (n < 1 || n > 65535 || word.empty()) return;
        take(std::uint16_t(n), word);
    });
    TLineAssembler assembler(sink);
    const TOnCodeProgressEvent progress = std::exchange(OnRetrieveProgress, nullptr);
    std::int64_t size = 0;
    const TReplyBound bound{std::int64_t(kMaxListLines + 1) * std::int64_t(kMaxListLineLength + 2),
                            TransferTimeFor(std::int64_t(kMaxListLines) * kListLineAllowance)};
    const bool whole = ReceiveResponse(first, size, bound, [&](std::string_view chunk) {
        assembler.Feed(chunk);
        return sink.Good();
    });
    OnRetrieveProgress = progress;
    if (!whole && FReplyTooLarge)
        throw EVopPOPError(std::string("Seznam zpráv od serveru (") + command + ") má víc než " +
                           std::to_string(kMaxListLines) + " řádků nebo řádek delší než " +
                           std::to_string(kMaxListLineLength) + " bajtů; spojení bylo ukončeno.");
    if (whole) assembler.Finish();
    return whole;
}

void TVopPOP::OutOfStep(const std::string& what) {
    if (Connected) ProtocolError(kErrRetrieve);
    throw EVopPOPError(what + " Odpovědi serveru neodpovídají příkazům; spojení bylo ukončeno.");
}

void TVopPOP::RequireValidStatus(const char* command) {
    if (!StatusValid())
        OutOfStep(std::string("Server odpověděl na ") + command + " neznámým stavem.");
}

bool TVopPOP::ReceiveResponse(const std::string& firstChunk, std::int64_t& size, const TReplyBound& bound,
                              const std::function<bool(std::string_view)>& feed) {
    FReplyTooLarge = false;
    FReplyBytesBound = bound.MaxBytes;
    // The whole response, whatever pace each window keeps.
    const auto totalDeadline = std::min(FSocket->Now() + bound.Total, FSessionDeadline);
    const auto refuse = [this](bool tooLarge) {
        FReplyTooLarge = tooLarge;
        ProtocolError(kErrRetrieve);
        return false;
    };
    // Bytes past the terminator open the next reply (a pipelined one): they stay buffered.
    std::string_view first = firstChunk;
    const std::size_t firstEnd = TerminatorEnd(first);
    bool whole = firstEnd != std::string_view::npos;
    if (whole) {
        Unread(first.substr(firstEnd));
        first = first.substr(0, firstEnd);
    }
    if (std::int64_t(first.size()) > bound.MaxBytes || !feed(first)) return refuse(true);
    std::int64_t received = std::int64_t(first.size());
    NextProgress = RetrieveProgressStep;
    // The last four bytes so far: with the next chunk's first four they hold a terminator
    // split across two chunks.
    std::string tail(first.substr(first.size() - std::min<std::size_t>(first.size(), 4)));
    // Each window must bring its share of bytes: a server that drips a few now and then
    // cannot hold the client (and every account after this one) for ever.
    std::int64_t windowBytes = std::int64_t(first.size());
    FSocket->SetReceiveDeadline(std::min(FSocket->Now() + TransferWindow, totalDeadline));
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
        // The server closed before the terminator, or sends more than the reply may hold.
        if (chunk.empty()) return refuse(false);
        if (received + std::int64_t(piece.size()) > bound.MaxBytes || !feed(piece)) return refuse(true);
        received += std::int64_t(piece.size());
        windowBytes += std::int64_t(piece.size());
        if (windowBytes >= MinWindowBytes) {
            windowBytes = 0;
            FSocket->SetReceiveDeadline(std::min(FSocket->Now() + TransferWindow, totalDeadline));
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

} // namespace pop3
