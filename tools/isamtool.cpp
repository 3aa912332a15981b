// isamtool: looks after indexed files (info, check, dump) and drives the engine
// from scripts (run).
#include "tools/isamtool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kv_version.h"

namespace {

// The usage on `to`; returns `status`.
int usage(FILE* to = stderr, int status = 2) {
  // Called bare, it writes to standard error and hands back 2, so main can return it directly for
  // any misuse; --help passes stdout and 0 instead.
  fputs("usage: isamtool info DIR NAME\n"
        "       isamtool check DIR NAME\n"
        "       isamtool dump DIR NAME [KEYNO]\n"
        "       isamtool run < COMMANDS\n"
        "       isamtool salvage DIR NAME NEWDIR\n"
        "       isamtool --help | --version\n"
        "DIR is a directory text that ends with its separator (\"A:\\DATA\\\", \"/tmp/\"), or - for none;\n"
        "NAME the base name of the indexed file (NAME.IXP, NAME.IX1, NAME.IX2, NAME.DAT).\n"
        "check exits 1 when the files hold any problem, 0 when they are sound.\n"
        "dump prints one line per entry of index KEYNO (0 = primary, the default) in key order:\n"
        "the record number, a blank, and the record in hex (the key for a file without data file).\n"
        "salvage reads the damaged files only and writes what they still hold as new files into NEWDIR.\n",
        to);
  return status;
}

// A lone - becomes the empty text, meaning no directory; any other text passes through unchanged.
const char* dir_arg(const char* s) { return strcmp(s, "-") == 0 ? "" : s; }

// A key number: 0, 1 or 2 written as decimal digits.
bool parse_keyno(const char* s, int* out) {
  // An empty string fails on s[0], so s[1] is read only behind a digit; "10" fails on its second
  // character. On refusal *out is left as it was.
  if (s[0] < '0' || s[0] > '2' || s[1] != '\0') return false;
  *out = s[0] - '0';
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before argv[1] is used as a string.
  if (argc < 2) return usage();
  const char* cmd = argv[1];
  if (strcmp(cmd, "--help") == 0 && argc == 2) return usage(stdout, 0);
  if (strcmp(cmd, "--version") == 0 && argc == 2) {
    printf("isamtool %s\n", KV_VERSION);
    return 0;
  }
  // Name and exact word count are tested together, so "info DIR" without NAME matches no branch
  // and ends at the usage with exit code 2.
  if (strcmp(cmd, "info") == 0 && argc == 4) return isamtool_info(dir_arg(argv[2]), argv[3], stdout);
  if (strcmp(cmd, "check") == 0 && argc == 4) return isamtool_check(dir_arg(argv[2]), argv[3], stdout);
  if (strcmp(cmd, "dump") == 0 && (argc == 4 || argc == 5)) {
    int keyno = 0;
    if (argc == 5 && !parse_keyno(argv[4], &keyno)) return usage();
    return isamtool_dump(dir_arg(argv[2]), argv[3], keyno, stdout);
  }
  // NEWDIR goes through dir_arg too, so - salvages into the current directory.
  if (strcmp(cmd, "salvage") == 0 && argc == 5)
    return isamtool_salvage(dir_arg(argv[2]), argv[3], dir_arg(argv[4]), stdout);
  if (strcmp(cmd, "run") == 0 && argc == 2) {
    return isamtool_run(stdin, stdout);
  }
  return usage();
}
