// isamtool: looks after indexed files (info, check, dump) and drives the engine
// from scripts (run).
#include "tools/isamtool.h"
#include "tools/isamtool_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kv_version.h"
#include "platform/dos/dos_file.h"

namespace {

// The usage on `to`; returns `status`.
int usage(FILE* to = stderr, int status = 2) {
  fputs("usage: isamtool info DIR NAME\n"
        "       isamtool check DIR NAME\n"
        "       isamtool dump DIR NAME [KEYNO]\n"
        "       isamtool run < COMMANDS\n"
        "       isamtool salvage DIR NAME NEWDIR\n"
        "       isamtool --help | --version\n"
        "DIR is a directory, with or without its separator: a host path (\"/tmp/x\"),\n"
        "a drive letter or DOS path mapped through KV_DRIVE_A..KV_DRIVE_Z (\"A:\",\n"
        "\"A:\\DATA\"), or - for the current one; NAME the base name of the indexed\n"
        "file (NAME.IXP, NAME.IX1, NAME.IX2, NAME.DAT).\n"
        "info, check and dump name each problem they meet (file, node or slot,\n"
        "field) and then exit 1; 0 means the files are sound.\n"
        "dump prints one line per entry of index KEYNO (0 = primary, the default)\n"
        "in key order: the record number, a blank, and the record in hex (the key\n"
        "for a file without data file).\n"
        "salvage reads the damaged files only and writes what they still hold as\n"
        "new files into NEWDIR.\n"
        "See isamtool(1).\n",
        to);
  return status;
}

// The directory text of a DIR argument, in one of two buffers (salvage takes
// two directories); one that does not fit ends the run.
const char* dir_arg(const char* s) {
  static char texts[2][ISAMTOOL_DIR_CAP];
  static int next = 0;
  char* text = texts[next];
  next = 1 - next;
  if (!isamtool_dir_text(s, text, ISAMTOOL_DIR_CAP)) {
    fputs("isamtool: the directory is too long\n", stderr);
    exit(2);
  }
  return text;
}

// A key number: 0, 1 or 2 written as decimal digits.
bool parse_keyno(const char* s, int* out) {
  // An empty string fails on s[0], so s[1] is read only behind a digit; "10" fails on its second
  // character. On refusal *out is left as it was.
  if (s[0] < '0' || s[0] > '2' || s[1] != '\0') return false;
  *out = s[0] - '0';
  return true;
}

// The command's status, or 1 when its output did not reach standard output
// whole (a full disk, a closed pipe): a report that was not written is no
// success.
// The reason is the last failure's the host told (errno), which a command
// whose writes failed before leaves as they left it.
int output_written(int status) {
  if (fflush(stdout) == 0 && ferror(stdout) == 0) return status;
  fprintf(stderr, "isamtool: standard output cannot be written%s%s\n", errno != 0 ? ": " : "",
          errno != 0 ? strerror(errno) : "");
  return status == 0 ? 1 : status;
}

int command(int argc, char** argv) {
  if (argc < 2) return usage();
  const char* cmd = argv[1];
  if (strcmp(cmd, "--help") == 0 && argc == 2) return usage(stdout, 0);
  if (strcmp(cmd, "--version") == 0 && argc == 2) {
    printf("isamtool (kestrova-tools) %s\n%s", KV_VERSION, KV_LICENCE_TEXT);
    return 0;
  }
  if (strcmp(cmd, "info") == 0 && argc == 4) return isamtool_info(dir_arg(argv[2]), argv[3], stdout);
  if (strcmp(cmd, "check") == 0 && argc == 4) return isamtool_check(dir_arg(argv[2]), argv[3], stdout);
  if (strcmp(cmd, "dump") == 0 && (argc == 4 || argc == 5)) {
    int keyno = 0;
    if (argc == 5 && !parse_keyno(argv[4], &keyno)) return usage();
    return isamtool_dump(dir_arg(argv[2]), argv[3], keyno, stdout, stderr);
  }
  if (strcmp(cmd, "salvage") == 0 && argc == 5)
    return isamtool_salvage(dir_arg(argv[2]), argv[3], dir_arg(argv[4]), stdout);
  if (strcmp(cmd, "run") == 0 && argc == 2) {
    return isamtool_run(stdin, stdout);
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  dos_guard_std_streams();
  return output_written(command(argc, argv));
}
