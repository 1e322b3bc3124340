#include "mail/HeaderText.h"

#include "mail/VopMIME.h"
#include "platform/TextCodec.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>

namespace mail {

namespace {

// One encoded word "=?charset?X?text?=" at `at`: its charset (language suffix dropped), its
// bytes, and where it ends. False when none starts there.
bool ParseEncodedWord(std::string_view value, std::size_t at, std::string& charset, std::string& bytes,
                      std::size_t& end) {
    if (value.compare(at, 2, "=?") != 0) return false;
    const std::size_t q1 = value.find('?', at + 2);
    if (q1 == std::string_view::npos || q1 + 2 >= value.size() || value[q1 + 2] != '?') return false;
    const std::size_t close = value.find("?=", q1 + 3);
    if (close == std::string_view::npos) return false;
    charset = std::string(value.substr(at + 2, q1 - at - 2));
    charset = charset.substr(0, charset.find('*'));
    const std::string_view text = value.substr(q1 + 3, close - q1 - 3);
    bytes.clear();
    switch (value[q1 + 1]) {
    case 'Q':
    case 'q':
        bytes = DecodeQuotedPrintable(text, qpWord);
        break;
    case 'B':
    case 'b':
        Base64DecodeAppend(text, bytes);
        break;
    default:
        return false;
    }
    end = close + 2;
    return true;
}

QString DecodeCharset(const std::string& charset, const std::string& bytes) {
    QStringDecoder decoder(charset.c_str());
    if (!decoder.isValid()) return platform::BytesToText(bytes);
    return decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

QString DecodedText(std::string_view value) {
    QString text;
    std::string raw;        // bytes since the last encoded word, not yet decoded
    std::string run;        // bytes of adjacent encoded words of one charset
    std::string runCharset;
    bool afterWord = false;
    auto flushRun = [&] {
        if (afterWord) text += DecodeCharset(runCharset, run);
        run.clear();
    };
    std::size_t at = 0;
    while (at < value.size()) {
        std::string charset, bytes;
        std::size_t end = 0;
        if (!ParseEncodedWord(value, at, charset, bytes, end)) {
            raw += value[at++];
            continue;
        }
        // Blanks between two encoded words are not part of the text (RFC 2047, 6.2), and
        // adjacent words of one charset are decoded together: a character may be split.
        const bool blanks = raw.find_first_not_of(" \t\r\n") == std::string::npos;
        if (afterWord && blanks && charset == runCharset) {
            raw.clear();
        } else {
            flushRun();
            if (!(afterWord && blanks)) text += platform::BytesToText(raw);
            raw.clear();
        }
        runCharset = charset;
        run += bytes;
        afterWord = true;
        at = end;
    }
    flushRun();
    text += platform::BytesToText(raw);
    return text;
}

} // namespace

std::string DecodeHeaderField(std::string_view value) {
    // Plain ASCII without an encoded word reads as it stands: most fields, no codec needed.
    const bool plain = value.find("=?") == std::string_view::npos &&
                       std::all_of(value.begin(), value.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (plain) return std::string(value);
    return DecodedText(value).toStdString();
}

} // namespace mail
