#include "platform/dos/bios_printer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/lp_port.h"

namespace {

enum class Kind { unopened, none, device, trace };

Kind g_kind = Kind::unopened;
int g_fd = -1;

// The trace is read in blocks; g_last is the status of the most recent read.
unsigned char g_block[512];
ssize_t g_block_len = 0;
ssize_t g_block_pos = 0;
off_t g_file_pos = 0;
bool g_trace_done = false;
uint8_t g_last = BIOS_PRN_TIMEOUT;

void open_printer() {
  const char* name = getenv("KV_PRINTER");
  if (name == nullptr || name[0] == '\0') name = "/dev/lp0";
  g_kind = Kind::none;
  // Non-blocking, so that neither a FIFO nor the lp driver's check of the
  // printer at open time can stop the run; no controlling terminal is taken.
  int fd;
  do {
    fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return;
  }
  if (S_ISCHR(st.st_mode)) {
    g_kind = Kind::device;
  } else if (S_ISREG(st.st_mode)) {
    g_kind = Kind::trace;
  } else {
    close(fd);
    return;
  }
  g_fd = fd;
}

uint8_t next_trace_status() {
  if (g_block_pos >= g_block_len && !g_trace_done) {
    ssize_t n;
    do {
      n = pread(g_fd, g_block, sizeof g_block, g_file_pos);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      g_trace_done = true;  // the last status repeats from now on
    } else {
      g_block_len = n;
      g_block_pos = 0;
      g_file_pos += n;
    }
  }
  if (g_block_pos < g_block_len) g_last = g_block[g_block_pos++];
  return g_last;
}

}  // namespace

uint8_t bios_printer_status() {
  if (g_kind == Kind::unopened) open_printer();
  switch (g_kind) {
    case Kind::device: {
      int status = 0;
      if (!lp_port_status(g_fd, &status)) return BIOS_PRN_TIMEOUT;
      return bios_printer_status_of_port(status);
    }
    case Kind::trace:
      return next_trace_status();
    default:
      return BIOS_PRN_TIMEOUT;
  }
}

void bios_printer_reset() {
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
  g_kind = Kind::unopened;
  g_block_len = 0;
  g_block_pos = 0;
  g_file_pos = 0;
  g_trace_done = false;
  g_last = BIOS_PRN_TIMEOUT;
}
