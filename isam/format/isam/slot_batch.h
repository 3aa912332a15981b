// Many slots of a data file asked for in the order of an index walk, read in
// slot order in few large transfers: a walk in key order otherwise reads the
// data file at random, one host call per record.
#pragma once

#include <cstdint>

namespace isam::format {

// Reads slot slots[i] (record_len bytes at byte slots[i] * record_len) of the
// data file open as `handle` (file_size bytes) into out + i * record_len for
// each i < n; ok[i] says whether it came whole (false where it does not lie
// whole in the file or the read came short). `order` is the caller's scratch
// of n entries. Slots close together share one transfer. At most 65,536
// slots are read; ok[i] is false for any beyond.
void read_slots(int16_t handle, int64_t file_size, int32_t record_len, const uint16_t* slots, int32_t n,
                uint8_t* out, bool* ok, uint32_t* order);

}  // namespace isam::format
