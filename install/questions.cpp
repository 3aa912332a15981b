#include "install/questions.h"

#include "install/ack.h"
#include "install/console_ops.h"
#include "install/pages.h"
#include "install/prtr_redy.h"
#include "install/uifile.h"
#include "records/uirec.h"

namespace {

constexpr int16_t INPUT_ENDED = -1;

bool is_monitor_key(int16_t k) { return k == 'M' || k == 'C' || k == 'E' || k == 'V'; }
bool is_drive_key(int16_t k) { return k >= 'B' && k <= 'F'; }
bool is_printer_key(int16_t k) { return k == 'Y' || k == 'N'; }

// Reads keys folded to upper case until one is accepted, beeping at every
// other one. Returns the accepted key, or INPUT_ENDED.
int16_t read_answer(bool (*accepted)(int16_t)) {
  for (;;) {
    int16_t k = get_key();
    if (k < 0) return INPUT_ENDED;
    k = fold_upper(k);
    if (accepted(k)) return k;
    beep();
  }
}

uint8_t screencolor_of(int16_t k) {
  switch (k) {
    case 'M': return uirec::SCREEN_MONO;
    case 'C': return uirec::SCREEN_CGA;
    case 'E': return uirec::SCREEN_EGA;
    default: return uirec::SCREEN_VGA;
  }
}

}  // namespace

int ask_monitor() {
  print_page(monitor_page);
  int16_t k = read_answer(is_monitor_key);
  if (k == INPUT_ENDED) return 0;
  acknowledge(static_cast<char>(k));
  set_screencolor(screencolor_of(k));
  return 0;
}

int ask_drive() {
  print_page(drive_page);
  int16_t k = read_answer(is_drive_key);
  if (k == INPUT_ENDED) return 0;  // no drive chosen: below every drive's code
  acknowledge(static_cast<char>(k));
  return k - 'A' + 1;
}

int ask_printer() {
  print_page(printer_page);
  int16_t k = read_answer(is_printer_key);
  if (k == INPUT_ENDED) return 0;
  if (k == 'N') {
    out_text("N\n\nOkay\n");  // the fixed answer, not a chosen word
    return 0;
  }
  acknowledge('Y');
  print_page(printer_on_page);
  // F1 arrives as 0 and then 59; the 0 and every other key are dropped
  // silently, and ';' (also 59) ends the wait as well.
  for (;;) {
    int16_t w = get_key();
    if (w == INPUT_ENDED) return 0;
    if (w == F1_SCAN) break;
  }
  acknowledge('.');
  if (open_uifile()) {
    if (read_uirec()) {
      store_use_prtr_redy_test(prtr_redy());
      write_uirec();
    }
    close_uifile();
  }
  return 0;
}
