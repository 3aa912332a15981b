// The leaves that interleaved runs of ascending keys go on to. Records read
// in one order and added under keys that a conversion changed arrive as many
// runs taking turns, each ascending in a key range of its own: each run's
// next key goes into the leaf its last one went to, but the single finger of
// isam/engine.h follows one run only. These remember the leaves insertions
// went to lately by the key range of their subtrees, and an insertion whose
// key lies strictly inside one goes into that leaf without a search from the
// root. Where that rarely happens (keys in no order) a block stops looking
// for a while. They hold as the group fingers do (isam/group_finger.h).
#pragma once

#include <cstdint>

#include "isam/insert.h"
#include "isam/tables.h"

namespace isam {

// Inserts the key (record number ANY_RECNO) through the run finger whose
// range holds it, as an insertion after a search from the root would: true
// with *placed set (when given); false with nothing done.
bool run_insert(EngineState& e, int16_t block, const uint8_t* key, Placed* placed);
// Remembers leaf `leaf_no`, which the last search from the root ended in and
// which took its key in place before its place `next_at`, with the bounds of
// that search's path.
void run_keep(EngineState& e, int16_t block, int16_t leaf_no, int16_t next_at);

}  // namespace isam
