#pragma once
// Attached files of a message: their names, media type and decoded content.
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/ByteText.h"
#include "mail/EventPump.h"
#include "mail/VopMIME.h"

namespace mail {

// One attached file: its name, media type, the encoded lines while it is being decoded,
// and the decoded content in Body.
class TAttachedFile {
public:
    // An empty item; TAttachedFiles::AddFile fills its names and media type.
    TAttachedFile();
    ~TAttachedFile();
    TAttachedFile(const TAttachedFile&) = delete;
    TAttachedFile& operator=(const TAttachedFile&) = delete;

    std::string FileName;     // name shown and offered when saving
    // FileName as UTF-8 text, encoded words decoded in their own charsets; empty when the
    // name came from elsewhere than a message (FileName's bytes then stand).
    std::string FileNameText;
    std::string FullName;     // name as given to AddFile
    TStringList Lines;        // encoded lines, filled only around DecodeBase64 / DecodeUU
    std::string ContentType;  // media type looked up from the extension

    // The decoded content, positioned at its first byte.
    TMemoryStream& Body();
    // The decoded bytes, without touching the stream position.
    const std::string& BodyData() const;
    // Writes the whole Body to `path`, replacing its content. Throws std::runtime_error
    // ("AttachedFile.Body = nil" for an item without Body, or a file-system error text).
    void SaveToFile(const std::string& path);
    // Replaces Body by the base64 decoding of Lines.
    void DecodeBase64();
    // The same from the caller's lines, which spares copying a large attachment into Lines.
    void DecodeBase64(std::span<const std::string> lines);
    void DecodeBase64(TLineSpan lines);
    // Replaces Body by the uudecoding of Lines, whose first line is the begin line.
    // Throws EUUDecodeError ("Oops...") on a bad character; Body then stays as it was.
    void DecodeUU();
    // The same from the caller's lines.
    void DecodeUU(std::span<const std::string> lines);
    void DecodeUU(TLineSpan lines);

private:
    std::unique_ptr<TMemoryStream> FBody;
};

// The attached files of one message, in the order they were added; owns its items.
class TAttachedFiles {
public:
    // Number of items.
    int Count() const { return int(FItems.size()); }
    // The item at a 0-based position; throws std::out_of_range outside 0..Count()-1.
    TAttachedFile& Items(int index);
    const TAttachedFile& Items(int index) const;
    // Adds an item named after `name` (file-name part after the last backslash or colon)
    // with the media type of its extension, and returns it.
    TAttachedFile& AddFile(const std::string& name);
    // Frees every item.
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TAttachedFile>> FItems;
    // Media types already looked up, by extension.
    std::map<std::string, std::string, std::less<>> FTypes;
};

// Media type registered for the extension of `name`, or "application/octet-stream".
std::string ContentTypeFromExt(std::string_view name);

} // namespace mail
