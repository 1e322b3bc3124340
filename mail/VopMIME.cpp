#include "mail/VopMIME.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "mail/Base64Wide.h"
#include "mail/EventPump.h"

namespace mail {

namespace {

constexpr const char* kInvalidStreamOperation = "Invalid stream operation";

// Values of the base64 alphabet; the pad is 64, everything else kSkip.
constexpr unsigned char kPad = 64;
constexpr unsigned char kSkip = 255;

constexpr std::array<unsigned char, 256> MakeBase64Table() {
    std::array<unsigned char, 256> t{};
    for (auto& v : t)
        v = kSkip;
    for (int i = 0; i < 26; ++i) {
        t[std::size_t('A' + i)] = static_cast<unsigned char>(i);
        t[std::size_t('a' + i)] = static_cast<unsigned char>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        t[std::size_t('0' + i)] = static_cast<unsigned char>(52 + i);
    t[std::size_t('+')] = 62;
    t[std::size_t('/')] = 63;
    t[std::size_t('=')] = kPad;
    return t;
}

constexpr std::array<unsigned char, 256> kBase64 = MakeBase64Table();

// The values of the alphabet already shifted to their place in a group's 24 bits, one table
// per place; any other character sets the top bit, so one test covers a whole group.
constexpr std::uint32_t kNotAlphabet = 0x80000000u;
constexpr std::array<std::array<std::uint32_t, 256>, 4> MakeShiftedTables() {
    std::array<std::array<std::uint32_t, 256>, 4> t{};
    for (std::size_t place = 0; place < 4; ++place)
        for (std::size_t c = 0; c < 256; ++c)
            t[place][c] = kBase64[c] < 64 ? std::uint32_t(kBase64[c]) << (18 - 6 * place) : kNotAlphabet;
    return t;
}

constexpr std::array<std::array<std::uint32_t, 256>, 4> kShifted = MakeShiftedTables();

// Writes the bytes of one full group (values 0..64, the pad being 64) at `out`; returns the
// end of what it wrote.
inline char* EmitGroup(const unsigned char* g, char* out) {
    const unsigned w = g[0], x = g[1], y = g[2], z = g[3];
    if (w == kPad)
        return out;
    // A pad in the second place is not tested: it simply counts as 64.
    out[0] = char((w * 4 + x / 16) & 0xFF);
    if (y == kPad)
        return out + 1;
    out[1] = char((x * 16 + y / 4) & 0xFF);
    if (z == kPad)
        return out + 2;
    out[2] = char((y * 64 + z) & 0xFF);
    return out + 3;
}

// Most bytes that `count` pending characters and `textBytes` more can decode to.
inline std::size_t MaxDecoded(int count, std::size_t textBytes) {
    return (std::size_t(count) + textBytes) / 4 * 3;
}

// Decodes `text` on top of the pending group `group`/`count` and writes the bytes at `out`,
// which has room for MaxDecoded(count, text.size()); returns the end of what it wrote.
char* DecodeBase64To(std::string_view text, unsigned char* group, int& count, char* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        if (count == 0) {
            // Blocks of 32 characters first; `out` has room for 3 bytes per 4 characters left.
            const std::size_t left = std::size_t(end - p);
            const std::size_t wide = DecodeBase64Blocks(p, left, out, left / 4 * 3);
            p += wide;
            out += wide / 4 * 3;
            // Fast path over whole groups of four plain alphabet characters. With eight or more
            // characters left the room holds at least six more bytes, so each group's three
            // bytes go out in one four-byte store.
            if constexpr (std::endian::native == std::endian::little) {
                while (end - p >= 8) {
                    const std::uint32_t v = kShifted[0][p[0]] | kShifted[1][p[1]] |
                                            kShifted[2][p[2]] | kShifted[3][p[3]];
                    if (v & kNotAlphabet)
                        break;
                    const std::uint32_t bytes = __builtin_bswap32(v << 8);
                    std::memcpy(out, &bytes, sizeof bytes);
                    out += 3;
                    p += 4;
                }
            }
            while (end - p >= 4) {
                const unsigned a = kBase64[p[0]], b = kBase64[p[1]], c = kBase64[p[2]],
                               d = kBase64[p[3]];
                if ((a | b | c | d) >= 64)
                    break;
                out[0] = char((a << 2 | b >> 4) & 0xFF);
                out[1] = char((b << 4 | c >> 2) & 0xFF);
                out[2] = char((c << 6 | d) & 0xFF);
                out += 3;
                p += 4;
            }
            if (p == end)
                break;
        }
        const unsigned char v = kBase64[*p++];
        if (v == kSkip) {
            // The rest of a line break or a run of blanks, before the next try at whole blocks.
            while (p < end && kBase64[*p] == kSkip)
                ++p;
            continue;
        }
        group[count++] = v;
        if (count == 4) {
            out = EmitGroup(group, out);
            count = 0;
        }
    }
    return out;
}

// The same, appending to `out`.
void DecodeBase64Into(std::string_view text, unsigned char* group, int& count, std::string& out) {
    const std::size_t old = out.size();
    out.resize(old + MaxDecoded(count, text.size()));
    char* const end = DecodeBase64To(text, group, count, out.data() + old);
    out.resize(std::size_t(end - out.data()));
}

} // namespace

// ---- TMemoryStream -------------------------------------------------------------------------

std::size_t TMemoryStream::Read(char* buffer, std::size_t count) {
    if (FPosition >= FData.size())
        return 0;
    const std::size_t n = std::min(count, FData.size() - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, n);
    FPosition += n;
    return n;
}

std::size_t TMemoryStream::Write(const char* buffer, std::size_t count) {
    if (count == 0)
        return 0;
    if (FPosition == FData.size()) {
        FData.append(buffer, count);
    } else {
        if (FPosition > FData.size())
            FData.resize(FPosition, '\0');
        const std::size_t overlap = std::min(count, FData.size() - FPosition);
        FData.replace(FPosition, overlap, buffer, count);
    }
    FPosition += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == soCurrent)
        base = std::int64_t(FPosition);
    else if (origin == soEnd)
        base = std::int64_t(FData.size());
    const std::int64_t target = base + offset;
    if (target < 0)
        throw EStreamError(kInvalidStreamOperation);
    FPosition = std::size_t(target);
    return target;
}

void TMemoryStream::SetData(std::string bytes) {
    FData = std::move(bytes);
    FPosition = 0;
}

std::string TMemoryStream::TakeData() {
    std::string out = std::move(FData);
    FData.clear();
    FPosition = 0;
    return out;
}

void TMemoryStream::Clear() {
    FData.clear();
    FData.shrink_to_fit();
    FPosition = 0;
}

// ---- TBase64DecodingStream -----------------------------------------------------------------

TBase64DecodingStream::TBase64DecodingStream(TByteStream& target) : FTarget(target) {}

std::size_t TBase64DecodingStream::Read(char*, std::size_t) {
    throw EStreamError(kInvalidStreamOperation);
}

std::int64_t TBase64DecodingStream::Seek(std::int64_t, TSeekOrigin) {
    throw EStreamError(kInvalidStreamOperation);
}

std::size_t TBase64DecodingStream::Write(const char* buffer, std::size_t count) {
    FBuffer.clear();
    DecodeBase64Into(std::string_view(buffer, count), FGroup, FGroupCount, FBuffer);
    if (FBuffer.empty())
        return 0;
    // One write per call keeps the target's virtual call off the per-group path; a failing
    // target is not reported beyond the 0 result.
    try {
        const std::size_t written = FTarget.Write(FBuffer.data(), FBuffer.size());
        return written == FBuffer.size() ? written : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

std::size_t TBase64Decoder::MaxDecodedSize(std::size_t textBytes) const {
    return MaxDecoded(FGroupCount, textBytes);
}

char* TBase64Decoder::Decode(std::string_view text, char* out) {
    return DecodeBase64To(text, FGroup, FGroupCount, out);
}

void Base64DecodeAppend(std::string_view text, std::string& out) {
    unsigned char group[4] = {};
    int count = 0;
    DecodeBase64Into(text, group, count, out);
}

// ---- Quoted-printable ----------------------------------------------------------------------

namespace {

inline int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string DecodeQuotedPrintable(std::string_view text, TQPMode mode) {
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        // Copy the plain run up to the next byte that needs attention.
        const char* q = p;
        if (mode == qpWord) {
            while (q < end && *q != '=' && *q != '_' && *q != '\0')
                ++q;
        } else {
            while (q < end && *q != '=' && *q != '\0')
                ++q;
        }
        out.append(p, std::size_t(q - p));
        p = q;
        if (p == end || *p == '\0')
            break;
        if (*p == '_') {
            out.push_back(' ');
            ++p;
            continue;
        }
        // An "=" that cannot carry two more characters ends the text.
        if (end - p < 3)
            break;
        const unsigned char a = static_cast<unsigned char>(p[1]);
        const unsigned char b = static_cast<unsigned char>(p[2]);
        p += 3;
        if (a == '\r' || a == '\n')
            continue;  // soft line break
        const int hi = HexValue(a), lo = HexValue(b);
        const char byte = hi < 0 || lo < 0 ? '@' : char(hi * 16 + lo);
        if (byte == '\0')
            break;
        out.push_back(byte);
    }
    return out;
}

// ---- Encoded words -------------------------------------------------------------------------

std::string DecodeEncodedWords(std::string_view text) {
    // The text is T = buf[0, w) + buf[r, n): the settled prefix, which holds no "=?", and the
    // rest still to scan. A decoded word is never longer than its encoded form, so it is put
    // back in front of the rest and scanned again, as a fresh search from the start would.
    std::string buf(text);
    const std::size_t n = buf.size();
    std::size_t w = 0, r = 0;
    std::string decoded;
    for (;;) {
        // A marker may straddle the two halves when the prefix ends with "=".
        if (w > 0 && buf[w - 1] == '=' && r < n && buf[r] == '?') {
            --w;
            --r;
            buf[r] = '=';
        } else {
            std::size_t i = r;
            while (i + 1 < n && !(buf[i] == '=' && buf[i + 1] == '?'))
                ++i;
            if (i + 1 >= n)
                break;
            // Move the text before the marker into the prefix.
            if (w != r)
                std::memmove(buf.data() + w, buf.data() + r, i - r);
            w += i - r;
            r = i;
        }
        // buf[r] starts "=?"; the rest follows it.
        const std::size_t rest = r + 2;
        const std::size_t q1 = buf.find('?', rest);
        if (q1 == std::string::npos)
            break;
        const char letter = q1 + 1 < n ? buf[q1 + 1] : '\0';
        const std::size_t textStart = std::min(q1 + 3, n);
        const std::size_t close = buf.find("?=", textStart);
        if (close == std::string::npos)
            break;  // a malformed word ends all decoding
        const std::string_view encoded(buf.data() + textStart, close - textStart);
        decoded.clear();
        if (letter == 'Q' || letter == 'q')
            decoded = DecodeQuotedPrintable(encoded, qpWord);
        else if (letter == 'B' || letter == 'b')
            Base64DecodeAppend(encoded, decoded);
        // Any other letter: the word disappears.
        const std::size_t suffix = close + 2;
        r = suffix - decoded.size();
        std::memcpy(buf.data() + r, decoded.data(), decoded.size());
    }
    buf.erase(w, r - w);
    return buf;
}

// ---- Uuencode ------------------------------------------------------------------------------

int UUCharValue(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u == '`' || u == ' ')
        return 0;
    if (u >= '!' && u <= '_')
        return u - 32;
    throw EUUDecodeError();
}

namespace {

template <class Lines>
void UUDecodeLinesIn(const Lines& lines, TByteStream& target) {
    constexpr std::size_t kLineBytes = 45;  // one full line: count character "M"
    constexpr std::size_t kLineChars = 60;  // 45 bytes as 6-bit characters
    unsigned char bytes[kLineBytes];
    if (lines.empty())
        return;
    for (auto it = std::next(lines.begin()); it != lines.end(); ++it) {
        const std::string_view line = *it;
        if (line == "end" || line == "`")
            break;
        // A blank separator line carries no count character; it decodes to nothing.
        if (line.empty())
            continue;
        const std::size_t count = std::size_t(UUCharValue(line[0]));
        std::size_t chars;
        if (count == kLineBytes) {
            chars = kLineChars;
        } else {
            // The length as an 8-bit counted string would hold it.
            const std::size_t len = line.size() % 256;
            chars = len == 0 ? 0 : std::min(len - 1, kLineChars);
        }
        std::memset(bytes, 0, sizeof bytes);
        std::uint32_t acc = 0;
        int bits = 0;
        std::size_t out = 0;
        for (std::size_t i = 0; i < chars; ++i) {
            // A missing character counts as outside the alphabet.
            if (1 + i >= line.size())
                throw EUUDecodeError();
            acc = (acc << 6) | std::uint32_t(UUCharValue(line[1 + i]));
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes[out++] = static_cast<unsigned char>((acc >> bits) & 0xFF);
            }
        }
        if (bits > 0 && out < kLineBytes)
            bytes[out] = static_cast<unsigned char>((acc << (8 - bits)) & 0xFF);
        // Counts above 45 cannot be backed by the line buffer; write what it holds.
        const std::size_t n = std::min(count, kLineBytes);
        if (n > 0)
            target.Write(reinterpret_cast<const char*>(bytes), n);
        EventStep();
    }
}

} // namespace

void UUDecodeLines(std::span<const std::string> lines, TByteStream& target) {
    UUDecodeLinesIn(lines, target);
}

void UUDecodeLines(TLineSpan lines, TByteStream& target) {
    UUDecodeLinesIn(lines, target);
}

} // namespace mail
