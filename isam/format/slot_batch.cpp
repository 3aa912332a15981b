#include "isam/slot_batch.h"

#include <algorithm>
#include <cstring>

#include "isam/page_reader.h"

namespace isam::format {

namespace {

// Bytes between two wanted slots that one transfer still reads through: about
// what the copy of them costs against a host call of its own.
constexpr int64_t GAP = 16 * 1024;

uint8_t staging[TRANSFER];

}  // namespace

void read_slots(int16_t handle, int64_t file_size, int32_t record_len, const uint16_t* slots, int32_t n,
                uint8_t* out, bool* ok, uint32_t* order) {
  if (n <= 0) return;
  const int64_t rl = record_len;
  for (int32_t i = 0; i < n; ++i) {
    ok[i] = false;
    order[i] = static_cast<uint32_t>(slots[i]) << 16 | static_cast<uint32_t>(i);
  }
  if (record_len <= 0 || record_len > MAX_RECORD) return;
  // The place asked is kept in the low 16 bits of each order entry: places
  // beyond them stay not read.
  n = std::min<int32_t>(n, 65536);
  // Slot first, then the place asked: a slot asked twice is read once.
  std::sort(order, order + n);
  auto off_of = [rl](uint32_t o) { return static_cast<int64_t>(o >> 16) * rl; };
  int32_t i = 0;
  while (i < n) {
    const int64_t begin = off_of(order[i]);
    if (begin + rl > file_size) break;  // this slot and every later one lie past the end
    int64_t end = begin + rl;
    int32_t j = i + 1;
    for (; j < n; ++j) {
      const int64_t at = off_of(order[j]);
      if (at + rl > file_size || at + rl - begin > TRANSFER || at - end > GAP) break;
      end = at + rl;
    }
    const uint32_t got = read_span(handle, staging, static_cast<uint32_t>(begin), static_cast<uint32_t>(end - begin));
    for (int32_t m = i; m < j; ++m) {
      const int64_t at = off_of(order[m]) - begin;
      const uint32_t at_place = order[m] & 0xFFFF;
      if (at + rl > got) continue;
      memcpy(out + static_cast<int64_t>(at_place) * rl, staging + at, static_cast<size_t>(rl));
      ok[at_place] = true;
    }
    i = j;
  }
}

}  // namespace isam::format
