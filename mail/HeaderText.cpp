#include "mail/HeaderText.h"

#include "mail/VopMIME.h"
#include "platform/TextCodec.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>

namespace mail {

namespace {

// One encoded word "=?charset?X?text?=" at `at`: its charset (language suffix dropped), its
// bytes, and where it ends. False when none starts there. `noCloseFrom` remembers where a
// search for "?=" failed: no later one can succeed, so hostile values stay linear.
bool ParseEncodedWord(std::string_view value, std::size_t at, std::string& charset, std::string& bytes,
                      std::size_t& end, std::size_t& noCloseFrom) {
    if (value.compare(at, 2, "=?") != 0) return false;
    const std::size_t q1 = value.find('?', at + 2);
    if (q1 == std::string_view::npos || q1 + 2 >= value.size() || value[q1 + 2] != '?') return false;
    const char encoding = value[q1 + 1];
    if (encoding != 'Q' && encoding != 'q' && encoding != 'B' && encoding != 'b') return false;
    if (q1 + 3 >= noCloseFrom) return false;
    const std::size_t close = value.find("?=", q1 + 3);
    if (close == std::string_view::npos) {
        noCloseFrom = q1 + 3;
        return false;
    }
    charset = std::string(value.substr(at + 2, q1 - at - 2));
    charset = charset.substr(0, charset.find('*'));
    const std::string_view text = value.substr(q1 + 3, close - q1 - 3);
    bytes.clear();
    if (encoding == 'Q' || encoding == 'q')
        bytes = DecodeQuotedPrintable(text, qpWord);
    else
        Base64DecodeAppend(text, bytes);
    end = close + 2;
    return true;
}

QString DecodeCharset(const std::string& charset, const std::string& bytes) {
    return platform::BytesToText(bytes, charset);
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
    std::size_t noCloseFrom = std::string_view::npos;
    while (at < value.size()) {
        std::string charset, bytes;
        std::size_t end = 0;
        if (!ParseEncodedWord(value, at, charset, bytes, end, noCloseFrom)) {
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

bool IsBlankByte(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// Runs of blanks as one space, none at the ends.
std::string Squeezed(std::string_view text) {
    std::string out;
    bool gap = false;
    for (const char c : text) {
        if (IsBlankByte(c)) {
            gap = !out.empty();
            continue;
        }
        if (gap) out += ' ';
        gap = false;
        out += c;
    }
    return out;
}

// Control characters (a kept tab, a stray CR, C1 controls, line and paragraph separators) as
// spaces: the text goes into one-line fields. Direction overrides and isolates go: a sender's
// words must not turn the rest of a line around.
std::string WithoutControls(std::string text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 32 || c == 0x7F) c = ' ';
        return text;
    }
    const QString shown = QString::fromUtf8(text.data(), qsizetype(text.size()));
    QString out;
    out.reserve(shown.size());
    for (const QChar c : shown) {
        const char16_t u = c.unicode();
        if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) continue;
        out += u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029 ? QChar(u' ') : c;
    }
    const QByteArray bytes = out.toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// One item of an address list, split into its parts (RFC 5322, 3.4, read leniently).
struct TAddressItem {
    std::string Phrase;  // display name bytes, quotes removed
    std::string Comment; // the first comment's text
    std::string Angle;   // the address between "<" and ">"
    std::string Bare;    // text outside quotes, comments and angle brackets
    bool HasAngle = false;
    std::size_t PhraseAtAngle = 0; // length of Phrase when the angle address closed
    bool GroupName = false; // the phrase named a group: it ended at ":"
    bool EndsGroup = false; // ended at ";"
    bool InLiteral = false; // inside "[...]"
};

// The text of the address list item by item: "," and ";" end an item and ":" a group's name,
// none of them inside quotes, comments or angle brackets, nor ":" inside a domain literal.
template <class OnItem> void ForEachAddressItem(std::string_view value, OnItem&& onItem) {
    TAddressItem item;
    std::size_t i = 0;
    const std::size_t n = value.size();
    while (i <= n) {
        const bool groupName = i < n && value[i] == ':' && !item.HasAngle && !item.InLiteral;
        if (i == n || value[i] == ',' || value[i] == ';' || groupName) {
            item.EndsGroup = i < n && value[i] == ';';
            item.GroupName = groupName;
            onItem(item);
            item = TAddressItem();
            ++i;
            continue;
        }
        const char c = value[i];
        if (c == '"') {
            // A quoted string, with backslash escapes.
            for (++i; i < n && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < n) ++i;
                item.Phrase += value[i];
                if (!item.HasAngle) item.Bare += value[i];
            }
            if (i < n) ++i; // past the closing quote; an unclosed one runs to the end
        } else if (c == '(') {
            // A comment; comments nest.
            std::string text;
            int depth = 1;
            for (++i; i < n && depth > 0; ++i) {
                if (value[i] == '\\' && i + 1 < n) {
                    text += value[++i];
                    continue;
                }
                if (value[i] == '(') ++depth;
                if (value[i] == ')' && --depth == 0) break;
                text += value[i];
            }
            if (i < n) ++i; // past the closing bracket; an unclosed comment runs to the end
            if (item.Comment.empty()) item.Comment = text;
            item.Phrase += ' ';
        } else if (c == '<') {
            if (item.HasAngle) {
                // A separator is missing: the first address stays, the words after it name the next.
                TAddressItem next;
                next.Phrase = item.Phrase.substr(item.PhraseAtAngle);
                item.Phrase.resize(item.PhraseAtAngle);
                onItem(item);
                item = std::move(next);
            }
            const std::size_t close = value.find('>', i + 1);
            const std::size_t stop = close == std::string_view::npos ? n : close;
            item.Angle = std::string(value.substr(i + 1, stop - i - 1));
            item.HasAngle = true;
            item.PhraseAtAngle = item.Phrase.size();
            i = stop == n ? n : stop + 1;
        } else {
            // A domain literal ("a@[IPv6:::1]") holds colons that name no group.
            if (c == '[') item.InLiteral = true;
            if (c == ']') item.InLiteral = false;
            item.Phrase += c;
            item.Bare += c;
            ++i;
        }
    }
}

} // namespace

std::string AddressListText(std::string_view value) {
    std::string out;
    std::string group; // "Team:" until its first member shows it
    auto add = [&out](const std::string& text) {
        if (!out.empty()) out += ", ";
        out += text;
    };
    ForEachAddressItem(value, [&](const TAddressItem& item) {
        if (item.GroupName) {
            if (!group.empty()) add(group);
            const std::string name = DecodeHeaderField(Squeezed(item.Phrase));
            group = name.empty() ? std::string() : name + ":";
            return;
        }
        std::string name, address;
        if (item.HasAngle) {
            name = Squeezed(item.Phrase);
            if (name.empty()) name = Squeezed(item.Comment);
            address = Squeezed(item.Angle);
        } else {
            // A bare address; a comment beside it names it ("a1 (Ann Lee)").
            name = Squeezed(item.Comment);
            address = Squeezed(item.Bare);
        }
        name = DecodeHeaderField(name);
        address = DecodeHeaderField(address);
        std::string text = name.empty() ? address : address.empty() ? name : name + " <" + address + ">";
        if (!text.empty() && !group.empty()) {
            text = group + " " + text;
            group.clear();
        }
        // An empty group ("Undisclosed recipients:;") still shows its name.
        if (item.EndsGroup && !group.empty()) {
            text = group;
            group.clear();
        }
        if (!text.empty()) add(text);
    });
    if (!group.empty()) add(group);
    return WithoutControls(std::move(out));
}

bool IsAddressHeader(std::string_view name) {
    return name == "FROM:" || name == "SENDER:" || name == "TO:" || name == "CC:" ||
           name == "REPLY-TO:" || name == "BCC:";
}

std::string HeaderDisplayText(std::string_view name, std::string_view value) {
    if (IsAddressHeader(name)) return AddressListText(value);
    return WithoutControls(DecodeHeaderField(value));
}

std::string DecodeHeaderField(std::string_view value) {
    // Plain ASCII without an encoded word reads as it stands: most fields, no codec needed.
    const bool plain = value.find("=?") == std::string_view::npos &&
                       std::all_of(value.begin(), value.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (plain) return std::string(value);
    return DecodedText(value).toStdString();
}

} // namespace mail
