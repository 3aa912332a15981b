// Directories on a POSIX host.
#include "platform/dos_dir.h"

#include <sys/stat.h>

#include <climits>

#include "platform/dos_file.h"

bool dos_is_directory(const char* dir_text) {
  static char host[PATH_MAX];
  if (dir_text == nullptr) return false;
  if (dir_text[0] == '\0') dir_text = ".";
  if (!dos_host_path(dir_text, host, sizeof host)) return false;
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts as one; a failed lookup gives
  // false.
  return stat(host, &st) == 0 && S_ISDIR(st.st_mode);
}
