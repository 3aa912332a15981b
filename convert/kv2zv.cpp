// KV2ZV: moves a user's data from Kestrova to Zelvanter Version 3.
// Takes no arguments and ignores any given, but for a first argument of
// exactly --help or --version, which a Linux user tries before anything
// else, and "--check", which reports what a conversion would do instead.

#include "convert/check_run.h"
#include "convert/driver.h"
#include "kv_version.h"
#include "platform/dos/dos_file.h"

namespace {

const char HELP_TEXT[] =
    "Usage: kv2zv\n"
    "Moves a user's personal-finance data from Kestrova to Zelvanter Version 3:\n"
    "KVUIFIL.DAT becomes ZVUIFIL.DAT and KVACTFIL becomes ZVACTFIL.\n"
    "\n"
    "kv2zv takes no arguments: it shows its pages and asks where the Kestrova\n"
    "data files are and where Zelvanter is installed (a drive such as A:, a DOS\n"
    "directory such as C:\\KESTROVA, or a host directory). Enter goes on and\n"
    "Esc ends at every page; an empty answer ends at a prompt. Keys and answers\n"
    "may come from a pipe. A drive letter X: is the host directory that\n"
    "KV_DRIVE_X names. Each run that converts replaces KV2ZV.LOG in the\n"
    "Zelvanter directory, one line per old record not converted.\n"
    "\n"
    "      --check    show the pages, then report what the conversion would do,\n"
    "                 writing nothing\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 when the conversion completed or the user ended it at a page,\n"
    "1 after an ERROR line; see kv2zv(1).\n";

}  // namespace

int main(int argc, char** argv) {
  dos_guard_std_streams();
  if (const int info = kv_info_option(argc, argv, "kv2zv", HELP_TEXT); info >= 0) return info;
  dos_ignore_size_signal();
  return check_asked(argc, argv) ? run_check() : run_conversion();
}
