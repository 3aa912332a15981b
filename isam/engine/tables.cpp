/*
 * Puts the engine's tables in their starting state and keeps the status stack. The stack's codes
 * lie at 1..status_depth, while entry 0 holds the 0 that status_top reads when the stack is empty.
 * engine_init comes before any other use, since the stack and the block search rely on the values
 * it sets.
 */
#include <cstddef>
#include <cstring>

#include "isam/file_io.h"
#include "isam/isam.h"
#include "isam/read_ahead.h"

namespace isam {

void init_node_buffers(EngineState& e) {
  for (int i = 0; i < BLOCK_COUNT; ++i) e.index_block[i].node_buf = e.node_buffers[i];
}

void init_file_slots(EngineState& e) {
  for (int i = 0; i < FILE_COUNT; ++i) e.file_slot[i].is_open = 0;
}

// Gives the lowest free block without claiming it: until the caller sets in_use, a second call
// returns the same number.
int16_t find_free_block(const EngineState& e) {
  for (int16_t i = 0; i < BLOCK_COUNT; ++i)
    if (e.index_block[i].in_use == 0) return i;
  return -1;
}

void engine_init(Engine& pub) {
  EngineState& e = state(pub);
  // A fresh engine is what zeroed static storage gives, plus the tables that
  // start with other values.
  std::memset(static_cast<void*>(&e), 0, offsetof(EngineState, window));
  // These steps must follow the wipe, which would zero whatever they had set ahead of `window`.
  window_init(e);
  io_cache_init(e);
  init_node_buffers(e);
  init_file_slots(e);
  for (int i = 0; i < BLOCK_COUNT; ++i) {
    e.index_block[i].level = -1;
    e.index_block[i].handle = -1;
  }
  for (int i = 0; i < FILE_COUNT; ++i) {
    e.slot_limit[i] = DEFAULT_SLOT_LIMIT;
    e.file_slot[i].dat_handle = -1;
  }
  e.auto_reopen = 1;
  e.create_new = 0;
  e.remembered_depth = DEFAULT_REMEMBERED_DEPTH;
  status_clear(e);
}

void status_clear(EngineState& e) {
  e.status_stack[0] = 0;
  e.status_depth = 0;
}

void status_push(EngineState& e, int16_t code) {
  if (e.status_depth >= STATUS_CAP) return;  // the first seven codes tell the story
  // The depth moves first, so on an empty stack -105 lands in entry 1 and a following -104 in
  // entry 2, the new top.
  e.status_depth = int16_t(e.status_depth + 1);
  e.status_stack[e.status_depth] = code;
}

int16_t status_top(const Engine& pub) { return state(pub).status_stack[state(pub).status_depth]; }

int16_t status_pop(EngineState& e) {
  if (e.status_depth == 0) return 0;
  int16_t c = e.status_stack[e.status_depth];
  e.status_depth = int16_t(e.status_depth - 1);
  return c;
}

int16_t status_depth(const Engine& pub) { return state(pub).status_depth; }

int16_t status_entry(const Engine& pub, int16_t i) {
  const EngineState& e = state(pub);
  if (i < 1 || i > e.status_depth) return 0;
  return e.status_stack[i];
}

}  // namespace isam
