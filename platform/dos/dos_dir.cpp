/*
 * Looks up a DOS directory text through its host path; null or unmappable text counts as no
 * directory.
 */
#include "platform/dos/dos_dir.h"

#include "platform/dos/dos_file.h"
#include "platform/host/host_file.h"

bool dos_is_directory(const char* dir_text) {
  static char host[HOST_PATH_MAX];
  if (dir_text == nullptr) return false;
  if (dir_text[0] == '\0') dir_text = ".";
  if (!dos_host_path(dir_text, host, sizeof host)) return false;
  return host_is_dir(host);
}
