#include "mail/VopAttFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "mail/HugePages.h"
#include "platform/MimeLookup.h"

namespace mail {

namespace {

std::size_t TotalSize(std::span<const std::string> lines) {
    std::size_t total = 0;
    for (const std::string& line : lines)
        total += line.size();
    return total;
}

std::size_t TotalSize(TLineSpan lines) {
    return lines.TextBytes();
}

// The extension of `name`: from its last dot on, provided no backslash or colon follows it.
std::string_view ExtensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && name.find_first_of("\\:", dot) == std::string_view::npos)
        return name.substr(dot);
    return {};
}

std::string MediaTypeForExtension(std::string_view ext) {
    std::string type = platform::ContentTypeForExtension(ext);
    return type.empty() ? std::string("application/octet-stream") : type;
}

} // namespace

// ---- TAttachedFile -------------------------------------------------------------------------

TAttachedFile::TAttachedFile() : FBody(std::make_unique<TMemoryStream>()) {}

TAttachedFile::~TAttachedFile() = default;

TMemoryStream& TAttachedFile::Body() {
    FBody->Seek(0, soBeginning);
    return *FBody;
}

const std::string& TAttachedFile::BodyData() const {
    return FBody->Data();
}

void TAttachedFile::SaveToFile(const std::string& path) {
    if (!FBody)
        throw std::runtime_error("AttachedFile.Body = nil");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("Cannot create file \"" + path + "\": " + std::strerror(errno));
    const std::string& data = FBody->Data();
    out.write(data.data(), std::streamsize(data.size()));
    out.close();
    if (!out)
        throw std::runtime_error("Cannot write file \"" + path + "\"");
}

// Both decodings go straight into memory: the bytes end up in Body anyway, so a detour
// through a file in the shared temporary folder would only add a name others could plant.
void TAttachedFile::DecodeBase64() {
    DecodeBase64(Lines);
}

namespace {

// The base64 decoding of the pieces `forEachPiece` hands on, written once into a buffer sized
// for `textBytes` of text up front.
template <class ForEachPiece>
std::string DecodeBase64Pieces(std::size_t textBytes, ForEachPiece&& forEachPiece) {
    TBase64Decoder decoder;
    const std::size_t room = decoder.MaxDecodedSize(textBytes);
    std::string decoded;
    decoded.reserve(room);
    AdviseHugePages(decoded.data(), room);
    // The size grows a step at a time as the decoding nears it: zero-filling the whole room
    // at once would first-touch tens of megabytes with no chance for pending events.
    constexpr std::size_t kGrowStep = 1024 * 1024;
    char* const begin = decoded.data();
    char* out = begin;
    const TEventPumpScope pump;
    forEachPiece([&](std::string_view piece) {
        const std::size_t written = std::size_t(out - begin);
        const std::size_t need = written + decoder.MaxDecodedSize(piece.size());
        if (need > decoded.size())
            decoded.resize(std::min(room, std::max(need, decoded.size() + kGrowStep)));
        out = decoder.Decode(piece, out);
    });
    decoded.resize(std::size_t(out - begin));
    return decoded;
}

template <class Lines> std::string DecodeBase64Lines(const Lines& lines) {
    return DecodeBase64Pieces(TotalSize(lines), [&lines](const auto& decode) {
        for (const std::string_view line : lines) {
            decode(line);
            EventStep();
        }
    });
}

// Lines that view a text are decoded straight from it, line breaks and all (the decoding
// skips them), in pieces of some kilobytes rather than a line at a time.
std::string DecodeBase64Lines(const TLineSpan& lines) {
    const std::string_view text = lines.ViewedText();
    if (text.empty()) return DecodeBase64Lines<TLineSpan>(lines);
    constexpr std::size_t kPiece = 64 * 1024;
    return DecodeBase64Pieces(text.size(), [text](const auto& decode) {
        for (std::size_t at = 0; at < text.size(); at += kPiece) {
            decode(text.substr(at, kPiece));
            EventCheck();
        }
    });
}

template <class Lines>
std::string DecodeUULines(const Lines& lines) {
    const TEventPumpScope pump;
    TMemoryStream decoded;
    decoded.Reserve(TotalSize(lines) / 4 * 3);
    UUDecodeLines(lines, decoded);
    return decoded.TakeData();
}

} // namespace

void TAttachedFile::DecodeBase64(std::span<const std::string> lines) {
    FBody->SetData(DecodeBase64Lines(lines));
}

void TAttachedFile::DecodeBase64(TLineSpan lines) {
    FBody->SetData(DecodeBase64Lines(lines));
}

void TAttachedFile::DecodeUU() {
    DecodeUU(Lines);
}

void TAttachedFile::DecodeUU(std::span<const std::string> lines) {
    FBody->SetData(DecodeUULines(lines));
}

void TAttachedFile::DecodeUU(TLineSpan lines) {
    FBody->SetData(DecodeUULines(lines));
}

// ---- TAttachedFiles ------------------------------------------------------------------------

TAttachedFile& TAttachedFiles::Items(int index) {
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return *FItems[std::size_t(index)];
}

const TAttachedFile& TAttachedFiles::Items(int index) const {
    return const_cast<TAttachedFiles*>(this)->Items(index);
}

TAttachedFile& TAttachedFiles::AddFile(const std::string& name) {
    auto item = std::make_unique<TAttachedFile>();
    const std::size_t sep = name.find_last_of("\\:");
    item->FileName = sep == std::string::npos ? name : name.substr(sep + 1);
    item->FullName = name;
    // A look-up in the system's database costs microseconds: a message of many attachments
    // asks once per extension. The key keeps the case, as the database may tell cases apart.
    const std::string_view ext = ExtensionOf(name);
    auto known = FTypes.find(ext);
    if (known == FTypes.end())
        known = FTypes.emplace(std::string(ext), MediaTypeForExtension(ext)).first;
    item->ContentType = known->second;
    FItems.push_back(std::move(item));
    return *FItems.back();
}

// ---- Media type ----------------------------------------------------------------------------

std::string ContentTypeFromExt(std::string_view name) {
    return MediaTypeForExtension(ExtensionOf(name));
}

} // namespace mail
