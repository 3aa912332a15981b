#include "install/dispatch.h"

#include "install/console_ops.h"
#include "install/pages.h"
#include "install/questions.h"
#include "install/uifile.h"
#include "platform/dos/dos_file.h"
#include "records/uirec.h"

int make_write_tst() {
  // The name as it stands in the directory (write.tst copied from a
  // diskette is the same file), so that the new one takes its place.
  static char path[32];
  if (!dos_host_path("WRITE.TST", path, sizeof path)) return 1;
  // Only a file of our own kind is replaced, and only one the create could
  // have emptied (a read-only one could not). A link, a directory or a
  // device under the name is left alone, and the create below then fails:
  // nothing is followed, so no other file is emptied through a link.
  if (dos_entry_kind(path) == DosEntry::file) {
    const int16_t existing = dos_open(path, DosAccess::write);
    if (existing < 0) return 1;
    dos_close(existing);
    dos_remove(path);
  }
  const int16_t h = dos_create_new(path);
  if (h < 0) return 1;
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
