// A fixed set of marks over the numbers 0..N-1 (node numbers, slot numbers),
// kept in 64-bit words so that runs of them can be read a word at a time.
// Marks outside the map are never set and always read as absent.
#pragma once

#include <cstdint>
#include <cstring>

namespace isam::format {

template <uint32_t N>
struct Bitmap {
  static_assert(N % 64 == 0, "a bitmap is whole words");
  uint64_t words[N / 64];  // bit n of word w marks number 64w + n
  bool test(uint32_t i) const { return i < N && (words[i >> 6] >> (i & 63) & 1) != 0; }
  void set(uint32_t i) {
    if (i < N) words[i >> 6] |= uint64_t{1} << (i & 63);
  }
  void unset(uint32_t i) {
    if (i < N) words[i >> 6] &= ~(uint64_t{1} << (i & 63));
  }
  // The marks of numbers 64w .. 64w + 63; none beyond the map.
  uint64_t word(uint32_t w) const { return w < N / 64 ? words[w] : 0; }
  // Marks every number that `other` marks as well.
  void add(const Bitmap& other) {
    for (uint32_t w = 0; w < N / 64; ++w) words[w] |= other.words[w];
  }
  void clear() { memset(words, 0, sizeof words); }
};

}  // namespace isam::format
