// Runs the built drelvan-msg over the hand-written messages and checks what it prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

using ::testing::ElementsAre;
using Json = nlohmann::json;

namespace {

// Both macros have to expand to string literals, because each is joined with the literal beside it
// at compile time.
const std::string kTool = DRELVAN_BINARY_DIR "/tools/drelvan-msg";
const std::string kMessages = DRELVAN_SOURCE_DIR "/tests/mail/messages/";

struct ToolRun {
    // Stays -1 when the pipe can't be opened, a value that no test expects, so a tool that could
    // not be started fails the exit code checks.
    int exitCode = -1;
    std::string out;
};

// The arguments reach the shell unchanged, so callers put paths in single quotes themselves.
// Standard error is thrown away, which means out holds standard output alone.
ToolRun RunTool(const std::string& args) {
    ToolRun run;
    const std::string command = "'" + kTool + "' " + args + " 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t n;
    // Reads to the end of the output before closing, since a tool still writing into a closed pipe
    // would be stopped by a signal. Appending by count keeps NUL bytes.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose gives a wait status and not the exit code itself: on Linux an exit code of 2 arrives
    // as 512. An abnormal end is mapped to -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Options go before the file name. The exit code check is not fatal, because ASSERT macros can't
// be used in a function that returns a value; if the output is then not JSON, parse throws and
// gtest reports that as a failure of the test.
Json Parse(const std::string& file, const std::string& options = "") {
    const ToolRun run = RunTool(options + " '" + kMessages + file + "'");
    EXPECT_EQ(run.exitCode, 0) << file;
    return Json::parse(run.out);
}

// The bytes that a JSON string of code points 0-255 stands for.
std::string Bytes(const Json& value) {
    const std::string utf8 = value.get<std::string>();
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            bytes += char(c);
        } else {
            // The lead bytes C2 and C3 cover exactly U+0080 to U+00FF in UTF-8, so another lead
            // byte means the tool printed a character that stands for no single byte.
            EXPECT_TRUE((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) << "code point above 255";
            // The low two bits of the lead byte become the top two of the result, and the
            // increment consumes the second byte. For C3 BD this is (3 << 6) | 3D, which gives FD.
            bytes += char(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        }
    }
    return bytes;
}

// Turns each array element back into raw bytes, so that expected lines can be written as byte
// literals in the charset of the message.
std::vector<std::string> ByteLines(const Json& array) {
    std::vector<std::string> lines;
    for (const Json& line : array)
        lines.push_back(Bytes(line));
    return lines;
}

struct Attachment {
    std::string fileName;
    std::string contentType;
    std::size_t size;
    std::string sha256;
};

// Compares in order, so the tool has to list attachments in the sequence given here. One expected
// name serves for both file_name and full_name.
void ExpectAttachments(const Json& out, const std::vector<Attachment>& want) {
    const Json& list = out.at("attachments");
    // Fatal on purpose: indexing a constant JSON array past its end is undefined. It leaves only
    // this helper, and the calling test carries on.
    ASSERT_EQ(list.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].fileName);
        EXPECT_EQ(Bytes(list[i].at("file_name")), want[i].fileName);
        EXPECT_EQ(Bytes(list[i].at("full_name")), want[i].fileName);
        EXPECT_EQ(list[i].at("content_type"), want[i].contentType);
        EXPECT_EQ(list[i].at("size"), want[i].size);
        EXPECT_EQ(list[i].at("sha256"), want[i].sha256);
    }
}

TEST(DrelvanMsgTool, AlternativeWithQuotedPrintableAndEncodedWords) {
    const Json out = Parse("alternative.eml");
    // The literal is cut after \xC8 because the following e is a hex digit and would be read as
    // part of the escape. The single bytes C8 and FD show that this field keeps the charset of the
    // message and is not turned into UTF-8.
    EXPECT_EQ(Bytes(out.at("from")), "Petr \xC8" "ern\xFD <petr@firma.example>");
    // An address with an empty display name is printed with a pair of empty quotes before it.
    EXPECT_EQ(Bytes(out.at("to")), "\"Jana Nov\xE1kov\xE1\" <jana@example.org>, \"\" <it@example.org>");
    EXPECT_EQ(Bytes(out.at("cc")), "\"Big Boss\" <boss@example.org>");
    EXPECT_EQ(Bytes(out.at("subject")), "Porada v \xFAter\xFD");
    EXPECT_EQ(out.at("date"), "Mon, 14 Dec 2026 17:45:12 +0100");
    EXPECT_EQ(out.at("message_id"), "<porada.42@firma.example>");
    EXPECT_EQ(out.at("return_path"), "<petr@firma.example>");
    EXPECT_EQ(out.at("content_type"), "MULTIPART/ALTERNATIVE");
    EXPECT_EQ(out.at("content_transfer_encoding"), "7BIT");
    EXPECT_EQ(out.at("headers").size(), 11u);
    // The headers array holds physical lines: the folded boundary parameter is an element of its
    // own, leading tab included, and counts towards the 11.
    EXPECT_EQ(out.at("headers")[10], "\tboundary=\"----=_NextPart_000_0012_01DB4E1A\"");
    EXPECT_THAT(ByteLines(out.at("text")),
                ElementsAre("Dobr\xFD den,", "",
                            "porada bude v \xFAter\xFD v 10:00 v zasedac\xED m\xEDstnosti. Pros\xEDm o potvrzen\xED.",
                            "", "Petr", ""));
    // The HTML alternative is expected as an attachment whose name is the decoded subject followed
    // by .html, in the same raw bytes as the subject above.
    ExpectAttachments(out, {{"Porada v \xFAter\xFD.html", "text/html", 82,
                             "292d965d46f6135bbe5107a00d0b44b5ecbca7d230f628449c862dcbe092a106"}});
    // This run did not pass --text; the tests that read display_text all pass it.
    EXPECT_FALSE(out.contains("display_text"));
}

// Text and names are expected as UTF-8 bytes here, unlike the single-byte text of the previous
// test, so the raw fields follow what each message carries. Parts from different nesting levels
// end up in one flat attachment list.
TEST(DrelvanMsgTool, NestedMultipartsWithInlineImageAndNamedFiles) {
    const Json out = Parse("nested.eml");
    EXPECT_THAT(ByteLines(out.at("text")), ElementsAre("Ahoj,", "pos\xC3\xADl\xC3\xA1m fotku a smlouvu.", "", "Martin"));
    ExpectAttachments(out, {
        {"Fotka a smlouva.html", "text/html", 49, "55fd56399e43a42e299d437f4bb44289fe067607ee8f2e98feef4e19535bb96d"},
        {"Fotka a smlouva", "application/octet-stream", 776,
         "992420feed83ed9055cd40a383b7b348cb28b181535259b93315af4ddd31fbca"},
        {"smlouva \xC4\x8D.1.pdf", "application/pdf", 1516,
         "9c5dd7bad3269fde7be7d51a51837fc494d8f2d7d7a29aed91d7ce5bbe38469f"},
        {"notes.txt", "text/plain", 18, "8ec4c37982ffc5a839234595530d36fa868683bc09ea40fe9960cb64c7847e33"},
    });
}

// The result keeps the outer subject, and the forwarded content adds to the same text and
// attachment lists without getting an entry of its own.
TEST(DrelvanMsgTool, ForwardedMessageIsWalkedAsParts) {
    const Json out = Parse("forwarded.eml");
    EXPECT_EQ(out.at("subject"), "Fwd: Faktura");
    EXPECT_THAT(ByteLines(out.at("text")), ElementsAre("Posilam dal.", "", "Faktura je v priloze."));
    ExpectAttachments(out, {{"data.bin", "application/octet-stream", 60,
                             "bc0dfcd4e900a96466176e6b0d927deff880bf77be07747ee67a5bc01424477b"}});
}

// The encoded data leaves the text and comes back decoded as hello.txt, while a line reading end
// is expected to remain in the text.
TEST(DrelvanMsgTool, InlineUuencodeWithMixedLineEnds) {
    const Json out = Parse("uuencode.eml", "--text");
    EXPECT_EQ(out.at("from"), "old@mailer.example");
    EXPECT_THAT(ByteLines(out.at("text")), ElementsAre("Zde je soubor:", "", "end", "", "Konec."));
    ExpectAttachments(out, {{"hello.txt", "text/plain", 159,
                             "7c8708737432044b23de2f3a9a4ff88a1011ff98c42cbd4fa2d7a429abd33c83"}});
    EXPECT_THAT(ByteLines(out.at("display_text")), ElementsAre("Zde je soubor:", "", "end", "", "Konec."));
}

TEST(DrelvanMsgTool, MalformedStructureGivesWhatTheRulesGive) {
    const Json out = Parse("malformed.eml");
    // The raw field keeps the unmatched quote and the display form on the next line drops it, so
    // the two must not be produced by the same formatting.
    EXPECT_EQ(out.at("from"), "\"Unclosed <broken@example.com>");
    EXPECT_EQ(out.at("from_text"), "Unclosed <broken@example.com>");
    EXPECT_EQ(out.at("to"), "\"\" <a) b (c>, \"<d@example.com\" <<d@example.com>");
    // The question mark at the end of the subject is absent from the attachment name below, which
    // is otherwise the same text with .gif added.
    EXPECT_EQ(Bytes(out.at("subject")), "nedokon\xC4\x8D" "en\xC3\xA9 ?");
    EXPECT_TRUE(out.at("text").empty());
    // Base64 with blanks and stray characters; the incomplete last group is dropped.
    ExpectAttachments(out, {{"nedokon\xC4\x8D" "en\xC3\xA9 .gif", "image/gif", 9,
                             "c5df162b50e633ac131d8b6ed14bf6fc8e57fff2635e6bca7403a81f18bc2e52"}});
}

TEST(DrelvanMsgTool, DecodingFailureIsReportedAsError) {
    // Uses RunTool directly because Parse expects exit code 0.
    const ToolRun run = RunTool("'" + kMessages + "bad_uuencode.eml'");
    EXPECT_EQ(run.exitCode, 2);
    // The JSON library reads a list of pairs that start with a string as an object, so this is an
    // object with the single key error. Comparing the whole document also proves that no partly
    // decoded message is printed beside it.
    EXPECT_EQ(Json::parse(run.out), Json({{"error", "Oops..."}}));
}

TEST(DrelvanMsgTool, UnreadableFileExitsWithOne) {
    const ToolRun missing = RunTool("'" + kMessages + "no-such-file.eml'");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.out.empty());
    // Giving no file name at all ends with the same code as naming a file that does not exist.
    EXPECT_EQ(RunTool("").exitCode, 1);
}

// The usage must go to standard output, since RunTool discards the error stream. The first line is
// compared up to its line break, so a new option in the synopsis needs a change here.
TEST(DrelvanMsgTool, HelpPrintsTheUsageAndSucceeds) {
    for (const char* option : {"--help", "-h"}) {
        const ToolRun run = RunTool(option);
        EXPECT_EQ(run.exitCode, 0) << option;
        EXPECT_THAT(run.out, ::testing::StartsWith("usage: drelvan-msg FILE [--text]\n")) << option;
        EXPECT_THAT(run.out, ::testing::HasSubstr("--text")) << option;
    }
}

// Runs the tool with --text on a message source written to a file of its own.
Json ParseSource(const std::string& source) {
    // The process id keeps test processes running at the same time from overwriting each other's
    // file. Within one process the name repeats, which works because the file is removed before
    // the next call.
    const std::string path = ::testing::TempDir() + "drelvan-msg-src-" + std::to_string(::getpid()) + ".eml";
    {
        // The inner block closes the stream, so everything is flushed before the tool opens the
        // file. Binary mode keeps CR LF and high bytes as given.
        std::ofstream file(path, std::ios::binary);
        file << source;
    }
    const ToolRun run = RunTool("--text '" + path + "'");
    std::remove(path.c_str());
    EXPECT_EQ(run.exitCode, 0);
    return Json::parse(run.out);
}

// The last line gets its CR LF too, and an empty string gives the blank line between header and
// body: "Subject: s", "", "x" becomes "Subject: s\r\n\r\nx\r\n".
std::string Crlf(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// What was sent is what is shown: the text forms of the header fields and the lines of the
// message window, in Unicode (UTF-8 here), for header values and bodies in many charsets.
TEST(DrelvanMsgTool, TextFormsShowWhatWasSent) {
    // Sources hold bytes in the charset they declare, expectations hold UTF-8. In ISO-8859-2 the
    // byte B9 is U+0161, so it is expected as C5 A1. Literals are split wherever a hex digit
    // follows an escape.
    struct Case {
        const char* name;
        std::string source;
        std::vector<std::pair<std::string, std::string>> fields; // key, UTF-8 text
        std::vector<std::string> shown;                          // display_text
    } cases[] = {
        {"folded subject keeps the blank at the fold",
         Crlf({"Subject: Pozvanka na skoleni", " bezpecnosti prace", "", "x"}),
         {{"subject_text", "Pozvanka na skoleni bezpecnosti prace"}}, {"x"}},
        {"subject with a semicolon is whole",
         Crlf({"Subject: Faktura 12/2025; splatnost 14 dni", "", "x"}),
         {{"subject_text", "Faktura 12/2025; splatnost 14 dni"}, {"subject", "Faktura 12/2025; splatnost 14 dni"}}, {"x"}},
        {"quoted and encoded display names",
         Crlf({"From: \"Jan Nov\xC3\xA1k\" <jan@x.example>",
               "To: =?ISO-8859-2?Q?Eva_Mal=E1?= <eva@x.example>, \"Dvo\xC5\x99\xC3\xA1k, Petr\" <p@x.example>",
               "Cc: =?UTF-8?B?xb1vZmll?= <z@x.example>, =?KOI8-R?B?8MXU0g==?= <petr@x.example>", "", "x"}),
         {{"from_text", "Jan Nov\xC3\xA1k <jan@x.example>"},
          {"to_text", "Eva Mal\xC3\xA1 <eva@x.example>, Dvo\xC5\x99\xC3\xA1k, Petr <p@x.example>"},
          {"cc_text", "\xC5\xBDofie <z@x.example>, \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80 <petr@x.example>"}},
         {"x"}},
        {"no From: no sender",
         Crlf({"Received: from mx.example by mx2.example", "Subject: s", "", "x"}),
         {{"from", ""}, {"from_text", ""}}, {"x"}},
        {"UTF-8 body", Crlf({"Content-Type: text/plain; charset=utf-8", "", "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88"}),
         {}, {"\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88"}},
        {"ISO-8859-2 body", Crlf({"Content-Type: text/plain; charset=ISO-8859-2", "", "\xB9lou\xE8" "ek"}),
         {}, {"\xC5\xA1lou\xC4\x8D" "ek"}},
        {"windows-1250 quoted-printable body",
         Crlf({"Content-Type: text/plain; charset=\"windows-1250\"", "Content-Transfer-Encoding: quoted-printable", "",
               "P=F8=EDli=9A =9Elu=9Dou=E8k=FD"}),
         {}, {"P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"}},
        {"KOI8-R body", Crlf({"Content-Type: text/plain; charset=koi8-r", "", "\xF0\xD2\xC9\xD7\xC5\xD4"}),
         {}, {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}},
        {"ISO-8859-15 body", Crlf({"Content-Type: text/plain; charset=iso-8859-15", "", "\xA4 5"}),
         {}, {"\xE2\x82\xAC 5"}},
        {"HTML part in ISO-8859-2 by its charset parameter",
         Crlf({"Subject: s", "Content-Type: text/html; charset=iso-8859-2", "", "<p>\xB9lou\xE8" "ek</p>"}),
         {}, {"\xC5\xA1lou\xC4\x8D" "ek"}},
        {"HTML part in ISO-8859-2 by its meta tag",
         Crlf({"Subject: s", "Content-Type: multipart/alternative; boundary=b", "", "--b", "Content-Type: text/html", "",
               "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\"></head>",
               "<body><p>\xB9lou\xE8" "ek</p></body></html>", "--b--"}),
         {}, {"", "\xC5\xA1lou\xC4\x8D" "ek"}},
        {"plain text that mentions an unclosed script is shown whole",
         Crlf({"Content-Type: text/plain", "", "Ahoj,", "<script> se neuzavrel", "<body a <html", "konec"}),
         {}, {"Ahoj,", "<script> se neuzavrel", "<body a <html", "konec"}},
        {"a body without Content-Type that mentions a tag is plain",
         Crlf({"Subject: s", "", "Viz <body> v sablone."}), {}, {"Viz <body> v sablone."}},
        {"a bare HTML body without Content-Type is still extracted",
         Crlf({"Subject: s", "", "  <!DOCTYPE html>", "<html><body><p>Ahoj</p><p>sv\xC4\x9Bte</p></body></html>"}),
         {}, {"", "Ahoj", "sv\xC4\x9Bte", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json out = ParseSource(c.source);
        // Values are read as plain UTF-8 and not through Bytes, because the text forms carry real
        // characters. The raw keys listed in the table are ASCII or empty, where both readings
        // agree.
        for (const auto& [key, want] : c.fields)
            EXPECT_EQ(out.at(key).get<std::string>(), want) << key;
        std::vector<std::string> shown;
        for (const Json& line : out.at("display_text"))
            shown.push_back(line.get<std::string>());
        // The whole list is compared, so blank lines count: the HTML rows state exactly where an
        // empty line appears before or after the text.
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(DrelvanMsgTool, EveryByteIsRecoverable) {
    std::string bytes;
    // Leaves out NUL, CR and LF, which gives 253 bytes. CR and LF would split the line that has to
    // come back in one piece.
    for (int b = 1; b < 256; ++b)
        if (b != '\r' && b != '\n')
            bytes += char(b);
    const std::string path = ::testing::TempDir() + "drelvan-msg-bytes-" + std::to_string(::getpid()) + ".eml";
    {
        std::ofstream file(path, std::ios::binary);
        file << "Subject: x" << bytes << "\r\n\r\n" << bytes << "\r\n";
    }
    const ToolRun run = RunTool("'" + path + "'");
    std::remove(path.c_str());
    ASSERT_EQ(run.exitCode, 0);
    const Json out = Json::parse(run.out);
    EXPECT_THAT(ByteLines(out.at("text")), ElementsAre(bytes));
    EXPECT_THAT(ByteLines(out.at("headers")), ElementsAre("Subject: x" + bytes));
    EXPECT_TRUE(std::all_of(run.out.begin(), run.out.end(), [](char c) { return (c & 0x80) == 0; }))
        << "output is plain ASCII";
}

} // namespace
