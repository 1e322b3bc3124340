#pragma once
// A received mail message: header fields, text lines, attached files and source, and the
// ordered list of messages that the header load fills.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/ByteText.h"
#include "mail/LineList.h"
#include "mail/VopAttFile.h"

namespace mail {

// Priority of a message (for outgoing mail; parsing leaves it alone).
enum TPriority { prHighest, prHigh, prNormal, prLow, prLowest };
// Body encoding for outgoing mail; parsing leaves it alone.
enum TTextEncoding { te8Bit, teBase64 };

// Deepest nesting of multiparts and embedded messages that the body walk opens; an entity
// nested deeper is appended to Text as it stands.
inline constexpr int kMaxNestingDepth = 50;

// A run of Text lines that came from one entity, and how to read it.
struct TTextPiece {
    std::size_t First = 0, Count = 0; // lines of Text
    std::string Charset;              // as the entity declared it; may be empty
    bool Html = false;                // markup to extract (a body without Content-Type
                                      // that begins with an HTML document)
};

// An HTML part that the body walk put among the attached files.
struct THtmlPart {
    int Attachment = 0;  // position in Attachments
    std::string Charset; // as the part declared it; may be empty
};

// One parsed message. SetRawMail takes the source lines and parses them at once.
class TVopMsg {
public:
    TVopMsg();
    TVopMsg(const TVopMsg&) = delete;
    TVopMsg& operator=(const TVopMsg&) = delete;

    // Takes the source lines (moved in) and parses them. A decoding failure (such as the
    // uuencode decoder's "Oops...") propagates; the header fields are set by then and
    // RawMail is kept.
    void SetRawMail(TLineList lines);
    // Parses the message from its source text, split into lines as SplitLines splits it,
    // with the result of SetRawMail(SplitLines(text)). RawMail views the text without a copy:
    // while RawMail is kept (ClearRawMailAfterParse false, or after a failed parse) the
    // caller keeps the text alive and unchanged.
    void SetRawText(std::string_view text);
    // Parses lines none of which holds a CR or LF, as SetRawMail would parse them;
    // `mayHoldNul` says whether a line may hold a NUL byte. The list is taken (moved in).
    void SetRawLines(TLineList lines, bool mayHoldNul);
    // The same for lines held by the caller, which are copied.
    void SetRawLines(std::span<const std::string_view> lines, bool mayHoldNul);
    // Fills the header fields from Headers; does nothing when Headers is empty.
    void ParseHeaders();

    TPriority Priority = prNormal;
    std::string UserName, From, Sender, MessageId, InReplyTo, ReturnPath, ReplyTo, SendTo, CC,
        BCC, Date, Subject, ContentType, ContentTransferEncoding, CharSet, UIDL, XMailer;
    // The header fields as a person reads them, in UTF-8 (HeaderDisplayText): encoded words
    // decoded in their own charsets, addresses with their display names. Windows, notices and
    // blocked words use these; the byte forms above are what the fields' bytes give.
    std::string FromText, SenderText, ReplyToText, SendToText, CCText, SubjectText;
    // Lines in one buffer each: a message of millions of short lines costs a few bytes a line.
    TLineList Text, Headers, RawMail;
    TStringList ExtraHeaders;
    TAttachedFiles Attachments;
    // Where Text's lines came from, in order, covering all of Text.
    std::vector<TTextPiece> TextPieces;
    // The unnamed HTML parts among Attachments, in document order.
    std::vector<THtmlPart> HtmlParts;
    std::int32_t Size = 0;
    // SHA-256 (hex) of the header block as TOP n 0 gave it; empty when fetched otherwise.
    std::string HeaderDigest;
    bool ClearRawMailAfterParse = true;
    TTextEncoding TextEncoding = te8Bit;

private:
    // Walks RawMail; `clean` says that no line holds a line break or NUL byte.
    void Parse(bool clean);
};

// Ordered list of messages; it owns what it holds.
class TVopMsgList {
public:
    // Number of messages held.
    int Count() const { return int(FItems.size()); }
    // The message at a 0-based position; throws std::out_of_range
    // "List index out of bounds (<index>)" outside 0..Count()-1.
    TVopMsg& Items(int index);
    // Appends a message and returns its position.
    int Add(std::unique_ptr<TVopMsg> msg);
    // Frees the message at `index`; the later ones move up. Same error as Items.
    void Delete(int index);
    // Frees every message, from the last to the first.
    void Clear();

private:
    std::vector<std::unique_ptr<TVopMsg>> FItems;
};

} // namespace mail
