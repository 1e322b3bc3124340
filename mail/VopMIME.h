#pragma once
// Transfer decodings of mail text: a write-only base64 decoding stream, quoted-printable,
// encoded words in header values and the uuencode line decoder. Every decoder yields bytes;
// no character-set conversion takes place.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mail/ByteText.h"
#include "mail/LineList.h"

namespace mail {

// Raised by a stream operation that the stream does not support.
class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by the uuencode decoder on a character outside its alphabet; the message is "Oops...".
class EUUDecodeError : public std::runtime_error {
public:
    EUUDecodeError() : std::runtime_error("Oops...") {}
};

// Origin of a stream seek.
enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// Abstract byte stream: the base of the in-memory stream and of the decoding stream.
class TByteStream {
public:
    virtual ~TByteStream() = default;
    // Reads up to `count` bytes into `buffer`; returns how many were read.
    virtual std::size_t Read(char* buffer, std::size_t count) = 0;
    // Writes `count` bytes from `buffer`; returns how many bytes the stream took.
    virtual std::size_t Write(const char* buffer, std::size_t count) = 0;
    // Moves the position and returns the new one.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    // Writes a whole byte string.
    std::size_t Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
    // The current position.
    std::int64_t Position() { return Seek(0, soCurrent); }
};

// Growable in-memory byte stream over a std::string.
class TMemoryStream : public TByteStream {
public:
    std::size_t Read(char* buffer, std::size_t count) override;
    // Writes at the position, growing the stream as needed.
    std::size_t Write(const char* buffer, std::size_t count) override;
    using TByteStream::Write;
    // Seeking past the end is allowed; a later write fills the gap with zero bytes.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

    // All bytes of the stream.
    const std::string& Data() const { return FData; }
    // Size in bytes.
    std::size_t Size() const { return FData.size(); }
    // Replaces the content without copying; the position goes to the start.
    void SetData(std::string bytes);
    // Hands the content out and leaves the stream empty.
    std::string TakeData();
    // Empties the stream.
    void Clear();
    // Reserves room for `bytes` bytes in all.
    void Reserve(std::size_t bytes) { FData.reserve(bytes); }

private:
    std::string FData;
    std::size_t FPosition = 0;
};

// Write-only stream that decodes base64 text written to it and writes the bytes to a target.
// Characters outside the alphabet (line breaks, blanks) are skipped; a group split between
// writes is completed by the next write; an incomplete last group is dropped.
class TBase64DecodingStream : public TByteStream {
public:
    // `target` is not owned and must outlive this stream.
    explicit TBase64DecodingStream(TByteStream& target);
    // Always fails with EStreamError("Invalid stream operation").
    std::size_t Read(char* buffer, std::size_t count) override;
    // Decodes and writes to the target; returns the decoded bytes written during this call,
    // 0 when the target failed.
    std::size_t Write(const char* buffer, std::size_t count) override;
    using TByteStream::Write;
    // Always fails with EStreamError("Invalid stream operation").
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

private:
    TByteStream& FTarget;
    unsigned char FGroup[4] = {};
    int FGroupCount = 0;
    std::string FBuffer;  // decoded bytes of the current write
};

// Decodes base64 text given in pieces straight into the caller's buffer (same rules as
// TBase64DecodingStream), so that a large body is written once, in place.
class TBase64Decoder {
public:
    // Most bytes that decoding `textBytes` more characters can write.
    std::size_t MaxDecodedSize(std::size_t textBytes) const;
    // Decodes `text` and writes at `out`, which has room for MaxDecodedSize(text.size())
    // bytes; returns the end of what it wrote.
    char* Decode(std::string_view text, char* out);

private:
    unsigned char FGroup[4] = {};
    int FGroupCount = 0;
};

// Decodes base64 text in one go (same rules as TBase64DecodingStream) and appends the bytes.
void Base64DecodeAppend(std::string_view text, std::string& out);

// Mode of DecodeQuotedPrintable: bodies keep "_", encoded words turn it into a space.
enum TQPMode { qpBody, qpWord };

// Decodes quoted-printable text; never fails, the result ends at its first NUL byte.
std::string DecodeQuotedPrintable(std::string_view text, TQPMode mode);

// Decodes the encoded words (=?charset?B|Q?text?=) of a header value into raw bytes.
std::string DecodeEncodedWords(std::string_view text);

// Value 0..63 of one uuencode character; throws EUUDecodeError for any other character.
int UUCharValue(char c);

// Decodes a uuencoded block whose first line is its begin line and writes the bytes to
// `target`, one write per line. Stops at the last line, at "end" or at "`".
// Throws EUUDecodeError on a character outside the alphabet.
void UUDecodeLines(std::span<const std::string> lines, TByteStream& target);
void UUDecodeLines(TLineSpan lines, TByteStream& target);

} // namespace mail
