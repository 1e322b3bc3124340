// Mailbox commands: STAT, LAST, DELE, UIDL and LIST.
#include "pop3/VopPOP3.h"

#include "mail/VopMsg.h"
#include "pop3/ReplyLines.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

namespace pop3 {

using namespace detail;

void TVopPOP::GetStat(bool andListing) {
    const bool together = CanPipeline();
    MsgCountCut = false;
    FListingSent = together && andListing;
    if (FListingSent)
        SendLines("STAT" + kCRLF + "LAST" + kCRLF + "UIDL" + kCRLF + "LIST" + kCRLF);
    else if (together)
        SendLines("STAT" + kCRLF + "LAST" + kCRLF);
    else
        SendText("STAT" + kCRLF);
    // A refusal, a status of another form or a closed connection (whether or not the socket
    // has told of it yet) leaves the count unknown, which is not an empty mailbox.
    // LAST's answer may have come with STAT's.
    StatFailed = (together ? ReadLineReply() : ReadReply()).empty() || Failed || ReplyStatus != "+OK";
    // "+OK count size": a reply that names no count (nothing, words, a sign, a run of
    // digits no mailbox holds) tells nothing of the mailbox either.
    const std::string count = LastReply.substr(0, LastReply.find(' '));
    StatWithoutCount = !StatFailed && (count.empty() || count.size() > 18 ||
                                       !std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; }));
    StatFailed = StatFailed || StatWithoutCount;
    if (StatFailed) {
        ProtocolError(kErrStat);
        return;
    }
    // A count beyond the 16-bit range is held at its top rather than wrapped to a small one.
    const std::int64_t listed = std::stoll(count);
    MsgCountCut = listed > 65535;
    MsgCount = Clamp16(listed);
    NewCount = 0;
    if (!together) SendText("LAST" + kCRLF);
    if (FListingSent)
        ReadLineReply(); // the listing follows
    else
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
    if (first.empty()) return false;
    RequireValidStatus("UIDL");
    // A refusal is an answer, not a broken connection: the caller goes on without ids.
    if (ReplyStatus != "+OK") return false;
    const bool whole = ReceiveListing(first, "UIDL", [&](std::uint16_t n, std::string_view id) { ids[n] = id; });
    if (!whole) ids.clear();
    return whole;
}

void TVopPOP::ListMailbox(bool withIds, TMailboxListing& listing) {
    listing = {};
    if (!Connected) throw EVopPOPError("Not connected.");
    const bool together = withIds && CanPipeline();
    if (together && std::exchange(FListingSent, false)) {
        // Asked already, with STAT.
    } else if (together)
        SendLines("UIDL" + kCRLF + "LIST" + kCRLF);
    else if (withIds)
        SendText("UIDL" + kCRLF);
    auto read = [&](const char* command, const std::function<void(std::uint16_t, std::string_view)>& take) {
        const std::string first = ReadReply();
        if (first.empty()) throw EVopPOPError("Not connected.");
        RequireValidStatus(command);
        if (ReplyStatus != "+OK") {
            // Refused: only its line is read, the next reply may follow it.
            const std::size_t end = first.find(kCRLF);
            if (end != std::string::npos) Unread(std::string_view(first).substr(end + 2));
            return false;
        }
        if (!ReceiveListing(first, command, take)) throw EVopPOPError("Not connected.");
        return true;
    };
    if (withIds)
        listing.IdsListed = read("UIDL", [&](std::uint16_t n, std::string_view id) { listing.Ids[n] = id; });
    if (!together) SendText("LIST" + kCRLF);
    listing.SizesListed = read("LIST", [&](std::uint16_t n, std::string_view size) {
        if (const std::int32_t octets = mail::StrToIntDef(size, -1); octets >= 0) listing.Sizes[n] = octets;
    });
    if (!listing.IdsListed) listing.Ids.clear();
    if (!listing.SizesListed) listing.Sizes.clear();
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
