// KV2ZV: moves a user's data from Kestrova to Zelvanter Version 3.
// "--check" reports what a conversion would do instead; any other argument
// is ignored.
#include "convert/check_run.h"
#include "convert/driver.h"
#include "platform/dos/dos_file.h"

int main(int argc, char** argv) {
  dos_guard_std_streams();
  dos_ignore_size_signal();
  return check_asked(argc, argv) ? run_check() : run_conversion();
}
