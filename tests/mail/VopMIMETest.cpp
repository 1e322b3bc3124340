#include "mail/VopMIME.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fuzz/EncodedWordsReference.h"

using namespace mail;

namespace {

// Every stream decoder is fed the whole input, in 16-byte pieces and in 1-byte pieces.
constexpr std::size_t kWhole = 0;
constexpr std::size_t kPieceSizes[] = {kWhole, 16, 1};

std::string Base64ViaStream(const std::string& text, std::size_t piece) {
    TMemoryStream target;
    std::size_t reported = 0;
    {
        TBase64DecodingStream stream(target);
        if (piece == kWhole)
            piece = std::max<std::size_t>(text.size(), 1);
        for (std::size_t i = 0; i < text.size(); i += piece)
            reported += stream.Write(text.data() + i, std::min(piece, text.size() - i));
    }
    EXPECT_EQ(reported, target.Size()) << "write results must add up to the decoded bytes";
    return target.Data();
}

std::string ToBase64(const std::string& bytes) {
    return QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
}

std::string RandomBytes(std::mt19937& rng, std::size_t size) {
    std::string s(size, '\0');
    for (char& c : s)
        c = char(rng() & 0xFF);
    return s;
}

// Classic uuencoding of `bytes`: count character, then 4 characters per 3 bytes, "`" for 0.
TStringList UUEncode(const std::string& bytes, const std::string& name = "file.bin") {
    auto ch = [](unsigned v) { return v == 0 ? '`' : char(v + 32); };
    TStringList lines{"begin 644 " + name};
    for (std::size_t i = 0; i < bytes.size(); i += 45) {
        const std::size_t n = std::min<std::size_t>(45, bytes.size() - i);
        std::string line(1, ch(unsigned(n)));
        for (std::size_t j = 0; j < n; j += 3) {
            unsigned char b[3] = {};
            for (std::size_t k = 0; k < 3 && j + k < n; ++k)
                b[k] = static_cast<unsigned char>(bytes[i + j + k]);
            line += ch(b[0] >> 2);
            line += ch(((b[0] & 3) << 4) | (b[1] >> 4));
            line += ch(((b[1] & 15) << 2) | (b[2] >> 6));
            line += ch(b[2] & 63);
        }
        lines.push_back(line);
    }
    lines.push_back("`");
    lines.push_back("end");
    return lines;
}

std::string UUDecode(const TStringList& lines) {
    TMemoryStream out;
    UUDecodeLines(lines, out);
    return out.Data();
}

} // namespace

// ---- base64 --------------------------------------------------------------------------------

TEST(Base64DecodingStream, DecodesGroupsAsSpecifiedInEveryPieceSize) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"full group", "QUJD", "ABC"},
        {"one pad", "QUI=", "AB"},
        {"two pads", "QQ==", "A"},
        {"empty", "", ""},
        {"line breaks skipped", "QUJD\r\nREVG\r\nR0g=\r\n", "ABCDEFGH"},
        {"blanks at line ends skipped", "QUJD \t\r\nREVG\t \r\n", "ABCDEF"},
        {"foreign bytes skipped", "*Q\x80U!J\xFF" "D.", "ABC"},
        {"final group of two dropped", "QUJDRE", "ABC"},
        {"final group of three dropped", "QUJDREU", "ABC"},
        {"decoding goes on after a padded group", "QQ==QUJD", "AABC"},
        // Concatenated encoded parts, as some mailers produce.
        {"padded groups in a row", "QQ==Qg==", "AB"},
        {"pad first gives nothing", "=QUJD", ""},
        {"pad in third place ends the group at one byte", "QQ=A", "A"},
        {"three pads still give one byte", "Q===", "D"},
        // The pad in second place counts as 64 in the formulas.
        {"pad in second place", "Q=JD", std::string("D\x02" "C", 3)},
        {"all four pads", "====", ""},
        {"bytes of every value", "AP+A/w==", std::string("\x00\xFF\x80\xFF", 4)},
    };
    for (const auto& c : cases)
        for (std::size_t piece : kPieceSizes)
            EXPECT_EQ(Base64ViaStream(c.text, piece), c.want) << c.name << ", piece " << piece;
}

TEST(Base64DecodingStream, MatchesQtOnLongRandomDataInAnyLineSplit) {
    std::mt19937 rng(20240611);
    for (std::size_t size : {0u, 1u, 2u, 3u, 57u, 1000u, 4099u}) {
        const std::string bytes = RandomBytes(rng, size);
        const std::string encoded = ToBase64(bytes);
        // Lines of 76 characters and of an odd length, with CR LF, written line by line.
        for (std::size_t lineLength : {76u, 13u}) {
            TMemoryStream target;
            {
                TBase64DecodingStream stream(target);
                for (std::size_t i = 0; i < encoded.size(); i += lineLength)
                    stream.Write(encoded.substr(i, lineLength) + "\r\n");
            }
            EXPECT_EQ(target.Data(), bytes) << "size " << size << ", line " << lineLength;
        }
        for (std::size_t piece : kPieceSizes)
            EXPECT_EQ(Base64ViaStream(encoded, piece), bytes) << "size " << size;
        std::string whole;
        Base64DecodeAppend(encoded, whole);
        EXPECT_EQ(whole, bytes);
    }
}

TEST(Base64DecodingStream, SkipsAForeignByteAnywhereInALongText) {
    // Long texts are decoded many characters at a time: a byte outside the alphabet must be
    // seen wherever it stands in such a block, next to the alphabet's ranges above all.
    std::mt19937 rng(20261216);
    const std::string bytes = RandomBytes(rng, 120);
    const std::string encoded = ToBase64(bytes);  // 160 characters, no pad
    std::string foreign;
    for (int c = 0; c < 256; ++c)
        if (!std::isalnum(c) && c != '+' && c != '/' && c != '=')
            foreign += char(c);
    for (std::size_t at = 0; at <= 100; ++at)
        for (const char c : at % 31 == 0 ? foreign : std::string(" \r\n*,-.:@[`{\x80\xFF")) {
            std::string text = encoded;
            text.insert(at, 1, c);
            std::string decoded;
            Base64DecodeAppend(text, decoded);
            ASSERT_EQ(decoded, bytes) << "byte " << int(static_cast<unsigned char>(c)) << " at " << at;
        }
    // A padded group between two groups gives its one byte, and the decoding goes on.
    for (std::size_t at = 0; at <= 100; at += 4) {
        std::string decoded;
        Base64DecodeAppend(std::string(encoded).insert(at, "QQ=="), decoded);
        ASSERT_EQ(decoded, std::string(bytes).insert(at / 4 * 3, "A")) << "pad at " << at;
    }
}

TEST(Base64DecodingStream, ReadAndSeekFail) {
    TMemoryStream target;
    TBase64DecodingStream stream(target);
    char buffer[4];
    for (auto op : std::vector<std::function<void()>>{
             [&] { stream.Read(buffer, sizeof buffer); },
             [&] { stream.Seek(0, soBeginning); },
             [&] { stream.Position(); },
         }) {
        try {
            op();
            ADD_FAILURE() << "expected a stream error";
        } catch (const EStreamError& e) {
            EXPECT_STREQ(e.what(), "Invalid stream operation");
        }
    }
}

namespace {
// A target that takes only part of a write, or refuses it with an exception.
class TFailingStream : public TMemoryStream {
public:
    explicit TFailingStream(bool doThrow) : FThrow(doThrow) {}
    std::size_t Write(const char* buffer, std::size_t count) override {
        if (FThrow)
            throw std::runtime_error("disk full");
        return TMemoryStream::Write(buffer, count > 1 ? count - 1 : 0);
    }

private:
    bool FThrow;
};
} // namespace

TEST(Base64DecodingStream, FailingTargetGivesZeroAndIsNotPassedOn) {
    for (bool doThrow : {false, true}) {
        TFailingStream target(doThrow);
        TBase64DecodingStream stream(target);
        std::size_t result = 1;
        EXPECT_NO_THROW(result = stream.Write(std::string("QUJDREVG")));
        EXPECT_EQ(result, 0u) << (doThrow ? "throwing target" : "short write");
    }
}

// ---- quoted-printable ----------------------------------------------------------------------

TEST(QuotedPrintable, DecodesEscapesAndSoftBreaks) {
    struct Case {
        const char* name;
        std::string text;
        std::string body;  // body mode
        std::string word;  // word mode
    } cases[] = {
        {"equals sign", "a=3Db", "a=b", "a=b"},
        {"utf-8 pair", "caf=C3=A9", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"lower-case hex", "caf=c3=a9", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"underscore", "a_b", "a_b", "a b"},
        {"soft line break joins lines", "ab=\r\ncd\r\n", "abcd\r\n", "abcd\r\n"},
        // A bare LF after "=" (broken converters): the byte after it goes too.
        {"soft break before bare lf", "ab=\ncd", "abd", "abd"},
        {"soft break at the end", "ab=\r\n", "ab", "ab"},
        {"bad escape gives at sign", "x=ZZy", "x@y", "x@y"},
        {"half hex escape gives at sign", "x=4Gy", "x@y", "x@y"},
        // Encoders that forgot to escape "=" followed by a blank.
        {"equals and blank", "a= 20", "a@0", "a@0"},
        {"equals at the end", "ab=", "ab", "ab"},
        {"equals and one character at the end", "ab=4", "ab", "ab"},
        {"equals and cr at the end", "ab=\r", "ab", "ab"},
        {"escaped nul cuts", "ab=00cd", "ab", "ab"},
        {"nul byte ends the text", std::string("ab\0cd", 5), "ab", "ab"},
        {"trailing blanks and breaks kept", "a \r\nb\t\r\n", "a \r\nb\t\r\n", "a \r\nb\t\r\n"},
        {"high bytes copied", "\xE9=E9", "\xE9\xE9", "\xE9\xE9"},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeQuotedPrintable(c.text, qpBody), c.body) << c.name;
        EXPECT_EQ(DecodeQuotedPrintable(c.text, qpWord), c.word) << c.name;
    }
}

TEST(QuotedPrintable, SoftBreakSplitAcrossLinesOfABody) {
    // Bodies arrive as lines and are decoded as their CR LF-joined text, so an "=" at the end
    // of any line joins it with the next, wherever the lines were cut.
    const std::string text = "Dobr=C3=BD den, tohle je dlouh=C3=BD =\r\n=C5=99=C3=A1dek_x=3D1\r\n";
    const std::string want = "Dobr\xC3\xBD den, tohle je dlouh\xC3\xBD \xC5\x99\xC3\xA1" "dek_x=1\r\n";
    for (std::size_t piece : {16u, 1u}) {
        // Hard-wrap the encoded text into lines of `piece` characters with soft breaks.
        const std::string flat = DecodeQuotedPrintable(text, qpBody);
        TStringList lines;
        const std::string encodedLine = "Dobr=C3=BD den, tohle je dlouh=C3=BD =C5=99=C3=A1dek_x=3D1";
        std::size_t i = 0;
        while (i < encodedLine.size()) {
            std::size_t n = std::min(piece, encodedLine.size() - i);
            // Never cut inside an escape.
            while (i + n < encodedLine.size() && n > 0 &&
                   (encodedLine[i + n - 1] == '=' || (n > 1 && encodedLine[i + n - 2] == '=')))
                ++n;
            lines.push_back(encodedLine.substr(i, n) + (i + n < encodedLine.size() ? "=" : ""));
            i += n;
        }
        EXPECT_EQ(DecodeQuotedPrintable(JoinLines(lines), qpBody), flat) << "piece " << piece;
        EXPECT_EQ(flat, want);
    }
}

// ---- encoded words -------------------------------------------------------------------------

TEST(EncodedWords, DecodeToRawBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"plain text", "Hello world", "Hello world"},
        {"utf-8 base64", "=?UTF-8?B?xIxlc2vDvQ==?=", "\xC4\x8C" "esk\xC3\xBD"},
        {"windows-1250 q", "=?windows-1250?Q?P=F8=EDli=9A?=", "P\xF8\xEDli\x9A"},
        {"iso-8859-2 q", "=?ISO-8859-2?Q?=AEluva?=", "\xAEluva"},
        {"underscore is a space", "=?x?Q?a_b?=", "a b"},
        {"lower-case letters", "=?x?q?a_b?= =?x?b?QUJD?=", "a b ABC"},
        {"space between words stays", "=?x?Q?a?= =?x?Q?b?=", "a b"},
        {"text around the word", "Re: =?x?Q?caf=E9?= ok", "Re: caf\xE9 ok"},
        {"unknown letter drops the word", "pre =?x?X?abc?= post", "pre  post"},
        {"no question mark after start", "a =?abc", "a =?abc"},
        {"no closing marker", "=?x?Q?abc", "=?x?Q?abc"},
        // The closing marker is searched only after the letter and the character after it.
        {"marker right after the letter", "=?x?Q?=", "=?x?Q?="},
        {"empty encoded text", "a=?x?Q?" "?=b", "ab"},
        {"incomplete base64 group dropped", "=?x?B?QUJDRA?=", "ABC"},
        // The decoded text is searched again, so a word inside a word is decoded too.
        {"decoded text holding a word", "=?x?B?" + ToBase64("=?y?Q?hi?=") + "?=", "hi"},
        // A prefix ending in "=" and decoded text starting with "?" form a new marker.
        {"marker across prefix and decoded text", "==?x?B?" + ToBase64("?x?Q?hi") + "?=?=", "hi"},
        {"nul in q word cuts that word", "=?x?Q?a=00b?=c", "ac"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeEncodedWords(c.text), c.want) << c.name;
        EXPECT_EQ(reference::DecodeEncodedWords(c.text), c.want) << c.name << " (reference)";
    }
}

TEST(EncodedWords, AgreeWithTheLiteralRulesOnRandomText) {
    // A small alphabet makes markers, letters and escapes collide often.
    const std::string alphabet = "=?=?QBqbX_ a3DA=?";
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text(rng() % 40, ' ');
        for (char& c : text)
            c = alphabet[rng() % alphabet.size()];
        ASSERT_EQ(DecodeEncodedWords(text), reference::DecodeEncodedWords(text)) << text;
    }
}

TEST(EncodedWords, ManyWordsStayLinear) {
    // A long header of many words must not cost a rebuild of the whole text per word.
    std::string text, want;
    for (int i = 0; i < 100000; ++i) {
        text += "=?utf-8?Q?ab?= ";
        want += "ab ";
    }
    EXPECT_EQ(DecodeEncodedWords(text), want);
}

// ---- uuencode ------------------------------------------------------------------------------

TEST(UUCharValue, MapsTheAlphabetAndRejectsTheRest) {
    struct Case {
        char c;
        int want;  // -1: fails with "Oops..."
    } cases[] = {
        {'`', 0}, {' ', 0}, {'!', 1}, {'M', 45}, {'_', 63}, {'#', 3},
        {'a', -1}, {'~', -1}, {'\0', -1}, {'\x1f', -1}, {'\x80', -1}, {'\xff', -1},
    };
    for (const auto& c : cases) {
        if (c.want >= 0) {
            EXPECT_EQ(UUCharValue(c.c), c.want) << int(c.c);
            continue;
        }
        try {
            UUCharValue(c.c);
            ADD_FAILURE() << "no error for " << int(c.c);
        } catch (const EUUDecodeError& e) {
            EXPECT_STREQ(e.what(), "Oops...");
        }
    }
}

TEST(UUDecodeLines, DecodesBlocks) {
    const std::string hello = "Hello, world! This line is long enough to fill a whole line....";
    const std::string full = UUEncode(hello)[1];  // "M" line: 45 bytes in 60 characters
    struct Case {
        const char* name;
        TStringList lines;
        std::string want;
    } cases[] = {
        {"full line", {"begin 644 a", full}, hello.substr(0, 45)},
        {"short last line", {"begin 644 a", "#86)C", "`", "end"}, "abc"},
        {"zero-length line ends the block", {"begin 644 a", "#86)C", "`", "#86)C"}, "abc"},
        {"end ends the block", {"begin 644 a", "#86)C", "end", "#86)C"}, "abc"},
        {"block without end stops at the last line", {"begin 644 a", "#86)C", "#86)C"}, "abcabc"},
        {"begin line alone", {"begin 644 a"}, ""},
        {"no lines", {}, ""},
        // Encoders that pad with spaces instead of backquotes.
        {"spaces count as zero", {"begin 644 a", "\"86( ", "end"}, "ab"},
        // x-uuencode parts can carry blank separator lines.
        {"empty line skipped", {"begin 644 a", "#86)C", "", "#86)C"}, "abcabc"},
        {"count above the characters gives zero bytes", {"begin 644 a", "&86)C"},
         std::string("abc\0\0\0", 6)},
        {"extra characters after the count ignored", {"begin 644 a", "!86)C"}, "a"},
        // Count "N" to "_" claims more than a line can hold: the 45 bytes the line holds.
        {"count above M", {"begin 644 a", "_" + full.substr(1)}, hello.substr(0, 45)},
        {"count above M on a short line", {"begin 644 a", "N86)C"}, std::string("abc") + std::string(42, '\0')},
        // More than 60 characters after a small count: only the first 60 are read.
        {"overlong line", {"begin 644 a", "#86)C" + std::string(100, '!')}, "abc"},
        {"M line with extra characters", {"begin 644 a", full + "!!!!"}, hello.substr(0, 45)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UUDecode(c.lines), c.want) << c.name;
}

TEST(UUDecodeLines, RoundTripsAnyLength) {
    std::mt19937 rng(99);
    for (std::size_t size : {0u, 1u, 44u, 45u, 46u, 90u, 1000u}) {
        const std::string bytes = RandomBytes(rng, size);
        EXPECT_EQ(UUDecode(UUEncode(bytes)), bytes) << "size " << size;
    }
}

TEST(UUDecodeLines, FailsOnCharactersOutsideTheAlphabet) {
    const std::string full = UUEncode(std::string(45, 'x'))[1];
    struct Case {
        const char* name;
        TStringList lines;
    } cases[] = {
        {"lower-case letter", {"begin 644 a", "#86)c"}},
        {"bad count character", {"begin 644 a", "a86)C"}},
        {"M line one character short", {"begin 644 a", full.substr(0, 60)}},
        {"M line alone", {"begin 644 a", "M"}},
        // "end" must stand alone; a trailing blank makes it a data line.
        {"end with a blank", {"begin 644 a", "#86)C", "end "}},
    };
    for (const auto& c : cases) {
        TMemoryStream out;
        try {
            UUDecodeLines(c.lines, out);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EUUDecodeError& e) {
            EXPECT_STREQ(e.what(), "Oops...") << c.name;
        }
    }
}

TEST(UUDecodeLines, LinesLongerThan255AreCountedAsTheirLengthModulo256) {
    // 257 characters: 1 after the modulo, so no data character is read and the 3 bytes are zero.
    EXPECT_EQ(UUDecode({"begin 644 a", "#" + std::string(256, '!')}), std::string(3, '\0'));
}

// ---- in-memory stream ----------------------------------------------------------------------

TEST(MemoryStream, ReadsWritesAndSeeks) {
    TMemoryStream s;
    EXPECT_EQ(s.Write(std::string("hello")), 5u);
    EXPECT_EQ(s.Position(), 5);
    s.Seek(1, soBeginning);
    EXPECT_EQ(s.Write(std::string("EL")), 2u);
    EXPECT_EQ(s.Data(), "hELlo");
    s.Seek(2, soEnd);
    s.Write(std::string("!"));
    EXPECT_EQ(s.Data(), std::string("hELlo\0\0!", 8));
    s.Seek(-3, soCurrent);
    char buffer[8] = {};
    EXPECT_EQ(s.Read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), std::string("\0\0!", 3));
    EXPECT_EQ(s.Read(buffer, sizeof buffer), 0u);
    EXPECT_THROW(s.Seek(-1, soBeginning), EStreamError);
    s.SetData("xyz");
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.TakeData(), "xyz");
    EXPECT_EQ(s.Size(), 0u);
}
