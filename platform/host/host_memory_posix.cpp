// Other POSIX hosts keep the pages: POSIX's own posix_madvise only advises,
// and a host may keep the bytes or not, so nothing is asked.
#include "platform/host/host_memory.h"

void host_forget_pages(void*, size_t) {}
