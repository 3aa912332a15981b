// A small program on the conversion's screen calls, for the redraw tests.
// Each argument is one step:
//   page:NAME  show_page of intro, wait or ready
//   marks:N    put_mark N times
//   key        wait for one key
//   winch      raise SIGWINCH, as a change of the window's size does
// It exits 0 after the last step.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "convert/pages.h"
#include "convert/screen.h"
#include "platform/dos/console.h"

int main(int argc, char** argv) {
  con_init();
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "page:", 5) == 0) {
      const char* name = a + 5;
      show_page(std::strcmp(name, "intro") == 0 ? intro_page : std::strcmp(name, "ready") == 0 ? ready_page : wait_page);
    } else if (std::strncmp(a, "marks:", 6) == 0) {
      for (int n = std::atoi(a + 6); n > 0; --n) put_mark();
    } else if (std::strcmp(a, "key") == 0) {
      con_get_key();
    } else if (std::strcmp(a, "winch") == 0) {
      std::raise(SIGWINCH);
    }
  }
  con_restore();
  return 0;
}
