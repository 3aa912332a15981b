#include "convert/staged/file_rescue.h"

#include <csignal>

#include "platform/dos/dos_file.h"
#include "platform/host/host_file.h"

namespace {

struct Pair {
  volatile sig_atomic_t used;
  char work[HOST_PATH_MAX];
  char final_name[HOST_PATH_MAX];
};

Pair pairs[RESCUE_MAX];
volatile sig_atomic_t phase = static_cast<sig_atomic_t>(RescuePhase::discard);

}  // namespace

bool rescue_set(int slot, const char* work_path, const char* final_path) {
  if (slot < 0 || slot >= RESCUE_MAX) return false;
  Pair& p = pairs[slot];
  p.used = 0;
  if (!dos_host_path(work_path, p.work, sizeof p.work)) return false;
  if (!dos_host_path(final_path, p.final_name, sizeof p.final_name)) return false;
  p.used = 1;
  return true;
}

void rescue_drop(int slot) {
  if (slot >= 0 && slot < RESCUE_MAX) pairs[slot].used = 0;
}

void rescue_set_phase(RescuePhase p) { phase = static_cast<sig_atomic_t>(p); }

void rescue_run() {
  const auto now = static_cast<RescuePhase>(phase);
  if (now == RescuePhase::hold) {
    dos_unlock();
    return;
  }
  for (Pair& p : pairs)
    if (p.used) host_remove(p.work);
  // The lock goes with the program; its file need not stay behind.
  dos_unlock();
}
