#include "mail/Base64Wide.h"

#include <bit>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define DRELVAN_BASE64_AVX2 1
#endif

namespace mail {

#ifdef DRELVAN_BASE64_AVX2

namespace {

// Per 32 characters: the nibble tables tell alphabet from anything else, a third table gives
// the offset that turns each character into its 6-bit value, and two multiply-adds and two
// shuffles pack four values into three bytes.
__attribute__((target("avx2"))) std::size_t
DecodeBlocksAvx2(const unsigned char* p, std::size_t chars, char* out, std::size_t outRoom) {
    // Bit sets by low and by high nibble: a character is outside the alphabet when they meet.
    // clang-format off
    const __m256i lowNibbleSets = _mm256_setr_epi8(
        0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,
        0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i highNibbleSets = _mm256_setr_epi8(
        0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
        0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // Offsets by high nibble; "/" shares its nibble with "+" and takes the slot before it.
    const __m256i offsets = _mm256_setr_epi8(
        0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    // clang-format on
    const __m256i slash = _mm256_set1_epi8(0x2F);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i pairWeights = _mm256_set1_epi32(0x01400140); // 64·a + b, 64·c + d
    const __m256i quadWeights = _mm256_set1_epi32(0x00011000); // 4096·ab + cd
    // clang-format off
    const __m256i byteOrder = _mm256_setr_epi8(
        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    // clang-format on
    const __m256i laneOrder = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);

    std::size_t done = 0, written = 0;
    while (chars - done >= 32 && outRoom - written >= 32) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + done));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
        const __m256i low = _mm256_and_si256(text, slash);
        const __m256i outside = _mm256_and_si256(_mm256_shuffle_epi8(lowNibbleSets, low),
                                                 _mm256_shuffle_epi8(highNibbleSets, high));
        // The whole groups before the first foreign character still count: mostly the end
        // of a line before its break.
        std::size_t groups = 8;
        if (!_mm256_testz_si256(outside, outside)) {
            const auto foreign =
                ~std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(outside, zero)));
            groups = std::size_t(std::countr_zero(foreign)) / 4;
            if (groups == 0) break;
        }
        const __m256i isSlash = _mm256_cmpeq_epi8(text, slash);
        const __m256i values =
            _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(isSlash, high)));
        const __m256i quads =
            _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairWeights), quadWeights);
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, byteOrder), laneOrder);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + written), bytes);
        done += 4 * groups;
        written += 3 * groups;
        if (groups < 8) break;
    }
    return done;
}

} // namespace

std::size_t DecodeBase64Blocks(const unsigned char* p, std::size_t chars, char* out,
                               std::size_t outRoom) {
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    return hasAvx2 ? DecodeBlocksAvx2(p, chars, out, outRoom) : 0;
}

#else

std::size_t DecodeBase64Blocks(const unsigned char*, std::size_t, char*, std::size_t) {
    return 0;
}

#endif

} // namespace mail
