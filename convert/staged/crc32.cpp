#include "convert/staged/crc32.h"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>

#include <atomic>
#define KV_CRC32_CLMUL 1
#endif

namespace {

// TABLE[0] is the byte-at-a-time table; TABLE[k][b] carries byte b through k
// more zero bytes, so that eight bytes are folded in with eight lookups and
// no dependency from one byte to the next (slicing by eight).
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables TABLE = make_tables();

// The register (already inverted) carried over n bytes by the tables.
uint32_t by_tables(uint32_t crc, const uint8_t* p, size_t n) {
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t lo = crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    crc = TABLE[7][lo & 0xFF] ^ TABLE[6][(lo >> 8) & 0xFF] ^ TABLE[5][(lo >> 16) & 0xFF] ^ TABLE[4][lo >> 24] ^
          TABLE[3][p[4]] ^ TABLE[2][p[5]] ^ TABLE[1][p[6]] ^ TABLE[0][p[7]];
  }
  for (; n > 0; --n, ++p) crc = TABLE[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

#ifdef KV_CRC32_CLMUL
// Carry-less multiplication folds 64 bytes a step in four lanes of 128 bits,
// then the lanes into one, then the 128 bits down to the 32 of the register
// (Barrett reduction); the constants are powers of x modulo the reflected
// polynomial. The work files of a full conversion are 12 MB, which the
// tables take about four times as long over. n is at least 64 and a multiple
// of 16.
#define KV_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))
KV_CLMUL_TARGET inline __m128i load(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// x carried over 128 bits by k, and the next 128 bits added.
KV_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

KV_CLMUL_TARGET uint32_t by_clmul(uint32_t crc, const uint8_t* p, size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly_mu = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; n -= 64, p += 64) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
  }
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  for (; n >= 16; n -= 16, p += 16) x1 = fold(x1, k3k4, load(p));
  // 128 bits to 64, then to 32 with the zeros a CRC appends.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(k3k4, x1, 0x01));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly_mu, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly_mu, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

// Whether the processor multiplies without carries: 0 not asked yet, 1 yes,
// 2 no. Asked with one CPUID leaf at the first CRC long enough for it, not at
// start: __builtin_cpu_supports would link in libgcc's probe of every feature,
// which runs before main in every program, and CPUID traps to the hypervisor
// on a virtual machine. Two threads asking at once get the same answer.
std::atomic<uint8_t> clmul_state{0};

bool clmul_present() {
  uint8_t state = clmul_state.load(std::memory_order_relaxed);
  if (state == 0) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool asked = __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0;
    state = asked && (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSE4_1) != 0 ? 1 : 2;
    clmul_state.store(state, std::memory_order_relaxed);
  }
  return state == 1;
}
#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  crc = ~crc;
#ifdef KV_CRC32_CLMUL
  if (n >= 64 && clmul_present()) {
    const size_t bulk = n & ~static_cast<size_t>(15);
    crc = by_clmul(crc, p, bulk);
    p += bulk;
    n -= bulk;
  }
#endif
  return ~by_tables(crc, p, n);
}
