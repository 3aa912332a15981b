/*
 * Passes the range on as given, with no rounding to pages here.
 */
#include "platform/dos/dos_memory.h"

#include "platform/host/host_memory.h"

void dos_forget_memory(void* p, size_t n) { host_forget_pages(p, n); }
