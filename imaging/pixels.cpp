#include "pixels.h"

#include <atomic>
#include <cstring>

#if defined(__GNUC__) && defined(__i386__)
#include <cpuid.h>
#include <emmintrin.h>
#endif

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

// One CPUID, at the first use: __builtin_cpu_supports would bring the
// compiler runtime's start-up probe of every feature into every run, and
// under a hypervisor each CPUID is a trip to it. 0 until asked, then 1 + the
// answer: the workers of a batch that ask at once all store the same value.
std::atomic<int> gSse2{0};

bool hasSse2() {
  int known = gSse2.load(std::memory_order_relaxed);
  if (known == 0) {
    known = processorHasSse2() ? 2 : 1;
    gSse2.store(known, std::memory_order_relaxed);
  }
  return known == 2;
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
  if (hasSse2()) {
    copyInvertedSse2(to, from, count);
    return;
  }
#endif
  copyInvertedWords(to, from, count);
}
