// What becomes of work files when a signal ends the program before it could
// clear them itself. Pairs of a work file and the final name it is to replace
// are kept as host paths, worked out beforehand, so that the signal handler
// acts with unlink and rename alone, which are safe there.
#pragma once

#include <cstdint>

constexpr int RESCUE_MAX = 8;

// What rescue_run does.
enum class RescuePhase : int8_t {
  discard,  // removes every work file: the final files stay as they were
  hold,     // touches nothing: the move into place has begun, and the next
            // run finishes or undoes it by its marker
};

// Records pair `slot` (0..RESCUE_MAX-1) from DOS paths. Returns false when the
// slot is out of range or a path cannot be mapped; the slot is then empty.
bool rescue_set(int slot, const char* work_path, const char* final_path);
// Empties the slot.
void rescue_drop(int slot);
void rescue_set_phase(RescuePhase phase);

// Acts on the pairs as the phase says, then gives back the program's lock
// (dos_unlock). Safe inside a signal handler.
void rescue_run();
