// The three questions of the install utility. Each shows its page, waits for
// an accepted key (beeping at every other one), acknowledges it and acts.
// Each returns the run's exit code. When the input ends while a question
// waits for a key, the question ends the run at once with exit code 0 and
// leaves KVUIFIL.DAT untouched.
#pragma once

#include <cstdint>

// Argument 4: monitor type M, C, E or V; stores screencolor 0, 2, 1 or 1.
// Returns 0.
int ask_monitor();

// Argument 5: drive letter B to F. Returns 2 to 6 (the letter's place in the
// alphabet); KVUIFIL.DAT is not opened.
int ask_drive();

// Argument P: Y or N. After Y, asks for the printer to be switched on, waits
// for F1 (or ";"), runs the readiness test while KVUIFIL.DAT is open and
// stores its result in use_prtr_redy_test. Returns 0.
int ask_printer();

// The value that ends the wait for F1: F1's scan code, also the code of ";".
constexpr int16_t F1_SCAN = 59;
