/*
 * Turns a parsed message into the UTF-8 lines to display. MessageDisplayText walks the message's
 * Text in order, decoding each run of lines in its own charset; plain runs collect in one buffer
 * that is trimmed and split when an HTML piece or the end arrives, while HTML goes through
 * BuildDisplayTextOf. When Text is blank, the first HTML part is used instead. HTML without a
 * declared charset is decoded by what HtmlMetaCharset finds in its raw bytes, so that search has
 * to come before decoding.
 */
#include "ui/MsgDisplayText.h"

#include "mail/vop_util.h"
#include "platform/TextCodec.h"
#include "ui/MsgText.h"

#include <QString>

#include <algorithm>

namespace ui {

namespace {

// A meta tag stands in the head: the first few kilobytes are enough, and a huge body is
// not searched through.
constexpr std::size_t kMetaSearchBytes = 8 * 1024;

bool IsBlank(char c) {
    // The cast keeps bytes from 0x80 up from counting as blank where char is signed; control
    // characters do count.
    return static_cast<unsigned char>(c) <= 32;
}

// Appends the text trimmed at both ends as lines split at CR LF, lone CR and lone LF.
void AppendPlain(std::string_view text, std::vector<std::string>& lines) {
    std::size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    if (b == e)
        return;
    mail::ForEachLine(text.substr(b, e - b), [&lines](std::string_view line) { lines.emplace_back(line); });
}

std::string Utf8(std::string_view bytes, std::string_view charset) {
    return platform::BytesToText(bytes, charset).toStdString();
}

// Position of `upper` (upper case) in `text` from `from` on, ignoring ASCII case.
std::size_t FindCaseless(std::string_view text, std::string_view upper, std::size_t from) {
    // Adding to i rather than subtracting the sizes keeps a text shorter than `upper` from
    // wrapping around; it just yields npos.
    for (std::size_t i = from; i + upper.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < upper.size()) {
            const char c = text[i + k];
            if ((c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) != upper[k])
                break;
            ++k;
        }
        if (k == upper.size())
            return i;
    }
    return std::string_view::npos;
}

} // namespace

std::string HtmlMetaCharset(std::string_view html) {
    html = html.substr(0, std::min(html.size(), kMetaSearchBytes));
    for (std::size_t meta = FindCaseless(html, "<META", 0); meta != std::string_view::npos;
         meta = FindCaseless(html, "<META", meta + 5)) {
        const std::size_t close = html.find('>', meta);
        // A tag without a closing '>' runs to the end of the searched prefix.
        const std::string_view tag = html.substr(meta, close == std::string_view::npos ? std::string_view::npos : close - meta);
        const std::size_t at = FindCaseless(tag, "CHARSET", 0);
        if (at == std::string_view::npos)
            continue;
        // Steps over the seven letters of CHARSET. In content="text/html; charset=utf-8" the value
        // then starts after '=' and ends at the quote, giving utf-8.
        std::size_t i = at + 7;
        while (i < tag.size() && IsBlank(tag[i]))
            ++i;
        if (i >= tag.size() || tag[i] != '=')
            continue;
        ++i;
        while (i < tag.size() && (IsBlank(tag[i]) || tag[i] == '"' || tag[i] == '\''))
            ++i;
        std::size_t end = i;
        while (end < tag.size() && !IsBlank(tag[end]) && tag[end] != '"' && tag[end] != '\'' &&
               tag[end] != ';' && tag[end] != '/')
            ++end;
        // An empty value does not end the search; a later meta tag may still name a charset.
        if (end > i)
            return std::string(tag.substr(i, end - i));
    }
    return {};
}

std::vector<std::string> MessageDisplayText(const mail::TVopMsg& msg) {
    std::vector<std::string> lines;
    const bool hasText = std::any_of(msg.Text.begin(), msg.Text.end(), [](std::string_view line) {
        return std::any_of(line.begin(), line.end(), [](char c) { return !IsBlank(c); });
    });
    auto addHtml = [&lines](std::string_view bytes, std::string charset) {
        if (charset.empty())
            charset = HtmlMetaCharset(bytes);
        for (std::string& line : BuildDisplayTextOf(Utf8(bytes, charset), true))
            lines.push_back(std::move(line));
    };
    if (!hasText) {
        // The part refers to its body by index into Attachments, so the index is checked before
        // use.
        if (!msg.HtmlParts.empty() && msg.HtmlParts.front().Attachment < msg.Attachments.Count()) {
            const mail::THtmlPart& part = msg.HtmlParts.front();
            addHtml(msg.Attachments.Items(part.Attachment).BodyData(), part.Charset);
        }
        return lines;
    }

    // Plain runs next to each other read as one text, as they always did.
    std::string plain;
    auto flushPlain = [&] {
        AppendPlain(plain, lines);
        plain.clear();
    };
    auto piece = [&](std::size_t first, std::size_t count, const std::string& charset, bool html) {
        std::string bytes;
        for (std::size_t i = first; i < first + count; ++i)
            bytes.append(msg.Text[i]).append("\r\n");
        if (html) {
            // Plain text collected so far must go out first, or it would land after this HTML.
            flushPlain();
            addHtml(bytes, charset);
        } else {
            // Decoded before joining, since neighbouring runs may differ in charset.
            plain += Utf8(bytes, charset);
        }
    };
    std::size_t next = 0;
    for (const mail::TTextPiece& p : msg.TextPieces) {
        // A piece that overlaps an earlier one or runs past the end is skipped; `next` stays put,
        // so its unread lines fall into a following plain run.
        if (p.First < next || p.First + p.Count > msg.Text.size())
            continue;
        if (p.First > next)
            piece(next, p.First - next, {}, false);
        piece(p.First, p.Count, p.Charset, p.Html);
        next = p.First + p.Count;
    }
    if (next < msg.Text.size())
        piece(next, msg.Text.size() - next, {}, false);
    flushPlain();
    return lines;
}

} // namespace ui
