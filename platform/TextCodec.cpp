/*
 * Converts between byte strings and text through Qt's codecs, with a fallback where a charset is
 * unknown or its codec is not available. Decoding with a declared charset falls back to the UTF-8
 * guess, which falls back to windows-1250 and then to Latin-1, so the reader gets some text in
 * every case.
 */
#include "platform/TextCodec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace platform {

QString BytesToText(std::string_view bytes) {
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call. A lone byte E1 is thus not UTF-8 and reads as "á" in windows-1250.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    // The error flag is set by the conversion itself, so it is read only after the result is
    // stored in a QString.
    if (!utf8.hasError())
        return text;
    QStringDecoder cp1250("windows-1250");
    if (!cp1250.isValid())
        return BytesToLatin1Text(bytes);
    return cp1250.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

QString BytesToText(std::string_view bytes, std::string_view charset) {
    // A charset name is a short token; anything else is no name a codec knows.
    const bool token = !charset.empty() && charset.size() <= 64 &&
                       std::all_of(charset.begin(), charset.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                                  c == ':' || c == '+';
                       });
    // Lower case lets "US-ASCII" match below, and the copy gives the decoder the null-terminated
    // name it needs.
    const QByteArray name = QByteArray(charset.data(), qsizetype(charset.size())).toLower();
    // US-ASCII is what mailers write by default, 8-bit text or not.
    if (!token || name == "us-ascii" || name == "ascii")
        return BytesToText(bytes);
    QStringDecoder decoder(name.constData());
    if (!decoder.isValid())
        return BytesToText(bytes);
    return decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

bool TextToWin1250(const QString& text, std::string& out) {
    QStringEncoder cp1250("windows-1250");
    if (!cp1250.isValid())
        return false;
    QByteArray bytes = cp1250.encode(text);
    if (cp1250.hasError())
        return false;
    // ICU substitutes unmappable characters instead of flagging them: check by round trip.
    QStringDecoder back("windows-1250");
    // A substituted character decodes to something other than the original, so the texts differ;
    // out is then left untouched.
    if (back.decode(bytes) != text)
        return false;
    out.assign(bytes.constData(), size_t(bytes.size()));
    return true;
}

std::string Win1250ToUtf8(std::string_view bytes) {
    QStringDecoder cp1250("windows-1250");
    // Without the codec the bytes are returned unchanged.
    if (!cp1250.isValid())
        return std::string(bytes);
    const QString text = cp1250.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return text.toStdString();
}

QString BytesToLatin1Text(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

} // namespace platform
