// The program's own memory: a large table of static storage that a run has
// done with may be given back to the host while the run goes on to other
// tables (platform/host/host_memory.h behind it).
#pragma once

#include <cstddef>

// The program reads the n bytes at p no more before it writes them again: the
// host may take back the whole pages among them, whose bytes are then as they
// were or zero.
void dos_forget_memory(void* p, size_t n);
