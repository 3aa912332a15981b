// KV2ZV: moves a user's data from Kestrova to Zelvanter Version 3.
// Takes no arguments and ignores any given.
#include "convert/driver.h"

int main() { return run_conversion(); }
