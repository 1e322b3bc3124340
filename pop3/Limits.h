#pragma once
// Every bound the POP3 client puts on what a server sends: sizes per reply and the time a
// reply and a whole session may take. A server that floods or drips runs into one of these,
// and the account fails with a clear error while the other accounts go on.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pop3 {

// Bytes one receive asks for.
inline constexpr std::size_t kReceiveChunkSize = 1024;
// A reply line longer than this is taken as it stands, without waiting for its CR LF.
inline constexpr std::size_t kMaxReplyLineLength = 64 * 1024;

// CAPA: a list of a few dozen short lines.
inline constexpr std::int64_t kMaxCapaSize = 64 * 1024;
// UIDL and LIST of the whole mailbox: one line per message, "n id" or "n size". A message
// number is 16 bits, and RFC 1939 keeps an id to 70 characters.
inline constexpr std::size_t kMaxListLines = 65535;
inline constexpr std::size_t kMaxListLineLength = 512;
// A header block (TOP n 0) larger than this is refused (2004) and the message left empty;
// the connection goes on with the next one.
inline constexpr std::int64_t kMaxHeaderBlockSize = 1024 * 1024;
// A header load stops once the header blocks taken add up to this (see HeadersCut).
inline constexpr std::int64_t kMaxHeaderTotal = std::int64_t(64) * 1024 * 1024;
// Any multi-line response larger than this is refused (the retrieval fails with 2004).
inline constexpr std::int64_t kMaxTransferSize = std::int64_t(512) * 1024 * 1024;
// RETR of a message LIST gave no size for: a figure that fits real mail (the largest
// attachments providers take, with their encoding), not any response's bound.
inline constexpr std::int64_t kMaxUnlistedRetrieveSize = std::int64_t(100) * 1024 * 1024;
// RETR may bring more than LIST announced (byte-stuffing, line ends counted differently by
// the server), but not without end.
inline constexpr std::int64_t RetrieveBound(std::int64_t listSize) {
    if (listSize <= 0) return kMaxUnlistedRetrieveSize;
    return std::min(kMaxTransferSize, listSize + listSize / 2 + 1024 * 1024);
}

// A one-line reply (and the status line of a multi-line one) must be whole within this,
// however steadily its bytes trickle in. CAPA, a short list, gets the same.
inline constexpr std::chrono::milliseconds kReplyTimeout{60000};
// The rest of a multi-line response must bring kMinWindowBytes within each window of this
// length (1 KiB/s on average), or it fails with a time-out.
inline constexpr std::chrono::milliseconds kTransferWindow{60000};
inline constexpr std::int64_t kMinWindowBytes = 60 * 1024;
// A longer response as a whole: the fixed allowance plus its bound at the minimum rate.
inline constexpr std::int64_t kMinAverageRate = 8 * 1024; // bytes per second
inline constexpr std::chrono::milliseconds TransferTimeFor(std::int64_t bytes) {
    return kReplyTimeout + std::chrono::milliseconds(bytes * 1000 / kMinAverageRate);
}
// What an average line of UIDL or LIST is allowed, for the time the whole list may take.
inline constexpr std::int64_t kListLineAllowance = 64;

// A whole session (connection, login and commands), whatever its replies: one account of
// a check pass, and one account of a header load (which reads every header block).
inline constexpr std::chrono::milliseconds kCheckSessionLimit{3 * 60 * 1000};
inline constexpr std::chrono::milliseconds kHeaderLoadSessionLimit{10 * 60 * 1000};
// One session of the windows' server work: fetching a message, deleting one, deleting the
// marked messages of one account (each proven first, a few exchanges apiece).
inline constexpr std::chrono::milliseconds kServerWorkSessionLimit{15 * 60 * 1000};

// The window of a pipelined header load (RFC 2449 PIPELINING): commands sent and not yet
// answered, and their bytes. The commands in flight always fit the socket buffers (16 KiB
// is Linux's smallest default send buffer, before the server's receive window), so the
// client never blocks sending while the server waits for it to read; a window this wide
// keeps a distant server busy rather than waiting a round trip for every 128 headers.
inline constexpr std::size_t kPipelineDepth = 1024;
inline constexpr std::size_t kPipelineBytes = 16 * 1024;

} // namespace pop3
