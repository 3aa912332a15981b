// KV2ZV: moves a user's data from Kestrova to Zelvanter Version 3.
// Takes no arguments and ignores any given.
#include "convert/driver.h"
#include "platform/dos_file.h"

int main() {
  dos_guard_std_streams();
  dos_ignore_size_signal();
  return run_conversion();
}
