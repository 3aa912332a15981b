// A small program on the console for the console's terminal tests. Each
// argument is one step:
//   keys:N  read N keys, print "K<code> " for each (-1 at the end of input)
//   line    read a line, print "L[<text>] ", or "L-1 " at the end of input
//   clear   clear the screen      bell   ring the bell
//   say:T   write T
//   crlf    write CR LF
//   flush   write out what is held back
//   raise:S end by signal S, with nothing flushed first
// It prints "READY " first (the terminal is then in key mode), and "END" at
// the end, and exits 0.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/console.h"

int main(int argc, char** argv) {
  con_init();
  char out[600];
  con_puts("READY ");
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "keys:", 5) == 0) {
      const int n = std::atoi(a + 5);
      for (int k = 0; k < n; ++k) {
        std::snprintf(out, sizeof out, "K%d ", con_get_key());
        con_puts(out);
      }
    } else if (std::strcmp(a, "line") == 0) {
      char line[512];
      const int n = con_read_line(line, sizeof line);
      if (n < 0) std::snprintf(out, sizeof out, "L-1 ");
      else std::snprintf(out, sizeof out, "L[%s] ", line);
      con_puts(out);
    } else if (std::strcmp(a, "clear") == 0) {
      con_clear_screen();
    } else if (std::strcmp(a, "bell") == 0) {
      con_bell();
    } else if (std::strncmp(a, "say:", 4) == 0) {
      con_puts(a + 4);
    } else if (std::strcmp(a, "crlf") == 0) {
      con_puts("\r\n");
    } else if (std::strcmp(a, "flush") == 0) {
      con_flush();
    } else if (std::strncmp(a, "raise:", 6) == 0) {
      std::raise(std::atoi(a + 6));
    }
  }
  con_puts("END");
  con_restore();
  return 0;
}
