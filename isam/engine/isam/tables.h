// The engine's own routines on its tables (isam/engine.h): node buffers, file
// slots, index blocks and the status stack.
#pragma once

#include <cstdint>

#include "isam/engine.h"
#include "isam/layout.h"

namespace isam {

constexpr int MIN_RECORD_LEN = format::MIN_RECORD;
constexpr int16_t MAX_NODE_NO = 32767;  // node numbers are signed 16-bit
constexpr uint16_t DEFAULT_SLOT_LIMIT = 65534;

// Which end a walk has reported last; a further step that way reports it again.
constexpr int16_t WALK_NONE = 0;
constexpr int16_t WALK_END = 1;
constexpr int16_t WALK_START = 2;

// Gives index_block i node buffer i.
void init_node_buffers(EngineState& e);
// Marks all six file_slots closed; no other field is touched.
void init_file_slots(EngineState& e);
// Lowest-numbered free index_block, or -1 when all seven are in use.
int16_t find_free_block(const EngineState& e);

// The status stack: entry 0 is always 0; codes occupy 1..status_depth.
void status_clear(EngineState& e);
// Pushes a code; an eighth code in one operation is dropped, the seven kept.
void status_push(EngineState& e, int16_t code);
// Top code (0 when empty), removed.
int16_t status_pop(EngineState& e);

}  // namespace isam
