// KVINS: the install utility. One argument, one action, the answer in the
// exit code.
#include "install/dispatch.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_cmdline.h"
#include "platform/dos/dos_file.h"

int main(int argc, char** argv) {
  dos_guard_std_streams();
  // The console is taken by the first action that shows something: the others
  // leave the terminal exactly as it was, not a byte written to it.
  int code = kvins_run(dos_first_arg_char(argc, argv));
  con_restore();
  return code;
}
