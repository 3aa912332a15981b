// The fault hook of the file layer: armed faults, the counters, and the test
// hooks read from the environment (see dos_fault.h).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/testing/fault_hooks.h"
#include "platform/host/host_file.h"

namespace {

struct ArmedFault {
  DosFaultOp op;
  uint32_t k;
  DosFault fault;
};
constexpr int MAX_ARMED = 16;
ArmedFault g_armed[MAX_ARMED];
int g_n_armed = 0;
// Counted on the main thread and on the second threads of the old account
// file's walk and of the verifier (reads): atomic, though a plan in effect
// keeps both on the main thread.
std::atomic<uint32_t> g_counts[5];  // by DosFaultOp
std::atomic<uint64_t> g_bytes_read;
volatile uint32_t g_console_writes;  // also counted inside signal handlers

constexpr int MAX_HANDLES = 64;      // as many as the file layer hands out
constexpr size_t TRACE_PATH = 512;   // longer paths are cut in the trace
char g_handle_paths[MAX_HANDLES][TRACE_PATH];
uint8_t g_handle_touched[MAX_HANDLES];  // the kinds of change traced since the handle was opened

char g_report_path[HOST_PATH_MAX];
char g_trace_path[HOST_PATH_MAX];

int op_index(DosFaultOp op) { return static_cast<int>(op); }

void copy_cut(char* to, size_t cap, const char* from) {
  size_t n = std::strlen(from);
  if (n >= cap) n = cap - 1;
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// Compares the text [p, end) with a word.
bool is_word(const char* p, const char* end, const char* word) {
  const size_t n = std::strlen(word);
  return static_cast<size_t>(end - p) == n && std::memcmp(p, word, n) == 0;
}

// Arms one "OP:K:FAULT" entry from [p, end); ignores one that does not parse.
void arm_entry(const char* p, const char* end) {
  const char* c1 = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(end - p)));
  if (c1 == nullptr) return;
  const char* c2 = static_cast<const char*>(std::memchr(c1 + 1, ':', static_cast<size_t>(end - c1 - 1)));
  if (c2 == nullptr) return;
  DosFaultOp op;
  if (is_word(p, c1, "read")) op = DosFaultOp::read;
  else if (is_word(p, c1, "write")) op = DosFaultOp::write;
  else if (is_word(p, c1, "rename")) op = DosFaultOp::rename;
  else if (is_word(p, c1, "sync")) op = DosFaultOp::sync;
  else if (is_word(p, c1, "exit")) op = DosFaultOp::exit;
  else return;
  uint32_t k = 0;
  for (const char* d = c1 + 1; d < c2; ++d) {
    if (*d < '0' || *d > '9' || k > 400000000u) return;
    k = k * 10 + static_cast<uint32_t>(*d - '0');
  }
  if (k == 0) return;
  DosFault fault;
  if (is_word(c2 + 1, end, "short")) fault = DosFault::short_transfer;
  else if (is_word(c2 + 1, end, "disk_full")) fault = DosFault::disk_full;
  else if (is_word(c2 + 1, end, "io_error")) fault = DosFault::io_error;
  else if (is_word(c2 + 1, end, "kill")) fault = DosFault::kill;
  else if (is_word(c2 + 1, end, "crash")) fault = DosFault::crash;
  else if (is_word(c2 + 1, end, "delay")) fault = DosFault::delay;
  else return;
  dos_fault_arm(op, k, fault);
}

void write_report() {
  char line[128];
  const int n = std::snprintf(line, sizeof line, "reads %u writes %u renames %u syncs %u console %u\n",
                              g_counts[0].load(), g_counts[1].load(), g_counts[2].load(), g_counts[3].load(),
                              g_console_writes);
  bool writable = false;
  const HostFile f = host_open(g_report_path, HostOpen::create, &writable);
  if (f == HOST_NO_FILE) return;
  if (n > 0) host_write(f, line, static_cast<size_t>(n), 0);  // nothing more to do at exit
  host_close(f);
}

bool take_path(const char* name, char* to) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0' || std::strlen(v) >= HOST_PATH_MAX) return false;
  std::memcpy(to, v, std::strlen(v) + 1);
  return true;
}

void at_exit() { fault_next(DosFaultOp::exit); }

// Runs once, when the program starts.
bool read_fault_environment() {
  if (const char* wanted = std::getenv("KV_FAULT")) {
    const char* p = wanted;
    while (*p != '\0') {
      const char* end = p;
      while (*end != '\0' && *end != ',') ++end;
      arm_entry(p, end);
      p = *end == ',' ? end + 1 : end;
    }
  }
  if (take_path("KV_FAULT_REPORT", g_report_path)) std::atexit(write_report);
  if (g_n_armed > 0) std::atexit(at_exit);
  take_path("KV_FAULT_TRACE", g_trace_path);
  return true;
}
const bool g_fault_environment_read = read_fault_environment();

}  // namespace

DosFault fault_next(DosFaultOp op) {
  const uint32_t k = g_counts[op_index(op)].fetch_add(1, std::memory_order_relaxed) + 1;
  for (int i = 0; i < g_n_armed; ++i) {
    if (g_armed[i].op != op || g_armed[i].k != k) continue;
    if (g_armed[i].fault == DosFault::crash) crash_now();
    if (g_armed[i].fault == DosFault::kill || g_armed[i].fault == DosFault::crash) host_kill_self();
    if (g_armed[i].fault == DosFault::delay) {
      host_pause_ms(DOS_FAULT_DELAY_MS);
      return DosFault::none;
    }
    return g_armed[i].fault;
  }
  return DosFault::none;
}

void fault_trace(const char* what, const char* a, const char* b) {
  if (g_trace_path[0] == '\0') return;
  char line[2 * TRACE_PATH + 32];
  const int n = b == nullptr ? std::snprintf(line, sizeof line, "%s %s\n", what, a)
                             : std::snprintf(line, sizeof line, "%s %s %s\n", what, a, b);
  if (n <= 0) return;
  bool writable = false;
  const HostFile f = host_open(g_trace_path, HostOpen::append, &writable);
  if (f == HOST_NO_FILE) return;
  // A trace line lost shows as a test failure.
  host_write(f, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1, -1);
  host_close(f);
}

void fault_opened(int16_t handle, int, const char* host_path) {
  if (handle < 0 || handle >= MAX_HANDLES) return;
  copy_cut(g_handle_paths[handle], TRACE_PATH, host_path);
  g_handle_touched[handle] = 0;
}

void fault_touched(int16_t handle, const char* what) {
  if (g_trace_path[0] == '\0' || handle < 0 || handle >= MAX_HANDLES) return;
  static const char* const kinds[] = {"write", "reserve", "release", "startflush"};
  for (int k = 0; k < 4; ++k) {
    if (std::strcmp(kinds[k], what) != 0) continue;
    const uint8_t bit = static_cast<uint8_t>(1u << k);
    if ((g_handle_touched[handle] & bit) != 0) return;
    g_handle_touched[handle] = static_cast<uint8_t>(g_handle_touched[handle] | bit);
  }
  fault_trace(what, g_handle_paths[handle], nullptr);
}

void fault_closed(int16_t handle) {
  if (handle >= 0 && handle < MAX_HANDLES) g_handle_paths[handle][0] = '\0';
}

const char* fault_handle_path(int16_t handle) {
  return handle >= 0 && handle < MAX_HANDLES ? g_handle_paths[handle] : "";
}

void dos_fault_reset() {
  g_n_armed = 0;
  for (std::atomic<uint32_t>& c : g_counts) c = 0;
  g_bytes_read = 0;
}

void dos_fault_arm(DosFaultOp op, uint32_t k, DosFault fault) {
  if (g_n_armed < MAX_ARMED) g_armed[g_n_armed++] = ArmedFault{op, k, fault};
}

uint32_t dos_fault_count(DosFaultOp op) { return g_counts[op_index(op)].load(std::memory_order_relaxed); }

void fault_read_moved(uint32_t n) { g_bytes_read.fetch_add(n, std::memory_order_relaxed); }

void fault_console_write() { g_console_writes = g_console_writes + 1; }

// A run that only reports its counts is counted too: the runs armed from
// its figures must meet the same calls in the same order.
bool fault_counting() { return g_n_armed > 0 || g_report_path[0] != '\0'; }

uint64_t dos_fault_bytes_read() { return g_bytes_read.load(std::memory_order_relaxed); }
