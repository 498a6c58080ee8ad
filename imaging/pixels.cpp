#include "pixels.h"

#include <cstring>

#if defined(__GNUC__) && defined(__i386__)
#include <cpuid.h>
#include <emmintrin.h>
#endif

uint8_t imgBrightness(uint32_t color) {
  const uint32_t red = (color >> 16) & 0xFF;
  const uint32_t green = (color >> 8) & 0xFF;
  const uint32_t blue = color & 0xFF;
  return static_cast<uint8_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

namespace {

void copyInvertedWords(uint8_t* to, const uint8_t* from, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    uint32_t word;
    std::memcpy(&word, from + i, 4);
    word = ~word;
    std::memcpy(to + i, &word, 4);
  }
  for (; i < count; ++i) to[i] = static_cast<uint8_t>(~from[i]);
}

#if defined(__GNUC__) && defined(__i386__)
bool processorHasSse2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
}

// The build targets any i686; SSE2 is used where the processor has it.
__attribute__((target("sse2"))) void copyInvertedSse2(uint8_t* to, const uint8_t* from, size_t count) {
  const __m128i ones = _mm_set1_epi32(-1);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_xor_si128(block, ones));
  }
  copyInvertedWords(to + i, from + i, count - i);
}
#endif

}  // namespace

void imgCopyInvertedBlock(uint8_t* to, const uint8_t* from, size_t count) {
#if defined(__GNUC__) && defined(__i386__)
  // One CPUID, at the first use: __builtin_cpu_supports would bring the
  // compiler runtime's start-up probe of every feature into every run, and
  // under a hypervisor each CPUID is a trip to it.
  static const bool hasSse2 = processorHasSse2();
  if (hasSse2) {
    copyInvertedSse2(to, from, count);
    return;
  }
#endif
  copyInvertedWords(to, from, count);
}

int imgPixel(const KrnBitmap* bitmap, int32_t x, int32_t y) {
  const uint8_t* row = bitmap->rows + static_cast<size_t>(y) * bitmap->stride;
  return (row[x / 8] >> (7 - x % 8)) & 1;
}

void imgSetPixel(KrnBitmap* bitmap, int32_t x, int32_t y, int index) {
  uint8_t* row = bitmap->rows + static_cast<size_t>(y) * bitmap->stride;
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
  row[x / 8] = index != 0 ? static_cast<uint8_t>(row[x / 8] | bit) : static_cast<uint8_t>(row[x / 8] & ~bit);
}
