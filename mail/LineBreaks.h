#pragma once
// Where the line breaks and NUL bytes of a text are, 64 bytes at a time: bit i of a mask
// stands for byte i. Finding every break of a large message this way costs a fraction of a
// byte-by-byte search or of one search call per line.
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mail {

struct TBreakMasks {
    std::uint64_t LF = 0, CR = 0, NUL = 0;
};

// The masks of the `count` bytes at `p`, at most 64.
inline TBreakMasks BreakMasks(const char* p, std::size_t count) {
    TBreakMasks m;
#if defined(__SSE2__)
    if (count == 64) {
        const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), nul = _mm_setzero_si128();
        for (unsigned i = 0; i < 4; ++i) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            const auto mask = [&bytes](__m128i of) {
                return std::uint64_t(std::uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, of))));
            };
            m.LF |= mask(lf) << (16 * i);
            m.CR |= mask(cr) << (16 * i);
            m.NUL |= mask(nul) << (16 * i);
        }
        return m;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t bit = std::uint64_t(1) << i;
        m.LF |= p[i] == '\n' ? bit : 0;
        m.CR |= p[i] == '\r' ? bit : 0;
        m.NUL |= p[i] == '\0' ? bit : 0;
    }
    return m;
}

} // namespace mail
