/*
 * Message sources are fed to TVopMsg and the outcome is compared with what a parse must leave: raw
 * header fields, their UTF-8 text forms, the Text lines and the attachments. Much of it is
 * table-driven, one row per header form or body shape. Three ways of handing a source over,
 * SetRawMail, SetRawText and SetRawLines, are held to the same result by comparing snapshots of
 * the message. Generated sources then cover large quoted-printable and base64 parts and nesting up
 * to and past kMaxNestingDepth. The last tests cover TVopMsgList, its indexes and its index
 * errors.
 */
#include "mail/VopMsg.h"

#include <QByteArray>

#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mail/VopMIME.h"

using namespace mail;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A source given as lines joined with CR LF, split as the POP3 client splits it.
std::unique_ptr<TVopMsg> ParseSource(const std::string& source, bool clearRawMail = true) {
    auto msg = std::make_unique<TVopMsg>();
    // Set before SetRawMail, because the parse runs inside that call and the flag decides whether
    // RawMail is still there when it returns.
    msg->ClearRawMailAfterParse = clearRawMail;
    msg->SetRawMail(SplitLines(source));
    return msg;
}

// The last line gets its CR LF too, so a header block is closed by a final "" in the list:
// {"Subject: s", ""} gives "Subject: s", CR LF, CR LF. Without that "" the source simply ends
// after its last header line.
std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& l : lines)
        text += l + "\r\n";
    return text;
}

// BodyData gives the decoded content, with CR LF between lines. The index must lie inside the
// attachment list, so callers assert the count first.
std::string BodyOf(const TVopMsg& msg, int index) {
    return msg.Attachments.Items(index).BodyData();
}

TEST(VopMsg, CreatedEmptyWithDefaults) {
    TVopMsg msg;
    EXPECT_EQ(msg.Priority, prNormal);
    EXPECT_EQ(msg.TextEncoding, te8Bit);
    // This default belongs to a message that has parsed nothing. ContentType is empty here as
    // well; the TEXT/PLAIN default appears only once a header block has been read.
    EXPECT_EQ(msg.CharSet, "ISO-8859-1");
    EXPECT_TRUE(msg.ClearRawMailAfterParse);
    EXPECT_EQ(msg.Size, 0);
    EXPECT_TRUE(msg.From.empty());
    EXPECT_TRUE(msg.ContentType.empty());
    EXPECT_EQ(msg.Attachments.Count(), 0);
}

TEST(VopMsg, HeaderBlockYieldsEveryField) {
    // The lines of a TOP n 0 reply: header lines and one empty line.
    const auto msg = ParseSource(Lines({
        "Return-Path: <bounce@x.example>",
        "Received: from somewhere",
        "From: =?ISO-8859-2?Q?Ji=F8=ED?= <jiri@x.example>",
        "Sender: Bot <bot@x.example>",
        "Reply-To: Desk <desk@x.example>",
        "To: Ann Lee <ann@y.example>, bob@y.example (Bob)",
        "cc: =?UTF-8?B?xb1vZmll?= <zofie@y.example>",
        "Bcc: hidden@y.example",
        "Message-ID: <m1@x.example>",
        "In-Reply-To: <m0@x.example>",
        "Date: Tue, 15 Dec 2026 09:00:00 +0100",
        "Subject: Re: offer; final",
        "X-Priority: 1",
        "Content-Type: Multipart/Mixed; boundary=\"b\"",
        "Content-Transfer-Encoding: 7bit",
        "",
    }));
    // The raw form keeps the bytes the encoded word decodes to, here ISO-8859-2 F8 and ED, and
    // From gets no quotes around the name. Sender, ReplyTo, SendTo and CC are rebuilt address by
    // address with the name in quotes.
    EXPECT_EQ(msg->From, "Ji\xF8\xED <jiri@x.example>");
    EXPECT_EQ(msg->Sender, "\"Bot\" <bot@x.example>");
    EXPECT_EQ(msg->ReplyTo, "\"Desk\" <desk@x.example>");
    EXPECT_EQ(msg->SendTo, "\"Ann Lee\" <ann@y.example>, \"Bob\" <bob@y.example>");
    EXPECT_EQ(msg->CC, "\"\xC5\xBDofie\" <zofie@y.example>");
    EXPECT_EQ(msg->MessageId, "<m1@x.example>");
    EXPECT_EQ(msg->InReplyTo, "<m0@x.example>");
    EXPECT_EQ(msg->ReturnPath, "<bounce@x.example>");
    EXPECT_EQ(msg->Date, "Tue, 15 Dec 2026 09:00:00 +0100");
    EXPECT_EQ(msg->Subject, "Re: offer; final");  // whole: only parameters end at a semicolon
    // The text form converts from the charset named in the encoded word: F8 becomes C5 99 and ED
    // becomes C3 AD in UTF-8.
    EXPECT_EQ(msg->FromText, "Ji\xC5\x99\xC3\xAD <jiri@x.example>");
    EXPECT_EQ(msg->SenderText, "Bot <bot@x.example>");
    EXPECT_EQ(msg->ReplyToText, "Desk <desk@x.example>");
    EXPECT_EQ(msg->SendToText, "Ann Lee <ann@y.example>, Bob <bob@y.example>");
    EXPECT_EQ(msg->CCText, "\xC5\xBDofie <zofie@y.example>");
    EXPECT_EQ(msg->SubjectText, "Re: offer; final");
    EXPECT_EQ(msg->ContentType, "MULTIPART/MIXED");
    EXPECT_EQ(msg->ContentTransferEncoding, "7BIT");
    // The source does hold a Bcc and an X-Priority line, yet both fields keep their defaults; the
    // two lines are found only in Headers.
    EXPECT_TRUE(msg->BCC.empty());
    EXPECT_EQ(msg->Priority, prNormal);
    // Fifteen header lines; the empty line that closes the block is not counted.
    EXPECT_EQ(msg->Headers.size(), 15u);
    EXPECT_THAT(msg->Text, IsEmpty());
    EXPECT_EQ(msg->Attachments.Count(), 0);
    EXPECT_THAT(msg->RawMail, IsEmpty());
}

// Each row parses a small source and checks one field. Raw and text forms differ on purpose:
// between two adjacent encoded words Subject keeps the blank and gives "Příloha !", while
// SubjectText drops it. Unfolding removes only the line break, so "Hello", " world", "  again"
// becomes "Hello world  again" with both blanks. When a header occurs twice, the first one counts.
TEST(VopMsg, HeaderFieldRules) {
    struct Case {
        const char* name;
        std::string source;
        // A pointer to member lets one loop read a different field for each row; it works only for
        // fields of type std::string.
        std::string TVopMsg::*field;
        std::string want;
    } cases[] = {
        // No piece of another header stands in for a missing sender.
        {"no From: no sender", Lines({"Return-Path: <a1>", ""}), &TVopMsg::From, ""},
        {"no From: no sender text", Lines({"Received: from mx.example by x", ""}), &TVopMsg::FromText, ""},
        {"From found later", Lines({"Date: x", "FROM: Ann <a1>", ""}), &TVopMsg::From, "Ann <a1>"},
        {"first of two subjects", Lines({"Subject: one", "Subject: two", ""}), &TVopMsg::Subject, "one"},
        {"subject folded over three lines keeps its blanks", Lines({"Subject: Hello", " world", "  again", ""}),
         &TVopMsg::Subject, "Hello world  again"},
        {"folded subject as text", Lines({"Subject: Pozvanka na skoleni", " bezpecnosti prace", ""}),
         &TVopMsg::SubjectText, "Pozvanka na skoleni bezpecnosti prace"},
        {"a tab kept by the fold shows as a space", Lines({"Subject: a", "\tb", ""}), &TVopMsg::SubjectText, "a b"},
        // Encoded words may carry what no one-line field should: C1 controls, separators, and
        // direction overrides that would turn the rest of the line around.
        {"C1 control and line separator as spaces", Lines({"Subject: =?UTF-8?Q?a=C2=85b=E2=80=A8c_=C5=99?=", ""}),
         &TVopMsg::SubjectText, "a b c \xC5\x99"},
        {"direction override and isolate go", Lines({"From: =?UTF-8?Q?=E2=80=AEfdp.exe=E2=81=A6?= <a@x>", ""}),
         &TVopMsg::FromText, "fdp.exe <a@x>"},
        {"subject with a semicolon", Lines({"Subject: Faktura 12/2025; splatnost 14 dni", ""}),
         &TVopMsg::SubjectText, "Faktura 12/2025; splatnost 14 dni"},
        {"encoded words folded apart join", Lines({"Subject: =?UTF-8?Q?P=C5=99?=", " =?UTF-8?Q?=C3=ADloha?=", ""}),
         &TVopMsg::SubjectText, "P\xC5\x99\xC3\xADloha"},
        {"quoted display name in From", Lines({"From: \"Jan Nov\xC3\xA1k\" <jan@x>", ""}), &TVopMsg::FromText,
         "Jan Nov\xC3\xA1k <jan@x>"},
        {"quoted display names in To, a comma inside quotes", Lines({"To: \"Nov\xC3\xA1k, Jan\" <jan@x>, \"Eva\" <eva@x>", ""}),
         &TVopMsg::SendToText, "Nov\xC3\xA1k, Jan <jan@x>, Eva <eva@x>"},
        {"encoded display name in its charset", Lines({"Cc: =?ISO-8859-2?Q?=A9t=ECp=E1n?= <s@x>, =?KOI8-R?B?8MXU0g==?= <p@x>", ""}),
         &TVopMsg::CCText, "\xC5\xA0t\xC4\x9Bp\xC3\xA1n <s@x>, \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80 <p@x>"},
        {"encoded words inside quotes are decoded too", Lines({"Reply-To: \"=?UTF-8?B?xb1vZmll?=\" <z@x>", ""}),
         &TVopMsg::ReplyToText, "\xC5\xBDofie <z@x>"},
        {"address with a comment for its name", Lines({"Sender: a1 (Ann Lee)", ""}), &TVopMsg::SenderText, "Ann Lee <a1>"},
        {"bare address", Lines({"To: a1@x", ""}), &TVopMsg::SendToText, "a1@x"},
        // Malformed in the wild: an unclosed quote or comment runs to the end of the value.
        {"unclosed quote", Lines({"From: \"Unclosed <broken@x>", ""}), &TVopMsg::FromText, "Unclosed <broken@x>"},
        {"unclosed comment", Lines({"To: a@x (Ann, b@y", ""}), &TVopMsg::SendToText, "Ann, b@y <a@x>"},
        {"empty To as text", Lines({"To:", ""}), &TVopMsg::SendToText, ""},
        // ";" ends an item as "," does; a group's name shows before its first member.
        {"semicolon between addresses", Lines({"To: Jan <jan@x>; Eva <eva@x>", ""}), &TVopMsg::SendToText,
         "Jan <jan@x>, Eva <eva@x>"},
        {"group of two", Lines({"To: Team: Ann <a@x>, Bob <b@y>;, c@z", ""}), &TVopMsg::SendToText,
         "Team: Ann <a@x>, Bob <b@y>, c@z"},
        {"empty group shows its name", Lines({"To: Undisclosed recipients:;", ""}), &TVopMsg::SendToText,
         "Undisclosed recipients:"},
        {"quoted ; and : stay in the name", Lines({"Cc: \"Sales; Team: CZ\" <s@x>, b@y", ""}),
         &TVopMsg::CCText, "Sales; Team: CZ <s@x>, b@y"},
        {"colons of a domain literal", Lines({"To: joe@[IPv6:::1]", ""}), &TVopMsg::SendToText, "joe@[IPv6:::1]"},
        {"two addresses without a separator", Lines({"To: Jan <jan@x> Eva <eva@x>", ""}), &TVopMsg::SendToText,
         "Jan <jan@x>, Eva <eva@x>"},
        {"encoded word after broken starts", Lines({"Subject: =? =?a?Z?b =?a?Q =?UTF-8?Q?P=C5=99?=", ""}),
         &TVopMsg::SubjectText, "=? =?a?Z?b =?a?Q P\xC5\x99"},
        {"encoded subject", Lines({"Subject: =?UTF-8?Q?P=C5=99=C3=ADloha?= =?UTF-8?B?IQ==?=", ""}),
         &TVopMsg::Subject, "P\xC5\x99\xC3\xADloha !"},
        {"space before the colon is another header", Lines({"Subject : x", ""}), &TVopMsg::Subject, ""},
        // The text forms know each encoded word's charset and drop the blanks between words.
        {"ISO-8859-2 subject as text", Lines({"Subject: =?ISO-8859-2?Q?=A9koda?= =?ISO-8859-2?Q?_=B9ance?=", ""}),
         &TVopMsg::SubjectText, "\xC5\xA0koda \xC5\xA1" "ance"},
        {"raw windows-1250 sender as text", Lines({"From: \x8A" "koda <s@x>", ""}), &TVopMsg::FromText,
         "\xC5\xA0koda <s@x>"},
        {"empty To", Lines({"To:", ""}), &TVopMsg::SendTo, "\"\" <>"},
        {"no Content-Type", Lines({"From: a", ""}), &TVopMsg::ContentType, "TEXT/PLAIN"},
        {"no encoding", Lines({"From: a", ""}), &TVopMsg::ContentTransferEncoding, "7BIT"},
        // Malformed in the wild: ")" before "(" in an address must not hang the parse.
        {"bracket order in an address", Lines({"To: a) b (c", "Subject: s", ""}), &TVopMsg::Subject, "s"},
    };
    // The temporary message lives until the end of the full expression, so its field can be
    // compared in place. EXPECT_EQ lets the remaining rows run after a mismatch, and the row name
    // tells which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(*ParseSource(c.source).*c.field, c.want) << c.name;
}

// Hostile values: every "=?" starts a word that never closes; the text reads as it stands.
TEST(VopMsg, AMegabyteOfUnclosedEncodedWordsReadsAsItStands) {
    // One header goes through the plain text reading and the other through the address reading,
    // since each has its own scan that could turn quadratic on such input.
    std::vector<std::string> lines{"Subject: =?a?Q?b", "To: =?a?Q?b"};
    std::string want = "=?a?Q?b";
    for (int i = 0; i < 17000; ++i) {
        // Each fold is one blank and nine 7-byte word starts, 64 bytes in all. The blank makes it
        // a continuation line rather than a new header.
        const std::string fold = " =?a?Q?b=?a?Q?b=?a?Q?b=?a?Q?b=?a?Q?b=?a?Q?b=?a?Q?b=?a?Q?b=?a?Q?b";
        lines[0] += "\r\n" + fold;
        lines[1] += "\r\n" + fold;
        // The expected text takes the fold without its CR LF, because unfolding drops the break
        // and keeps the blank.
        want += fold;
    }
    // 17000 folds of 64 bytes and the first 7 make 1,088,007 bytes, above the 1,048,576 required
    // here. The check keeps the input large if the fold is ever edited.
    ASSERT_GT(want.size(), 1u << 20);
    const auto msg = ParseSource(Lines({lines[0], lines[1], ""}));
    EXPECT_EQ(msg->SubjectText, want);
    EXPECT_EQ(msg->SendToText, want);
}

// The empty first line closes the header block at once, so what looks like a header is body text.
// ContentType and ContentTransferEncoding stay empty here, unlike a message that has headers but
// lacks these two.
TEST(VopMsg, SourceStartingWithAnEmptyLineHasNoHeaders) {
    const auto msg = ParseSource(Lines({"", "Subject: not a header", "body"}));
    EXPECT_THAT(msg->Headers, IsEmpty());
    EXPECT_TRUE(msg->Subject.empty());
    EXPECT_TRUE(msg->From.empty());
    EXPECT_TRUE(msg->ContentType.empty());
    EXPECT_TRUE(msg->ContentTransferEncoding.empty());
}

// Clearing touches RawMail alone: Headers and Text hold their own results and must survive it.
TEST(VopMsg, RawMailIsClearedOnlyWhenAsked) {
    const std::string source = Lines({"Subject: s", "", "body"});
    auto cleared = ParseSource(source);
    EXPECT_THAT(cleared->RawMail, IsEmpty());
    EXPECT_THAT(cleared->Headers, ElementsAre("Subject: s"));
    auto kept = ParseSource(source, false);
    EXPECT_THAT(kept->RawMail, ElementsAre("Subject: s", "", "body"));
    EXPECT_THAT(kept->Text, ElementsAre("body"));
}

// With no lines there is no header block, so not even the TEXT/PLAIN default is filled in.
TEST(VopMsg, EmptySourceChangesNothing) {
    TVopMsg msg;
    msg.SetRawMail({});
    EXPECT_THAT(msg.Headers, IsEmpty());
    EXPECT_TRUE(msg.ContentType.empty());
}

// One row per body shape: what lands in Text, and the attached files by name and content.
struct BodyCase {
    const char* name;
    std::string source;
    TStringList text;
    // File name first, then decoded content, in the order the attachments are added. Content has
    // CR LF between lines but none added after the last: the lines n1, n2 and an empty one give
    // "n1\r\nn2\r\n".
    std::vector<std::pair<std::string, std::string>> attachments;
};

// Two tests share this source. It has to stay above kBodyCases, which copies it during
// initialization, and objects in one source file are initialized from top to bottom. The HTML part
// has no name, so the subject supplies one: from "Re: budget 2.1" the colon goes and ".1" gives
// way to ".html".
const std::string kAlternative = Lines({
    "Subject: Re: budget 2.1",
    "Content-Type: multipart/alternative; boundary=\"alt\"",
    "",
    "preamble is dropped",
    "--alt",
    "Content-Type: text/plain; charset=utf-8",
    "",
    "plain text",
    "--alt",
    "Content-Type: text/html",
    "",
    "<p>html</p>",
    "--alt--",
    "epilogue is dropped",
});

// Uuencoded rows can be checked by hand: a character stands for its code minus 32, and the first
// one is the byte count. In "#86)C" the count is 3 and the values 24, 22, 9, 35 join into the
// bytes of "abc"; "!80``" holds the single byte "a". In the quoted-printable attachment =0A
// becomes CR LF and =00 ends the content, so "d" is lost. Rows that start with "" have an empty
// header block and are all body.
const BodyCase kBodyCases[] = {
    {"no Content-Type: body as it is", Lines({"Subject: s", "", "line 1", "", "line 3"}),
     {"line 1", "", "line 3"}, {}},
    {"blank lines after the header block are dropped", Lines({"Subject: s", "", " ", "", "x"}), {"x"}, {}},
    {"alternative: plain to Text, HTML attached under the subject", kAlternative, {"plain text"},
     {{"Re budget 2.html", "<p>html</p>"}}},
    {"html alone", Lines({"Subject: page", "Content-Type: text/html", "", "<b>x</b>", "<i>y</i>"}), {},
     {{"page.html", "<b>x</b>\r\n<i>y</i>"}}},
    {"quoted-printable text decoded",
     Lines({"Content-Type: text/plain", "Content-Transfer-Encoding: quoted-printable", "",
            "a=3Db caf=C3=A9 snake_case", "soft=", "wrap"}),
     {"a=b caf\xC3\xA9 snake_case", "softwrap"}, {}},
    {"base64 text decoded into lines",
     Lines({"Content-Type: text/plain", "Content-Transfer-Encoding: base64", "", "b25lDQp0d28K"}),
     {"one", "two"}, {}},
    {"nameless jpeg named after the subject",
     Lines({"Subject: cat.v2", "Content-Type: image/jpeg", "Content-Transfer-Encoding: base64", "",
            "QUJD"}),
     {}, {{"cat.jpeg", "ABC"}}},
    {"nameless gif", Lines({"Subject: a:b", "Content-Type: image/gif", "Content-Transfer-Encoding: base64", "", "QQ=="}),
     {}, {{"ab.gif", "A"}}},
    {"nameless png keeps the subject",
     Lines({"Subject: pic.v1", "Content-Type: image/png", "Content-Transfer-Encoding: base64", "", "QUI="}),
     {}, {{"pic.v1", "AB"}}},
    {"pgp signature without name and 7bit goes to Text",
     Lines({"Content-Type: multipart/signed; boundary=s", "", "--s", "", "signed text", "--s",
            "Content-Type: application/pgp-signature", "", "-----BEGIN PGP SIGNATURE-----", "--s--"}),
     {"signed text", "-----BEGIN PGP SIGNATURE-----"}, {}},
    {"forwarded message contributes its text, not its headers",
     Lines({"Content-Type: multipart/mixed; boundary=m", "", "--m", "", "intro", "--m",
            "Content-Type: message/rfc822", "", "From: inner@x", "Subject: inner", "",
            "inner body", "--m--"}),
     {"intro", "inner body"}, {}},
    {"nested multiparts in document order",
     Lines({"Content-Type: multipart/mixed; boundary=o", "", "--o", "Content-Type: multipart/alternative; boundary=i",
            "", "--i", "", "one", "--i", "", "two", "--i--", "--o", "", "three", "--o--"}),
     {"one", "two", "three"}, {}},
    {"separator with trailing spaces is not a separator",
     Lines({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "a", "--b  ", "b", "--b--"}),
     {"a", "--b  ", "b"}, {}},
    {"missing boundary parameter: nothing from the body",
     Lines({"Content-Type: multipart/mixed", "", "--x", "", "text"}), {}, {}},
    {"header-only multipart", Lines({"Content-Type: multipart/mixed; boundary=b", ""}), {}, {}},
    {"named text part is attached",
     Lines({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "body", "--b",
            "Content-Type: text/plain; name=\"notes.txt\"", "", "n1", "n2", "", "--b--"}),
     {"body"}, {{"notes.txt", "n1\r\nn2\r\n"}}},
    {"quoted-printable attachment",
     Lines({"Content-Type: application/octet-stream; name=q.bin", "Content-Transfer-Encoding: quoted-printable",
            "", "a=0Ab=", "c=00d"}),
     {}, {{"q.bin", "a\r\nbc"}}},
    {"file name from an encoded word, unsafe characters removed",
     Lines({"Content-Type: application/pdf", "Content-Disposition: attachment;",
            " filename=\"=?UTF-8?Q?a/b:c=3F.pdf?=\"", "Content-Transfer-Encoding: base64", "", "QUJD"}),
     {}, {{"abc.pdf", "ABC"}}},
    {"x-uuencode part", Lines({"Content-Type: application/zip; name=u.zip", "Content-Transfer-Encoding: x-uuencode",
                               "", "begin 644 u.zip", "#86)C", "`", "end"}),
     {}, {{"u.zip", "abc"}}},
    {"non-text without name, other encoding: to Text",
     Lines({"Content-Type: application/json", "Content-Transfer-Encoding: 8bit", "", "{}"}), {"{}"}, {}},
    {"inline uuencode cut out, end line stays",
     Lines({"", "before", "begin 644 photo.jpg", "#86)C", "", "`", "end", "after"}),
     {"before", "end", "after"}, {{"photo.jpg", "abc"}}},
    {"two inline blocks", Lines({"", "begin 644 a", "!80``", "end", "mid", "begin 755 b", "!8@``", "END  "}),
     {"end", "mid", "END  "}, {{"a", "a"}, {"b", "b"}}},
    {"mode 777 is not a begin line", Lines({"", "begin 777 photo.jpg", "#86)C", "end"}),
     {"begin 777 photo.jpg", "#86)C", "end"}, {}},
    {"text after an inline block is not transfer-decoded",
     Lines({"Content-Transfer-Encoding: quoted-printable", "", "begin 644 a", "!80``", "end", "x=3Dy"}),
     {"end", "x=3Dy"}, {{"a", "a"}}},
    {"inline block without end stops at the last line", Lines({"", "text", "begin 644 a", "!80``"}),
     {"text"}, {{"a", "a"}}},
};

TEST(VopMsg, BodyWalk) {
    for (const auto& c : kBodyCases) {
        SCOPED_TRACE(c.name);
        // Declared outside the macro so that the message is still there for the checks after the
        // assignment.
        std::unique_ptr<TVopMsg> msg;
        ASSERT_NO_THROW(msg = ParseSource(c.source));
        EXPECT_EQ(msg->Text, c.text);
        // A fatal check, because the loop below indexes the expected list by the actual count. It
        // leaves the whole test, so the rows after a mismatch do not run.
        ASSERT_EQ(msg->Attachments.Count(), int(c.attachments.size()));
        for (int i = 0; i < msg->Attachments.Count(); ++i) {
            EXPECT_EQ(msg->Attachments.Items(i).FileName, c.attachments[std::size_t(i)].first);
            EXPECT_EQ(BodyOf(*msg, i), c.attachments[std::size_t(i)].second);
        }
    }
}

TEST(VopMsg, AttachmentNamesAsTextInTheirOwnCharsets) {
    // FileName keeps the bytes the encoded words decode to, whatever their charset; the text
    // form reads each word in its charset, so ISO-8859-2's Š and ž are no windows-1250 © and ľ.
    const struct {
        const char* name;
        std::string source;
        // The two forms can differ in more than charset. For the two adjacent UTF-8 words the
        // bytes keep the blank, "Škoda a.pdf", and the text drops it, "Škodaa.pdf"; the slash is
        // removed from both.
        std::string bytes, text;
    } cases[] = {
        {"ISO-8859-2 encoded word",
         Lines({"Content-Type: application/pdf; name=\"=?ISO-8859-2?Q?=A9koda_=BE=E1dost.pdf?=\"",
                "Content-Transfer-Encoding: base64", "", "QUJD"}),
         "\xA9koda \xBE\xE1" "dost.pdf", "\xC5\xA0koda \xC5\xBE\xC3\xA1" "dost.pdf"},
        {"UTF-8 encoded words, unsafe characters removed",
         Lines({"Content-Type: application/pdf", "Content-Disposition: attachment;",
                " filename=\"=?UTF-8?B?xaBrb2Rh?= =?UTF-8?Q?/a.pdf?=\"", "Content-Transfer-Encoding: base64", "",
                "QUJD"}),
         "\xC5\xA0koda a.pdf", "\xC5\xA0kodaa.pdf"},
        {"raw windows-1250 name", Lines({"Content-Type: text/plain; name=\x8E\xE1" "dost.txt", "", "x"}),
         "\x8E\xE1" "dost.txt", "\xC5\xBD\xC3\xA1" "dost.txt"},
        {"nameless HTML after an ISO-8859-2 subject",
         Lines({"Subject: =?ISO-8859-2?Q?=A9kola?=", "Content-Type: text/html", "", "<p>x</p>"}), "\xA9kola.html",
         "\xC5\xA0kola.html"},
        {"inline uuencode with a windows-1250 name", Lines({"", "begin 644 \x8A" "ek.bin", "!80``", "end"}),
         "\x8A" "ek.bin", "\xC5\xA0" "ek.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto msg = ParseSource(c.source);
        // Fatal, since Items(0) below needs an attachment to exist.
        ASSERT_EQ(msg->Attachments.Count(), 1);
        EXPECT_EQ(msg->Attachments.Items(0).FileName, c.bytes);
        EXPECT_EQ(msg->Attachments.Items(0).FileNameText, c.text);
    }
}

TEST(VopMsg, AttachmentMediaTypeComesFromTheName) {
    const auto msg = ParseSource(kAlternative);
    ASSERT_EQ(msg->Attachments.Count(), 1);
    // An attachment's media type is in lower case, whereas the message's own ContentType is
    // upper-cased, as in MULTIPART/MIXED.
    EXPECT_EQ(msg->Attachments.Items(0).ContentType, "text/html");
}

// HTML becomes an attachment even when no body line follows the header block. A multipart with
// headers only yields none, as a row of kBodyCases shows.
TEST(VopMsg, HeaderOnlyHtmlGivesOneEmptyAttachment) {
    const auto msg = ParseSource(Lines({"Subject: s", "Content-Type: text/html", ""}));
    ASSERT_EQ(msg->Attachments.Count(), 1);
    EXPECT_EQ(BodyOf(*msg, 0), "");
    EXPECT_THAT(msg->Text, IsEmpty());
}

TEST(VopMsg, UudecodeFailurePropagatesAndKeepsWhatWasDone) {
    // The first part decodes and the second fails: "M" announces 45 bytes, but only three
    // characters follow, and "~" lies outside the uuencode alphabet. Having a good part first
    // shows what survives the error.
    const std::string source = Lines({"Subject: broken", "Content-Type: multipart/mixed; boundary=b", "", "--b", "",
                                      "first", "begin 644 ok.bin", "!80``", "end", "--b", "", "begin 644 bad.bin",
                                      "M~~~", "end", "--b--"});
    // Built here and not through ParseSource, whose message would be destroyed by the exception
    // before its state could be looked at.
    TVopMsg msg;
    try {
        msg.SetRawMail(SplitLines(source));
        FAIL() << "no error";
    } catch (const std::exception& e) {
        // The exact wording is pinned, so changing the decoder's message breaks this test.
        EXPECT_STREQ(e.what(), "Oops...");
    }
    // Headers are read before the body is walked, so they are complete despite the failure.
    EXPECT_EQ(msg.Subject, "broken");
    // "end" comes from the good block, whose closing line stays in Text. The failed block adds
    // nothing.
    EXPECT_THAT(msg.Text, ElementsAre("first", "end"));
    ASSERT_EQ(msg.Attachments.Count(), 2);  // the failing one was added before its decoding
    EXPECT_EQ(BodyOf(msg, 0), "a");
    EXPECT_EQ(BodyOf(msg, 1), "");
    EXPECT_TRUE(msg.Attachments.Items(1).Lines.empty());
    // ClearRawMailAfterParse is on by default here, so the source survives only because clearing
    // comes after a successful walk.
    EXPECT_FALSE(msg.RawMail.empty());  // kept after a failed walk
}

TEST(VopMsg, SeparatorAsTheLastLineEndsTheWalk) {
    // An opening separator with nothing after it must end the walk just as the closing one does,
    // without adding an empty line to Text or reading past the last line.
    for (const char* last : {"--b", "--b--"}) {
        const auto msg = ParseSource(Lines({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "a", last}));
        EXPECT_THAT(msg->Text, ElementsAre("a")) << last;
    }
    // Here the separator is both the first and the last line of the body, so the part has neither
    // headers nor content.
    const auto only = ParseSource(Lines({"Content-Type: multipart/mixed; boundary=b", "", "--b"}));
    EXPECT_THAT(only->Text, IsEmpty());
}

TEST(VopMsg, LinesHoldingLineBreaksAreReadAsTheirText) {
    // Lines handed over unsplit: the multipart is read from its text, so the embedded breaks
    // separate lines; a NUL byte ends the text.
    TVopMsg msg;
    // The third element carries several lines in one string: the separator, an empty line that
    // closes the part's headers, then x and y split by a lone LF. The explicit length 5 is needed
    // because the constructor from a plain literal would stop at the leading NUL and give an empty
    // string.
    msg.SetRawMail({"Content-Type: multipart/mixed; boundary=b", "", "--b\r\n\r\nx\ny", "--b--",
                    std::string("\0tail", 5)});
    EXPECT_THAT(msg.Text, ElementsAre("x", "y"));
}

// What a parse leaves in a message, for comparing two parses.
struct TParsed {
    // Part of the comparison, so two parses match only if both fail or both succeed.
    bool Failed = false;
    TLineList RawMail, Headers, Text;
    std::string From, Subject, ContentType;
    std::vector<std::pair<std::string, std::string>> Files;  // name, body
    // The defaulted operator compares each member in turn, so a field added to the struct is
    // compared without further work. It still has to be filled in ParsedBy.
    bool operator==(const TParsed&) const = default;
};

// Runs one way of parsing on a fresh message and copies out the state. A uudecode error is caught
// and recorded, and the fields are copied after it as well, so partial results are compared too.
// Other exceptions pass through and fail the test.
template <class Parse>
TParsed ParsedBy(bool clearRawMail, Parse parse) {
    TVopMsg msg;
    msg.ClearRawMailAfterParse = clearRawMail;
    TParsed p;
    try {
        parse(msg);
    } catch (const EUUDecodeError&) {
        p.Failed = true;
    }
    p.RawMail = msg.RawMail;
    p.Headers = msg.Headers;
    p.Text = msg.Text;
    p.From = msg.From;
    p.Subject = msg.Subject;
    p.ContentType = msg.ContentType;
    for (int i = 0; i < msg.Attachments.Count(); ++i)
        p.Files.emplace_back(msg.Attachments.Items(i).FileName, msg.Attachments.Items(i).BodyData());
    return p;
}

// Binary mode keeps CR LF as stored on platforms that would otherwise translate it. A file that
// cannot be opened gives an empty string, not an error; the caller has to notice.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whatever SetRawMail makes of the split lines, SetRawText must make of the unsplit text. Nothing
// is compared with fixed values here: the line-list parse is the reference, and the tests above
// pin that one down.
TEST(VopMsg, TextInPlaceParsesAsItsLineList) {
    struct Case {
        const char* name;
        std::string source;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"header only", "Subject: s"},
        {"lone CR and LF breaks", "Subject: s\rContent-Type: multipart/mixed; boundary=b\n\n--b\r\n\rx\ry\n--b--\r"},
        // a NUL byte ends the text
        {"NUL in the body", std::string("Subject: s\r\n\r\nbefore\0after\r\n", 29)},
        {"uudecode failure", Lines({"Subject: u", "", "begin 644 bad.bin", "M~~~", "end"})},
        {"base64 and quoted-printable parts",
         Lines({"Subject: =?UTF-8?Q?P=C5=99=C3=ADloha?=", "Content-Type: multipart/mixed; boundary=\"b\"", "",
                "--b", "Content-Transfer-Encoding: quoted-printable", "", "a=3Db=", "c", "--b",
                "Content-Type: application/octet-stream; name=\"d.bin\"", "Content-Transfer-Encoding: base64", "",
                "AAEC", "AwQ=", "--b--"})},
    };
    // Large base64 attachments, decoded straight from the text: CR LF only, and every kind of
    // break with a foreign line between the groups.
    for (const char* breaks : {"\r\n", "\r\n|\n|\r|\n*\r\n"}) {
        std::string data;
        // The bytes run through 0 to 250 in a fixed scrambled order. They include NUL, CR and LF,
        // which have to come through base64 unchanged.
        for (int i = 0; i < 100000; ++i)
            data += char(i * 7 % 251);
        const QByteArray encoded = QByteArray::fromStdString(data).toBase64();
        std::vector<std::string> seps;
        // Splits the list at "|" into the separators used in turn: CR LF, LF, CR, and one that
        // puts a line holding only "*" between two data lines. "*" is not a base64 character, so
        // the decoder has to skip it.
        for (std::string_view b = breaks; !b.empty();) {
            // When no bar is left, find returns npos, the largest size_t, and min turns that into
            // the remaining length, so the last piece is taken whole.
            const std::size_t bar = std::min(b.find('|'), b.size());
            seps.emplace_back(b.substr(0, bar));
            // Clamped because removing more characters than the view holds is undefined; after the
            // last piece there is no bar to step over.
            b.remove_prefix(std::min(bar + 1, b.size()));
        }
        std::string source = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                             "Content-Type: application/octet-stream; name=\"big.bin\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n";
        for (qsizetype at = 0, line = 0; at < encoded.size(); at += 76, ++line)
            source += encoded.mid(at, 76).toStdString() + seps[std::size_t(line) % seps.size()];
        source += "--b--\r\n";
        cases.push_back({seps.size() == 1 ? "large base64, CR LF" : "large base64, mixed breaks", source});
    }
    for (const char* file : {"alternative.eml", "bad_uuencode.eml", "forwarded.eml", "malformed.eml",
                             "nested.eml", "uuencode.eml"})
        cases.push_back({file, ReadFile(DRELVAN_SOURCE_DIR "/tests/mail/messages/" + std::string(file))});
    for (const Case& c : cases) {
        // An unreadable file would give an empty source, and two empty parses agree. This check
        // turns that silent pass into a failure; only the case named "empty" may be empty.
        ASSERT_TRUE(c.source.size() > 0 || std::string_view(c.name) == "empty") << c.name;
        // With clearing on, RawMail is expected to match after the parse as well, including the
        // uudecode failure, where it is kept. With clearing off, SetRawText has to produce the
        // same line list as SplitLines.
        for (const bool clear : {true, false}) {
            const TParsed want = ParsedBy(clear, [&](TVopMsg& m) { m.SetRawMail(SplitLines(c.source)); });
            const TParsed got = ParsedBy(clear, [&](TVopMsg& m) { m.SetRawText(c.source); });
            // Wrapped in EXPECT_TRUE so that a mismatch reports the case name and not both
            // snapshots, which can hold a 100000-byte body.
            EXPECT_TRUE(got == want) << c.name << (clear ? "" : ", RawMail kept");
        }
    }
}

TEST(VopMsg, LineViewsParseAsTheirStrings) {
    // Lines as a POP3 reader hands them over: no line breaks, but perhaps NUL bytes, which end
    // a multipart read from its text.
    const TStringList withNul = {"Content-Type: multipart/mixed; boundary=b", "", "--b", "",
                                 std::string("x\0y", 3), "--b", "", "z", "--b--"};
    const TStringList plain = {"Subject: p", "Content-Type: multipart/mixed; boundary=b", "", "--b", "",
                               "x", "--b", "Content-Transfer-Encoding: base64", "", "eXo=", "--b--"};
    // The flag tells SetRawLines whether a line may hold a NUL; false is passed only for the list
    // that has none.
    for (const auto& [lines, mayHoldNul] : {std::pair{withNul, true}, std::pair{plain, false}}) {
        // The views point into the strings of the list, so the list has to outlive the parse.
        const std::vector<std::string_view> views(lines.begin(), lines.end());
        const TParsed want = ParsedBy(false, [&](TVopMsg& m) { m.SetRawMail(lines); });
        const TParsed got = ParsedBy(false, [&](TVopMsg& m) { m.SetRawLines(views, mayHoldNul); });
        EXPECT_TRUE(got == want) << lines[0];
    }
    // Run once more with clearing on and checked against a fixed value: the NUL inside "x\0y" ends
    // the whole text, so neither "y" nor the later part "z" arrives.
    EXPECT_THAT(ParsedBy(true, [&](TVopMsg& m) {
                    const std::vector<std::string_view> views(withNul.begin(), withNul.end());
                    m.SetRawLines(views, true);
                }).Text,
                ElementsAre("x"));
}

// A large quoted-printable part is decoded a piece at a time; the result must be that of
// decoding its whole text at once, wherever the pieces end.
std::vector<std::string> RandomQuotedPrintableLines(unsigned seed, bool withNul) {
    // Mixes valid escapes, escaped line breaks and malformed ones such as "==" and "=Zz", so that
    // a piece may end inside or next to any of them.
    static const char* const tokens[] = {"abc", "=3D", "=0D", "=0A", "=0D=0A", "=C3=A9", "_", " ", "==", "=Zz"};
    std::vector<std::string> lines;
    std::size_t total = 0;
    // Each line counts with its CR LF. 160,000 bytes is more than two pieces of 64 KiB, so the
    // input crosses at least two piece ends.
    while (total < 160'000) {
        std::string line;
        // Zero to six tokens, so empty lines occur as well.
        for (int n = int(seed % 7); n > 0; --n) {
            // A linear congruential generator: unsigned overflow is well defined and simply wraps,
            // so a seed gives the same lines on each run. Bits from 16 up are used because the low
            // bits of such a generator repeat quickly.
            seed = seed * 1103515245u + 12345u;
            line += tokens[(seed >> 16) % std::size(tokens)];
        }
        if (withNul && lines.size() == 9000)
            line += "x=00after";  // the decoding ends at the NUL byte
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) % 3 == 0)
            line += '=';  // soft line break
        total += line.size() + 2;
        lines.push_back(line);
    }
    return lines;
}

// Compares long results without printing them whole.
template <class Lines>
::testing::AssertionResult SameLines(const Lines& got, const TStringList& want) {
    const std::size_t n = std::min(got.size(), want.size());
    for (std::size_t i = 0; i < n; ++i)
        if (got[i] != want[i])
            return ::testing::AssertionFailure() << "line " << i << ": got \"" << got[i] << "\", want \"" << want[i] << "\"";
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " lines, want " << want.size();
    return ::testing::AssertionSuccess();
}

// The line list a text part gets when its whole text is decoded at once.
TStringList WholeTextDecoding(const std::vector<std::string>& lines) {
    // JoinLines ends each line with CR LF, which is what turns a trailing "=" into a soft break.
    // qpBody leaves "_" alone, unlike the Q encoding of headers, where it means a space.
    return SplitLines(DecodeQuotedPrintable(JoinLines(lines), qpBody));
}

TEST(VopMsg, LargeQuotedPrintablePartsDecodeAsAWhole) {
    const std::string head = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                             "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    const std::string attachmentHead = "--b\r\nContent-Type: application/octet-stream; name=q.bin\r\n"
                                       "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    for (unsigned seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        // Seeds 4 and 8 get the NUL line; the others decode to their end.
        const auto lines = RandomQuotedPrintableLines(seed, seed % 4 == 0);
        TVopMsg msg;
        TStringList raw = SplitLines(head);
        // The same lines go in twice, once as the text part and once as a named attachment, so
        // both destinations are checked against one reference. Each head ends with an empty line
        // that closes the part's headers.
        raw.insert(raw.end(), lines.begin(), lines.end());
        AppendLines(attachmentHead, raw);
        raw.insert(raw.end(), lines.begin(), lines.end());
        raw.push_back("--b--");
        msg.SetRawMail(std::move(raw));

        const TStringList want = WholeTextDecoding(lines);
        EXPECT_TRUE(SameLines(msg.Text, want));
        ASSERT_EQ(msg.Attachments.Count(), 1);
        std::string body = JoinLines(want);
        // An attachment has no break after its last line, so the final CR LF from JoinLines is
        // cut. The test for empty matters: size() - 2 on an empty string would wrap around to a
        // huge length.
        body.resize(body.empty() ? 0 : body.size() - 2);
        EXPECT_TRUE(SameLines(SplitLines(BodyOf(msg, 0)), SplitLines(body)));
        // Splitting into lines hides what kind of break stood between them and whether one ended
        // the text; the byte count catches such a difference.
        EXPECT_EQ(BodyOf(msg, 0).size(), body.size());
    }
}

TEST(VopMsg, EscapedCrAndLfInTwoPiecesStayOneLineBreak) {
    // 655 lines of 100 bytes with their CR LF, then 39 more: the first piece of 64 KiB ends
    // right after the escaped CR.
    std::vector<std::string> lines(700, std::string(98, 'x'));
    // 655 lines of 98 + 2 bytes are 65500. The 30 y, "abc" and "=0D" add 36 and reach exactly
    // 65536; the soft break "=" and its CR LF fall into the next piece, and the escaped LF follows
    // on the next line.
    lines[655] = std::string(30, 'y') + "abc=0D=";
    lines[656] = "=0Adef";
    const TStringList want = WholeTextDecoding(lines);
    // Checks the reference itself first: CR and LF joined across the soft break must make one line
    // end, with no empty line between "abc" and "def".
    ASSERT_EQ(want[655], std::string(30, 'y') + "abc");
    ASSERT_EQ(want[656], "def");
    TStringList raw = {"Content-Transfer-Encoding: quoted-printable", ""};
    raw.insert(raw.end(), lines.begin(), lines.end());
    TVopMsg msg;
    msg.SetRawMail(std::move(raw));
    EXPECT_TRUE(SameLines(msg.Text, want));
}

// Source of `levels` multiparts nested in one another, with a text at the bottom.
std::string NestedMultiparts(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
             std::to_string(i) + "\r\n";
    // The leading empty line closes the header block of the innermost part, which has no headers
    // and so counts as plain text.
    s += "\r\ninnermost\r\n";
    // Closed from the inside out; the index is signed so that the loop can end at -1.
    for (int i = levels - 1; i >= 0; --i)
        s += "--b" + std::to_string(i) + "--\r\n";
    return s;
}

// Source of `levels` embedded messages, one in another, with a text at the bottom.
std::string NestedMessages(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += "Content-Type: message/rfc822\r\n\r\n";
    return s + "Subject: in\r\n\r\ninnermost\r\n";
}

TEST(VopMsg, NestingIsWalkedUpToTheBound) {
    // Exactly kMaxNestingDepth levels must still be opened; the next test adds one more.
    EXPECT_THAT(ParseSource(NestedMultiparts(kMaxNestingDepth))->Text, ElementsAre("innermost"));
    EXPECT_THAT(ParseSource(NestedMessages(kMaxNestingDepth))->Text, ElementsAre("innermost"));
}

TEST(VopMsg, DeeperNestingGoesToTextAsItStands) {
    const auto multi = ParseSource(NestedMultiparts(kMaxNestingDepth + 1));
    // Boundaries are numbered from 0, so with one level too many the multipart left unopened
    // carries the number kMaxNestingDepth. Its source goes to Text from its header line to its
    // closing separator, while the outer separators are still consumed.
    const std::string innermost = "Content-Type: multipart/mixed; boundary=b" + std::to_string(kMaxNestingDepth);
    ASSERT_FALSE(multi->Text.empty());
    EXPECT_EQ(multi->Text.front(), innermost);
    EXPECT_EQ(multi->Text.back(), "--b" + std::to_string(kMaxNestingDepth) + "--");

    const auto messages = ParseSource(NestedMessages(kMaxNestingDepth + 1));
    // One header block remains unread, so its lines, the empty ones included, show up as text
    // together with the Subject line of the message inside.
    EXPECT_THAT(messages->Text,
                ElementsAre("Content-Type: message/rfc822", "", "Subject: in", "", "innermost"));
}

TEST(VopMsg, VeryDeepNestingNeitherCrashesNorHangs) {
    // The outcome is not compared; the walk has to return without an exception. Recursion as deep
    // as the source would risk running out of stack, which ends the whole test process.
    EXPECT_NO_THROW(ParseSource(NestedMultiparts(20000)));
    EXPECT_NO_THROW(ParseSource(NestedMessages(20000)));
}

// ---- TVopMsgList ---------------------------------------------------------------------------

TEST(VopMsgList, AddDeleteClear) {
    TVopMsgList list;
    list.Clear();  // nothing to do on an empty list
    EXPECT_EQ(list.Count(), 0);
    // Plain pointers used to recognise the messages later; ownership moves to the list with Add.
    std::vector<TVopMsg*> held;
    for (int i = 0; i < 3; ++i) {
        auto msg = std::make_unique<TVopMsg>();
        msg->Subject = "m" + std::to_string(i);
        held.push_back(msg.get());
        EXPECT_EQ(list.Add(std::move(msg)), i);
    }
    list.Delete(1);
    ASSERT_EQ(list.Count(), 2);
    // Comparing addresses shows that the third message itself moved down to index 1 and was not
    // copied. held[1] is not used after the deletion.
    EXPECT_EQ(&list.Items(1), held[2]);
    EXPECT_EQ(list.Items(0).Subject, "m0");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(VopMsgList, IndexOutsideTheListRaisesTheIndexError) {
    TVopMsgList list;
    list.Add(std::make_unique<TVopMsg>());
    // With one message in the list, 1 is the first index past the end and -1 lies before the
    // start; both must be refused with the index in the error text.
    for (int index : {1, -1}) {
        try {
            list.Items(index);
            FAIL() << index;
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(index) + ")");
        }
    }
    EXPECT_THROW(list.Delete(1), std::out_of_range);
    // A refused Delete leaves the list as it was.
    EXPECT_EQ(list.Count(), 1);
}

} // namespace
