/*
 * Maps one character to one action and its exit code: 5 passes on the drive number, W tells
 * whether the create worked, and the rest give 0.
 */
#include "install/dispatch.h"

#include "install/console_ops.h"
#include "install/pages.h"
#include "install/questions.h"
#include "install/uifile.h"
#include "platform/dos_file.h"
#include "records/uirec.h"

int make_write_tst() {
  int16_t h = dos_create("WRITE.TST");
  if (h < 0) return 1;
  // The create alone decides the code; the result of the close is not looked at.
  dos_close(h);
  return 0;
}

int kvins_run(int16_t first_char) {
  if (first_char < 0) {
    print_page(usage_page);
    return 0;
  }
  switch (fold_upper(first_char)) {
    case '1': set_disktype(1); return 0;
    case '2': set_disktype(2); return 0;
    case '3': set_disktype(3); return 0;
    case '4': return ask_monitor();
    case '5': return ask_drive();
    case '9': set_installed(uirec::TRUE); return 0;
    case '0': set_installed(uirec::FALSE); return 0;
    case 'W': return make_write_tst();
    case 'P': return ask_printer();
    default: return 0;  // selects nothing: no output, no file touched
  }
}
