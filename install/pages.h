// The install utility's text pages, shown with print_page.
#pragma once

#include "install/console_ops.h"

extern const char* const usage_page[];        // shown by a run without argument
extern const char* const monitor_page[];      // argument 4
extern const char* const drive_page[];        // argument 5
extern const char* const printer_page[];      // argument P
extern const char* const printer_on_page[];   // argument P, after Y
