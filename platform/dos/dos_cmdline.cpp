#include "platform/dos/dos_cmdline.h"

int16_t dos_first_arg_char(int argc, const char* const* argv) {
  // On DOS the whole tail is one text; an argument that the host hands over
  // with leading blanks, or an empty one, is no argument of its own there.
  for (int i = 1; i < argc; ++i) {
    for (const char* p = argv[i]; p != nullptr && *p != '\0'; ++p) {
      if (*p != ' ' && *p != '\t') return static_cast<int16_t>(static_cast<unsigned char>(*p));
    }
  }
  return -1;
}
