// The program's own memory, where the host lets it give pages back: a large
// table of static storage that a run has done with need not stay resident
// while the run goes on to other tables. One implementation per host:
// host_memory_linux.cpp, host_memory_posix.cpp (any other POSIX host, which
// keeps the pages), host_memory_win.cpp (keeps them too).
#pragma once

#include <cstddef>

// The program reads the n bytes at p no more before it writes them again:
// the host may take back the whole pages among them. Their bytes are then
// either as they were or zero. Returns nothing; costs one call to the host.
void host_forget_pages(void* p, size_t n);
