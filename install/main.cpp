// KVINS: the install utility. One argument, one action, the answer in the
// exit code. A first argument of exactly --help or --version is answered on
// standard output as on any Linux program; every other argument is judged by
// its first character, so "-", "-h" or "--foo" still select nothing.
#include "install/dispatch.h"
#include "kv_version.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_cmdline.h"
#include "platform/dos/dos_file.h"

namespace {

const char HELP_TEXT[] =
    "Usage: kvins ARGUMENT\n"
    "Kestrova's install helper: one action on KVUIFIL.DAT in the current\n"
    "directory, the answer in the exit status. Only the first character of\n"
    "ARGUMENT counts, in either case:\n"
    "\n"
    "  1, 2, 3   set disktype to SINGLE_FLOP, FLOPPY, HARD_DISK\n"
    "  4         ask for the monitor (M, C, E, V) and set screencolor\n"
    "  5         ask for the drive to install on, B to F: exit status 2 to 6\n"
    "  9, 0      set installed to TRUE, FALSE\n"
    "  W         create an empty WRITE.TST: exit status 0, or 1 if it cannot\n"
    "  P         ask about a printer, test it, set use_prtr_redy_test\n"
    "\n"
    "Any other character does nothing; no argument shows the usage page.\n"
    "KV_PRINTER names the printer (default /dev/lp0).\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "See kvins(1).\n";

}  // namespace

int main(int argc, char** argv) {
  dos_guard_std_streams();
  if (const int info = kv_info_option(argc, argv, "kvins", HELP_TEXT); info >= 0) return info;
  // The console is taken by the first action that shows something: the others
  // leave the terminal exactly as it was, not a byte written to it.
  int code = kvins_run(dos_first_arg_char(argc, argv));
  con_restore();
  return code;
}
