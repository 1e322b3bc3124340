#pragma once
// Base64 decoding 32 characters at a time where the processor has the instructions for it
// (AVX2); the plain decoder in VopMIME.cpp does the rest.
#include <cstddef>

namespace mail {

// Decodes the leading groups of four base64 alphabet characters of [p, p + chars), 32
// characters to 24 bytes at `out` at a time, up to the first group that holds any other
// character (a line break, a pad), to the last whole block of 32, or to where fewer than 32
// bytes of `outRoom` are left: each block stores 32 bytes, of which the last 8 are scratch.
// Returns the characters decoded, a multiple of 4; 0 where the processor lacks the
// instructions.
std::size_t DecodeBase64Blocks(const unsigned char* p, std::size_t chars, char* out,
                               std::size_t outRoom);

} // namespace mail
