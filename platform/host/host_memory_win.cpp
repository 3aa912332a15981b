// Windows keeps the pages: the working set trims itself when memory is short.
#include "platform/host/host_memory.h"

void host_forget_pages(void*, size_t) {}
