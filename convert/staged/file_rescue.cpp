#include "convert/staged/file_rescue.h"

#include <csignal>
#include <cstring>

#include "platform/dos/dos_file.h"
#include "platform/host/host_file.h"

namespace {

// The paths lie end to end in a pool, not each in room for the longest path
// a host allows, so that a run touches a page of them rather than one per
// path. A pair's pointers only ever name a whole path: a new path is mapped
// past every path in use, and when the pool runs short the paths in use are
// copied to the other pool first and the pointers moved one by one, so that
// a signal between two steps finds every pair whole.
struct Pair {
  volatile sig_atomic_t used;
  const char* volatile work;
  const char* volatile final_name;
};

// Holds every pair's two paths at their longest and one more pair's.
constexpr size_t POOL = 2 * (RESCUE_MAX + 1) * HOST_PATH_MAX;

Pair pairs[RESCUE_MAX];
char pools[2][POOL];
int pool_now = 0;     // the pool new paths go into
size_t pool_top = 0;  // its bytes in use, from the start
volatile sig_atomic_t phase = static_cast<sig_atomic_t>(RescuePhase::discard);

// Appends `path` to the other pool at *top. Returns where it went.
const char* copy_over(const char* path, size_t* top) {
  char* at = pools[1 - pool_now] + *top;
  const size_t n = std::strlen(path) + 1;
  std::memcpy(at, path, n);
  *top += n;
  return at;
}

// Moves the paths in use to the other pool, which then takes new paths.
void compact() {
  size_t top = 0;
  for (Pair& p : pairs) {
    if (!p.used) continue;
    p.work = copy_over(p.work, &top);
    p.final_name = copy_over(p.final_name, &top);
  }
  pool_now = 1 - pool_now;
  pool_top = top;
}

// Maps `dos_path` into the pool at *top (the room a path may take is always
// there). Returns where it went, or nullptr.
const char* map_into_pool(const char* dos_path, size_t* top) {
  char* at = pools[pool_now] + *top;
  if (!dos_host_path(dos_path, at, HOST_PATH_MAX)) return nullptr;
  *top += std::strlen(at) + 1;
  return at;
}

}  // namespace

bool rescue_set(int slot, const char* work_path, const char* final_path) {
  if (slot < 0 || slot >= RESCUE_MAX) return false;
  Pair& p = pairs[slot];
  p.used = 0;
  if (POOL - pool_top < 2 * HOST_PATH_MAX) compact();
  size_t top = pool_top;
  const char* work = map_into_pool(work_path, &top);
  if (work == nullptr) return false;
  const char* final_name = map_into_pool(final_path, &top);
  if (final_name == nullptr) return false;
  p.work = work;
  p.final_name = final_name;
  pool_top = top;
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
