#pragma once
// Base64 decoding 32 characters at a time where the processor has the instructions for it
// (AVX2); the plain decoder in VopMIME.cpp does the rest.
#include <cstddef>

namespace mail {

// Decodes the leading blocks of 32 base64 alphabet characters of [p, p + chars), each to 24
// bytes at `out`, and stops before the first block that holds any other character (a line
// break, a pad) or when fewer than 32 bytes of `outRoom` are left: each block stores 32 bytes,
// of which the last 8 are scratch. Returns the characters decoded, a multiple of 32; 0 where
// the processor lacks the instructions.
std::size_t DecodeBase64Blocks(const unsigned char* p, std::size_t chars, char* out, std::size_t outRoom);

} // namespace mail
