// Linux gives back anonymous pages at once (MADV_DONTNEED): they no longer
// count in the resident set, and the next touch finds them zero.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/host/host_memory.h"

void host_forget_pages(void* p, size_t n) {
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const uintptr_t page = static_cast<uintptr_t>(page_size);
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t start = (at + page - 1) & ~(page - 1);
  const uintptr_t end = (at + n) & ~(page - 1);
  if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}
