// The order of byte strings for the tests' sorts and maps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace harness {

// Whether `a` comes before `b` byte by byte, a prefix first; a pair of byte
// string and number orders by the bytes, then the number. Sorts and maps of
// byte vectors take this in place of vector's own operator<, whose three-way
// memcmp GCC 12 at -O3 mistakes for a read beyond the end once it is inlined
// (-Wstringop-overread on a length it cannot prove non-negative).
struct BytesLess {
  bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
  template <class N>
  bool operator()(const std::pair<std::vector<uint8_t>, N>& a, const std::pair<std::vector<uint8_t>, N>& b) const {
    if ((*this)(a.first, b.first)) return true;
    if ((*this)(b.first, a.first)) return false;
    return a.second < b.second;
  }
};

}  // namespace harness
