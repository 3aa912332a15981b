// Read-ahead for walks forwards through an index: once a walk has gone on for
// a while, the records of the next entries in key order are read in slot
// order with large transfers and handed out as the walk reaches them. The
// window grows with each refill (WINDOW_FIRST, then 64 times as many) up to
// WINDOW_RECORDS records or WINDOW_BYTES. The records of the next window are
// read while the current one is handed out, a transfer at a time, into the
// places of records already handed out (not under a fault plan, where each
// window is read when the walk comes to it).
// The leaves such a walk (and a walk of keys alone) is about to go through
// are read into the cache in page order, in few transfers.
// It holds only records as the data file held them: any write to the data
// file, its close, or a walk that leaves the window's order drops it and
// the window being read after it.
#pragma once

#include <cstdint>

#include "isam/tables.h"

namespace isam {

// No window, no walk.
void window_init(EngineState& e);
// A search or a backward step on the block: its walk starts again.
void window_walk_broken(EngineState& e, int16_t block);
// A walk of keys alone (next_key) on `block` stepped forwards: once it has
// gone on for a while, the leaves of the next entries are brought into the
// cache in page order. Nothing is pushed on the status stack and the cursor
// is as it was.
void window_key_step(EngineState& e, int16_t block);
// The walk on `block` of `file` has come to the entry naming `slot`: true
// with the record in buf when the window holds it whole (reading ahead first
// when the walk has gone on long enough); false when the caller must read it.
// Nothing is pushed on the status stack and the cursor is as it was.
bool window_deliver(EngineState& e, int16_t file, int16_t block, uint16_t slot, uint8_t* buf);

}  // namespace isam
