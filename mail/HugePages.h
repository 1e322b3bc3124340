#pragma once
// Backing of large fresh buffers by huge pages, where the system offers them on request.
#include <cstddef>

namespace mail {

// Buffers smaller than this are left alone: they would not hold a whole huge page.
inline constexpr std::size_t kHugePageAdviceMinBytes = 4 * 1024 * 1024;

// Asks for huge pages behind the not yet touched buffer [data, data + bytes): one fault then
// maps 2 MiB instead of 4 KiB, and first-touching a decoded attachment of many megabytes gets
// far cheaper. Only the whole 2 MiB blocks inside the buffer are advised; a no-op for small
// buffers and where the advice is not supported. Contents are never changed.
void AdviseHugePages(const void* data, std::size_t bytes);

} // namespace mail
