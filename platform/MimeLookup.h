#pragma once
// Media type of a file by its extension, from the system's shared MIME database.
#include <string>
#include <string_view>

namespace platform {

// `ext` may carry its leading dot or not ("pdf", ".pdf"). Empty when the extension is unknown.
std::string ContentTypeForExtension(std::string_view ext);

} // namespace platform
