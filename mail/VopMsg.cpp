#include "mail/VopMsg.h"

#include "mail/HeaderText.h"

#include <algorithm>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "mail/EventPump.h"
#include "mail/VopMIME.h"
#include "mail/vop_util.h"
#include "platform/TextCodec.h"

namespace mail {

namespace {

using TLines = TLineViews;

bool Contains(std::string_view text, std::string_view sub) {
    return text.find(sub) != std::string_view::npos;
}

std::size_t TotalSize(TLines lines) {
    return lines.TextBytes();
}

// Whether the quoted-printable text holds a NUL byte or "=00", either of which ends its
// decoding. One branch-free pass, which the compiler turns into wide compares: "=" is far
// too common in such text for a search that stops at each one.
bool MayHoldNul(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    unsigned char found = 0;
    for (std::size_t i = 0; i + 2 < n; ++i)
        found |= static_cast<unsigned char>((p[i] == 0) | ((p[i] == '=') & (p[i + 1] == '0') & (p[i + 2] == '0')));
    for (std::size_t i = n < 2 ? 0 : n - 2; i < n; ++i)
        found |= static_cast<unsigned char>(p[i] == 0);
    return found != 0;
}

// Whether turning the lines into text and back could change them.
bool HasBreakOrNul(TLines lines) {
    for (const std::string_view line : lines) {
        // A branch-free pass for bytes of code 13 or less vectorises; tabs and the like then
        // get the exact look.
        unsigned char low = 0;
        for (const char c : line)
            low |= static_cast<unsigned char>(static_cast<unsigned char>(c) <= '\r');
        if (low && line.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
            return true;
        EventStep();
    }
    return false;
}

// The lines with CR LF after each, the last one included.
std::string TextOf(TLines lines) {
    std::string text;
    text.reserve(TotalSize(lines) + 2 * lines.size());
    for (const std::string_view line : lines) {
        text += line;
        text += "\r\n";
        EventStep();
    }
    return text;
}

// The text of the lines less its final CR LF.
std::string TextWithoutLastBreak(TLines lines) {
    std::string text = TextOf(lines);
    if (!text.empty())
        text.resize(text.size() - 2);
    return text;
}

// Every line break (CR LF, lone CR, lone LF) written as CR LF.
void AppendWithCrLf(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\r\n";
        } else {
            out += c;
        }
    }
}

// Decodes the quoted-printable text of `lines` a piece at a time, so that a large part is
// never held as one text, and hands the decoded bytes to `consume` cut at line breaks: each
// call but the last ends with a break that no later byte can extend. The bytes are those of
// decoding the whole text at once.
template <class Consume>
void DecodeQuotedPrintableLines(TLines lines, Consume&& consume) {
    constexpr std::size_t kPieceBytes = 64 * 1024;
    std::string text, decoded;
    auto next = lines.begin();
    const auto end = lines.end();
    while (next != end) {
        text.clear();
        while (next != end && text.size() < kPieceBytes) {
            text += *next++;
            text += "\r\n";
        }
        EventCheck();
        // A piece ends with CR LF, so no escape or soft break reaches into the next one.
        // Only a NUL byte (in the text or from "=00") reaches further: it ends the whole
        // decoding, so from such a piece on the rest is decoded in one go.
        const bool mayEnd = MayHoldNul(text);
        if (mayEnd)
            for (; next != end; ++next) {
                text += *next;
                text += "\r\n";
                EventStep();
            }
        // What is carried over holds no line break but perhaps a CR at its very end.
        const std::size_t carried = decoded.size();
        decoded += DecodeQuotedPrintable(text, qpBody);
        std::size_t cut = decoded.size();
        if (!mayEnd && next != end) {
            // Up to the last line break, less a CR at the very end: it may pair with an LF
            // that the next piece starts with.
            std::size_t last = decoded.size();
            if (last > 0 && decoded[last - 1] == '\r')
                --last;
            const std::size_t stop = carried > 0 ? carried - 1 : 0;
            cut = 0;
            for (std::size_t i = last; i > stop; --i)
                if (decoded[i - 1] == '\r' || decoded[i - 1] == '\n') {
                    cut = i;
                    break;
                }
        }
        if (cut > 0)
            consume(std::string_view(decoded).substr(0, cut));
        decoded.erase(0, cut);
        if (mayEnd)
            break;
    }
}

// The body of a quoted-printable attachment: the decoded text as a line list turned back
// into text, less its final CR LF (line breaks become CR LF; a break at the very end goes).
std::string QuotedPrintableBody(TLines lines) {
    std::string body;
    bool endsWithBreak = false;
    DecodeQuotedPrintableLines(lines, [&](std::string_view piece) {
        AppendWithCrLf(piece, body);
        endsWithBreak = piece.back() == '\r' || piece.back() == '\n';
    });
    if (endsWithBreak)
        body.resize(body.size() - 2);
    return body;
}

// Whether the trimmed line is "end", ignoring case.
bool IsUUEndLine(std::string_view line) {
    const std::string t = Trim(line);
    return t.size() == 3 && LowerCase(t) == "end";
}

// The body walk of one message: distributes the entities of the source between Text and
// Attachments. Line spans point into the message's RawMail or into lists kept here.
class TBodyWalker {
public:
    explicit TBodyWalker(TVopMsg& msg) : Msg(msg) {}

    // Walks one entity (header block, then body) nested `depth` containers deep. `clean`
    // says that no line holds a line break or NUL byte.
    void ParsePart(TLines lines, int depth, bool clean);

private:
    struct TPart {
        TLines Lines;
        int Depth;
        bool TooDeep;  // a container beyond the nesting bound: goes to Text as it stands
    };

    void SplitMultipart(std::vector<TPart>& parts, TLines lines, int depth);
    void TextPart(TLines lines, const TPartHeaders& h);
    void TextBody(TLines lines, const TPartHeaders& h);
    TAttachedFile& NewAttachment(std::string_view type, std::string name, std::string nameText);
    void AddAttachment(TLines lines, std::string_view type, std::string name, std::string nameText,
                       std::string_view encoding);
    void AppendAsItStands(TLines lines, const std::string& charset = {}) {
        const std::size_t before = Msg.Text.size();
        AppendStepping(lines, Msg.Text);
        MarkPiece(before, charset, false);
    }
    void MarkPiece(std::size_t before, const std::string& charset, bool untyped);
    static void AppendStepping(TLines lines, TLineList& to) {
        to.reserve(lines.TextBytes(), lines.size());
        for (const std::string_view line : lines) {
            to.push_back(line);
            EventStep();
        }
    }

    TVopMsg& Msg;
    // Lines of multiparts split again from their text.
    std::vector<std::unique_ptr<TLineList>> FResplit;
};

void TBodyWalker::ParsePart(TLines lines, int depth, bool clean) {
    EventStep();
    const TPartHeaders h = ReadPartHeaders(lines);
    if (Contains(h.ContentType, "TEXT")) {
        TextPart(StripHeaderBlock(lines), h);
    } else if (Contains(h.ContentType, "MULTIPART")) {
        if (depth >= kMaxNestingDepth) {
            AppendAsItStands(lines);
            return;
        }
        // The multipart is read from its text: a line holding a line break or NUL byte
        // would come out of that as other lines.
        if (!clean && HasBreakOrNul(lines)) {
            auto resplit = std::make_unique<TLineList>();
            AppendLines(TextOf(lines), *resplit);
            lines = *resplit;
            FResplit.push_back(std::move(resplit));
        }
        std::vector<TPart> parts;
        SplitMultipart(parts, lines, depth);
        for (const TPart& part : parts) {
            if (part.TooDeep)
                AppendAsItStands(part.Lines);
            else
                ParsePart(part.Lines, part.Depth, true);
        }
    } else if (h.Encoding == "X-UUENCODE" || !h.FileName.empty()) {
        AddAttachment(StripHeaderBlock(lines), h.ContentType, h.FileName, h.FileNameText,
                      h.Encoding);
    } else if (h.ContentType == "MESSAGE/RFC822") {
        if (depth >= kMaxNestingDepth)
            AppendAsItStands(lines);
        else
            ParsePart(StripHeaderBlock(lines), depth + 1, clean);
    } else if (h.Encoding != "BASE64" && h.Encoding != "QUOTED-PRINTABLE") {
        AppendAsItStands(StripHeaderBlock(lines), h.Charset);
    } else {
        AddAttachment(StripHeaderBlock(lines), h.ContentType, h.FileName, h.FileNameText,
                      h.Encoding);
    }
}

// Appends the leaf entities of the multipart in `lines` to `parts`, depth first, in
// document order. The preamble and what follows the closing separator are dropped;
// separators are compared as whole lines.
void TBodyWalker::SplitMultipart(std::vector<TPart>& parts, TLines lines, int depth) {
    const std::optional<std::string> type = FindHeader("CONTENT-TYPE:", lines);
    if (!type || !Contains(UpperCase(*type), "MULTIPART")) {
        parts.push_back({lines, depth, false});
        return;
    }
    if (depth >= kMaxNestingDepth) {
        parts.push_back({lines, depth, true});
        return;
    }
    TLines body = StripHeaderBlock(lines);
    const std::string separator = ExtractBoundary(*type);
    const std::string closing = separator + "--";
    const auto first = std::find(body.begin(), body.end(), separator);
    body = body.subspan(std::size_t(first - body.begin()));

    // The current part is body[start, i): after a separator, the next line joins it untested.
    // `line` steps along with i.
    const std::size_t n = body.size();
    std::size_t start = 1, i = 1;
    auto line = body.begin();
    if (n > 0)
        ++line;
    while (i < n) {
        EventStep();
        const std::string_view text = *line;
        if (text == closing)
            break;
        if (text == separator) {
            SplitMultipart(parts, body.subspan(start, i - start), depth + 1);
            start = ++i;
            ++line;
            if (i >= n)  // a separator as the last line: there is no next line to take
                break;
        }
        ++i;
        ++line;
    }
    const std::size_t end = std::min(i, n);
    start = std::min(start, end);
    SplitMultipart(parts, body.subspan(start, end - start), depth + 1);
}

void TBodyWalker::TextPart(TLines lines, const TPartHeaders& h) {
    if (!h.FileName.empty() || h.ContentType == "TEXT/HTML") {
        AddAttachment(lines, h.ContentType, h.FileName, h.FileNameText, h.Encoding);
        if (h.FileName.empty())
            Msg.HtmlParts.push_back({Msg.Attachments.Count() - 1, h.Charset});
        return;
    }
    const std::size_t before = Msg.Text.size();
    TextBody(lines, h);
    MarkPiece(before, h.Charset, !h.Typed);
}

// Position of the first byte above code 32, npos when there is none.
std::size_t FirstNonBlank(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i)
        if (static_cast<unsigned char>(line[i]) > 32)
            return i;
    return std::string_view::npos;
}

// Whether the line, after blanks, begins an HTML document.
bool BeginsHtmlDocument(std::string_view line) {
    std::string_view rest = line;
    if (rest.starts_with("\xEF\xBB\xBF"))
        rest.remove_prefix(3); // a byte-order mark
    const std::size_t start = FirstNonBlank(rest);
    if (start == std::string_view::npos)
        return false;
    const std::string t = UpperCase(rest.substr(start, 9));
    return t.starts_with("<!DOCTYPE") || t.starts_with("<HTML");
}

void TBodyWalker::MarkPiece(std::size_t before, const std::string& charset, bool untyped) {
    const std::size_t after = Msg.Text.size();
    if (after <= before)
        return;
    bool html = false;
    if (untyped)
        for (std::size_t i = before; i < after; ++i)
            if (FirstNonBlank(Msg.Text[i]) != std::string_view::npos) {
                html = BeginsHtmlDocument(Msg.Text[i]);
                break;
            }
    std::vector<TTextPiece>& pieces = Msg.TextPieces;
    if (!pieces.empty() && !html && !pieces.back().Html && pieces.back().Charset == charset &&
        pieces.back().First + pieces.back().Count == before) {
        pieces.back().Count = after - pieces.back().First;
        return;
    }
    pieces.push_back({before, after - before, charset, html});
}

void TBodyWalker::TextBody(TLines lines, const TPartHeaders& h) {
    // Inline uuencoded blocks become attached files; the "end" line stays in the text, and
    // the rest of the part is then taken as it is, without transfer decoding.
    if (std::optional<TUUBegin> begin = FindUUBegin(lines)) {
        TLineList rest;
        AppendStepping(lines.subspan(0, begin->Index), rest);
        while (begin) {
            std::size_t i = begin->Index;
            for (const std::string_view line : lines.subspan(i)) {
                if (IsUUEndLine(line))
                    break;
                ++i;
                EventStep();
            }
            std::string nameText = platform::BytesToText(begin->Name).toStdString();
            TAttachedFile& item = NewAttachment("APPLICATION/OCTET-STREAM", std::move(begin->Name),
                                                std::move(nameText));
            item.DecodeUU(lines.subspan(begin->Index, i - begin->Index));
            begin = FindUUBegin(lines, i);
            const std::size_t next = begin ? begin->Index : lines.size();
            AppendStepping(lines.subspan(i, next - i), rest);
        }
        Msg.Text.append(rest);
        return;
    }

    if (h.Encoding == "QUOTED-PRINTABLE") {
        // The decoding is never longer than its source: room for it all at once spares the
        // text copies of a list that grows a piece at a time.
        Msg.Text.reserve(TotalSize(lines), lines.size());
        DecodeQuotedPrintableLines(lines, [this](std::string_view piece) { AppendLines(piece, Msg.Text); });
    } else if (h.Encoding == "BASE64") {
        TBase64Decoder decoder;
        std::string decoded(decoder.MaxDecodedSize(TotalSize(lines)), '\0');
        char* out = decoded.data();
        for (const std::string_view line : lines) {
            out = decoder.Decode(line, out);
            EventStep();
        }
        decoded.resize(std::size_t(out - decoded.data()));
        AppendLines(decoded, Msg.Text);
    } else {
        AppendStepping(lines, Msg.Text);
    }
}

// Adds an attached file named `name` (as text `nameText`), or after the subject when the name
// is empty.
TAttachedFile& TBodyWalker::NewAttachment(std::string_view type, std::string name,
                                          std::string nameText) {
    if (name.empty()) {
        name = Msg.Subject;
        nameText = Msg.SubjectText;
        const char* ext = type == "TEXT/HTML"    ? ".html"
                          : type == "IMAGE/JPEG" ? ".jpeg"
                          : type == "IMAGE/GIF"  ? ".gif"
                                                 : nullptr;
        if (ext)
            for (std::string* form : {&name, &nameText}) {
                const std::size_t p = form->find_last_of(".\\:");
                if (p != std::string::npos && (*form)[p] == '.') form->erase(p);
                *form += ext;
            }
    }
    for (const char c : std::string_view("\\/:*?\"<>|")) {
        name = RemoveChar(name, c);
        nameText = RemoveChar(nameText, c);
    }
    TAttachedFile& item = Msg.Attachments.AddFile(name);
    item.FileNameText = std::move(nameText);
    return item;
}

void TBodyWalker::AddAttachment(TLines lines, std::string_view type, std::string name,
                                std::string nameText, std::string_view encoding) {
    TAttachedFile& item = NewAttachment(type, std::move(name), std::move(nameText));
    // Decoded straight from the source lines: a copy of a large attachment's lines would
    // cost more than the decoding itself.
    if (encoding == "BASE64") {
        item.DecodeBase64(lines);
    } else if (encoding == "X-UUENCODE") {
        item.DecodeUU(lines);
    } else {
        std::string body = encoding == "QUOTED-PRINTABLE" ? QuotedPrintableBody(lines)
                                                          : TextWithoutLastBreak(lines);
        if (!body.empty())
            item.Body().SetData(std::move(body));
    }
}

} // namespace

// ---- TVopMsg -------------------------------------------------------------------------------

TVopMsg::TVopMsg() : CharSet("ISO-8859-1") {}

void TVopMsg::SetRawMail(TLineList lines) {
    RawMail = std::move(lines);
    Parse(false);
}

void TVopMsg::SetRawText(std::string_view text) {
    RawMail.View(text);
    // The split leaves no line break and no NUL byte in a line.
    Parse(true);
}

void TVopMsg::SetRawLines(TLineList lines, bool mayHoldNul) {
    RawMail = std::move(lines);
    Parse(!mayHoldNul);
}

void TVopMsg::SetRawLines(std::span<const std::string_view> lines, bool mayHoldNul) {
    TLineList copy;
    for (const std::string_view line : lines)
        copy.push_back(line);
    SetRawLines(std::move(copy), mayHoldNul);
}

void TVopMsg::Parse(bool clean) {
    if (RawMail.empty())
        return;
    const TEventPumpScope pump;
    for (const std::string_view line : RawMail) {
        if (line.empty())
            break;
        Headers.push_back(line);
        EventStep();
    }
    ParseHeaders();
    // The walk reads RawMail in place; it never changes it. After a failed walk RawMail is
    // kept, whatever ClearRawMailAfterParse says.
    TBodyWalker(*this).ParsePart(RawMail, 0, clean);
    if (ClearRawMailAfterParse)
        RawMail = TLineList();
}

void TVopMsg::ParseHeaders() {
    if (Headers.empty())
        return;
    auto value = [this](std::string_view name) -> std::optional<std::string> {
        const std::optional<std::string> line = FindHeader(name, Headers);
        if (!line)
            return std::nullopt;
        return GetHeaderValue(name, *line);
    };
    // The text forms are made from the raw value: only it still names each encoded word's
    // charset and holds the quoted display names.
    auto both = [&](std::string_view name, std::string& bytes, std::string& text, auto&& toBytes) {
        if (const auto v = value(name)) {
            bytes = toBytes(*v);
            text = HeaderDisplayText(name, *v);
        }
    };
    // A message without From has no sender: nothing of another header stands in for it.
    both("FROM:", From, FromText, [](const std::string& v) { return DecodeEncodedWords(v); });
    both("SENDER:", Sender, SenderText, [](const std::string& v) { return NormalizeAddressList(v); });
    if (auto v = value("MESSAGE-ID:"))
        MessageId = *v;
    if (auto v = value("IN-REPLY-TO:"))
        InReplyTo = *v;
    if (auto v = value("RETURN-PATH:"))
        ReturnPath = *v;
    both("REPLY-TO:", ReplyTo, ReplyToText, [](const std::string& v) { return NormalizeAddressList(v); });
    both("TO:", SendTo, SendToText, [](const std::string& v) { return NormalizeAddressList(v); });
    both("CC:", CC, CCText, [](const std::string& v) { return NormalizeAddressList(v); });
    if (auto v = value("DATE:"))
        Date = *v;
    both("SUBJECT:", Subject, SubjectText, [](const std::string& v) { return DecodeEncodedWords(v); });
    const auto type = value("CONTENT-TYPE:");
    ContentType = type ? UpperCase(*type) : "TEXT/PLAIN";
    const auto encoding = value("CONTENT-TRANSFER-ENCODING:");
    ContentTransferEncoding = encoding ? UpperCase(*encoding) : "7BIT";
}

// ---- TVopMsgList ---------------------------------------------------------------------------

namespace {
[[noreturn]] void ThrowIndexError(int index) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}
} // namespace

TVopMsg& TVopMsgList::Items(int index) {
    if (index < 0 || index >= Count())
        ThrowIndexError(index);
    return *FItems[std::size_t(index)];
}

int TVopMsgList::Add(std::unique_ptr<TVopMsg> msg) {
    if (!msg)
        throw std::invalid_argument("TVopMsgList::Add: no message");
    FItems.push_back(std::move(msg));
    return Count() - 1;
}

void TVopMsgList::Delete(int index) {
    if (index < 0 || index >= Count())
        ThrowIndexError(index);
    FItems.erase(FItems.begin() + index);
}

void TVopMsgList::Clear() {
    while (!FItems.empty())
        FItems.pop_back();
}

} // namespace mail
