// drelvan-msg FILE [--text]: prints as one JSON object what the message model makes of a
// message source. The byte forms carry the message's bytes as code points 0-255, so every
// byte can be recovered from the output; the text forms (names ending in _text) are the
// Unicode text the windows show.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "mail/ByteText.h"
#include "mail/VopMsg.h"
#include "platform/TextCodec.h"
#include "ui/MsgDisplayText.h"

namespace {

using Json = nlohmann::ordered_json;

// The bytes as UTF-8 of the code points 0-255 (Latin-1 read as Unicode).
Json Bytes(const std::string& bytes) {
    std::string utf8;
    utf8.reserve(bytes.size() + bytes.size() / 4);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            utf8 += c;
        } else {
            utf8 += char(0xC0 | (b >> 6));
            utf8 += char(0x80 | (b & 0x3F));
        }
    }
    return utf8;
}

template <class Lines> Json ByteLines(const Lines& lines) {
    Json array = Json::array();
    for (const std::string_view line : lines)
        array.push_back(Bytes(std::string(line)));
    return array;
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// UTF-8 text as it stands; bytes that are not valid UTF-8 (none, as the model makes its
// text) would be replaced rather than stop the output.
Json Text(const std::string& utf8) {
    return Json::string_t(utf8);
}

Json Describe(const mail::TVopMsg& msg, bool withDisplayText) {
    Json out;
    out["from"] = Bytes(msg.From);
    out["from_text"] = Text(msg.FromText);
    out["sender"] = Bytes(msg.Sender);
    out["sender_text"] = Text(msg.SenderText);
    out["reply_to"] = Bytes(msg.ReplyTo);
    out["reply_to_text"] = Text(msg.ReplyToText);
    out["to"] = Bytes(msg.SendTo);
    out["to_text"] = Text(msg.SendToText);
    out["cc"] = Bytes(msg.CC);
    out["cc_text"] = Text(msg.CCText);
    out["subject"] = Bytes(msg.Subject);
    out["subject_text"] = Text(msg.SubjectText);
    out["date"] = Bytes(msg.Date);
    out["message_id"] = Bytes(msg.MessageId);
    out["in_reply_to"] = Bytes(msg.InReplyTo);
    out["return_path"] = Bytes(msg.ReturnPath);
    out["content_type"] = Bytes(msg.ContentType);
    out["content_transfer_encoding"] = Bytes(msg.ContentTransferEncoding);
    out["headers"] = ByteLines(msg.Headers);
    out["text"] = ByteLines(msg.Text);
    Json attachments = Json::array();
    for (int i = 0; i < msg.Attachments.Count(); ++i) {
        const mail::TAttachedFile& file = msg.Attachments.Items(i);
        const std::string& body = file.BodyData();
        Json item;
        item["file_name"] = Bytes(file.FileName);
        // As the message window lists it.
        item["file_name_text"] =
            Text(platform::BytesToText(file.FileNameText.empty() ? file.FileName : file.FileNameText)
                     .toStdString());
        item["full_name"] = Bytes(file.FullName);
        item["content_type"] = Bytes(file.ContentType);
        item["size"] = body.size();
        item["sha256"] = Sha256Hex(body);
        attachments.push_back(std::move(item));
    }
    out["attachments"] = std::move(attachments);
    if (withDisplayText)
        out["display_text"] = ui::MessageDisplayText(msg);
    return out;
}

// Reads the whole file; on failure `error` says why.
bool ReadFile(const std::string& path, std::string& out, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    // Read into room of the file's size: the message is parsed in place, so this is the one
    // copy of it that the tool makes.
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size > 0)
            out.reserve(std::size_t(size));
        std::rewind(file);
    }
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.append(buffer, n);
    const bool ok = !std::ferror(file);
    if (!ok)
        error = std::strerror(errno);
    std::fclose(file);
    return ok;
}

const char* const Usage =
    "usage: drelvan-msg FILE [--text]\n"
    "Reads one message source (e.g. a saved .eml file) and prints as JSON what Drelvan makes\n"
    "of it: header fields, header lines, text lines and attachments (name, type, size, SHA-256).\n"
    "Byte forms carry the message's bytes as code points 0-255; the *_text forms are the\n"
    "Unicode text the windows show.\n"
    "  --text    also the lines the message window shows (display_text), as Unicode\n"
    "  --help    this text\n"
    "Exit status: 0 done, 1 bad arguments or unreadable file, 2 the message could not be decoded.\n";

void Print(const Json& json) {
    // ensure_ascii: every character above 127 is written as its \uXXXX escape; invalid
    // UTF-8 is replaced rather than thrown on.
    std::cout << json.dump(2, ' ', true, Json::error_handler_t::replace) << '\n';
}

} // namespace

int main(int argc, char** argv) {
    std::string path;
    bool withDisplayText = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            return 0;
        }
        if (arg == "--text") {
            withDisplayText = true;
        } else if (path.empty() && !arg.empty()) {
            path = arg;
        } else {
            path.clear();
            break;
        }
    }
    if (path.empty()) {
        std::cerr << Usage;
        return 1;
    }

    std::string source, error;
    if (!ReadFile(path, source, error)) {
        std::cerr << "drelvan-msg: cannot read " << path << ": " << error << '\n';
        return 1;
    }

    try {
        mail::TVopMsg msg;
        msg.ClearRawMailAfterParse = false;
        msg.SetRawText(source);
        Print(Describe(msg, withDisplayText));
    } catch (const std::exception& e) {
        Print(Json{{"error", Bytes(e.what())}});
        return 2;
    }
    return 0;
}
