// Retrieval of one message or header block (RETR, TOP n 0) into a message object.
#include "pop3/VopPOP3.h"

#include "mail/VopMsg.h"
#include "pop3/ReplyLines.h"

#include <QCryptographicHash>

#include <algorithm>
#include <utility>

namespace pop3 {

using namespace detail;

namespace {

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

} // namespace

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
    // A refused LIST is not examined: the command after it decides. Only a size LIST gave
    // bounds the reply.
    const std::int64_t size = ExtractNumber(LastReply, 2, 100);
    const bool listed = !Failed && ExtractNumber(LastReply, 2, -1) >= 0;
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
    if (!ReceiveInto(first, listed ? size : -size, headerOnly, std::size_t(expected), msg, taken,
                     FLastHeaderSize) ||
        !taken)
        return false;
    if (GetUIDLsOnRetrieve) msg.UIDL = GetUIDL(n);
    if (OnAfterRetrieve) OnAfterRetrieve(this);
    return true;
}

TReplyBound TVopPOP::RetrieveReplyBound(bool headerOnly, std::int64_t size) const {
    // A header block is read on past its own bound (to keep the session in step), so it
    // gets the bound of any response, but only the time of a large header block.
    if (headerOnly) return {MaxTransferSize, TransferTimeFor(MaxHeaderBlockSize)};
    const std::int64_t bytes =
        std::min(MaxTransferSize, size <= 0 ? MaxUnlistedRetrieveSize : RetrieveBound(size));
    return {bytes, TransferTimeFor(bytes)};
}

template <class Assembler>
bool TVopPOP::ReceiveHeaderOrMessage(const std::string& first, std::int64_t& size, bool headerOnly,
                                     Assembler& assembler, bool& tooLarge) {
    // A header block past its bound is read on but no longer kept.
    std::int64_t taken = 0;
    tooLarge = false;
    // A negative size: LIST gave none, and the figure stands in for the progress only.
    const TReplyBound bound = RetrieveReplyBound(headerOnly, size < 0 ? -1 : size);
    if (size < 0) size = -size;
    return ReceiveResponse(first, size, bound, [&](std::string_view chunk) {
        if (tooLarge) return true;
        taken += std::int64_t(chunk.size());
        if (headerOnly && taken > MaxHeaderBlockSize) {
            tooLarge = true;
            return true;
        }
        assembler.Feed(chunk);
        return true;
    });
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

std::string TVopPOP::HeaderDigest(std::uint16_t n) {
    if (!Connected) throw EVopPOPError("Not connected.");
    SendText(Command("TOP", n, " 0"));
    const std::string first = ReadReply();
    // A refusal (the number is gone) leaves the connection to the other messages.
    if (Failed || ReplyStatus != "+OK") return {};
    const TOnCodeProgressEvent progress = std::exchange(OnRetrieveProgress, nullptr);
    std::int64_t size = -1;
    TTextSink sink{0};
    TLineAssembler assembler(sink);
    bool tooLarge = false;
    const bool whole = ReceiveHeaderOrMessage(first, size, true, assembler, tooLarge);
    OnRetrieveProgress = progress;
    if (!whole || tooLarge) return {};
    assembler.Finish();
    return Digest(sink.Text());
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

} // namespace pop3
