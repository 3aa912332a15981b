// The console on a Linux terminal or on pipes. One input buffer serves both
// direct key input and line input, so that keys and lines are taken from
// standard input strictly in the order they arrive.
#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/key_decode.h"
#include "platform/terminfo.h"

namespace {

constexpr int IN = 0;
constexpr int OUT = 1;
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLS = 80;
constexpr int ESC_WAIT_MS = 50;  // how long a lone Esc waits for the rest of a sequence

enum class Mode { untouched, keys, lines };

bool started = false;
bool in_tty = false;
bool out_tty = false;
termios saved{};
bool have_saved = false;
Mode mode = Mode::untouched;
int esc_wait_ms = ESC_WAIT_MS;

// Input: bytes read but not yet handed out.
uint8_t inbuf[1024];
size_t in_pos = 0;
size_t in_len = 0;
bool in_ended = false;
int pending_scan = -1;  // second code of an extended key

// Keys: the terminal's own sequences first, then the common ones.
constexpr size_t TI_KEYS = 22;
char key_text[TI_KEYS][KEY_SEQ_MAX + 1];
KeySeq keys[TI_KEYS + 64];
size_t n_keys = 0;

// Screen control sequences, from the terminal's entry or the common VT ones.
char cap_clear[64], cap_home[32], cap_csr[64], cap_sgr0[32], cap_sc[16], cap_rc[16];
char cap_smkx[32], cap_rmkx[32];
bool keypad_sent = false;
bool region_set = false;
int win_cols = SCREEN_COLS;
int col = 0;  // output column, to wrap after column 79 in wider windows

// What a signal handler writes to put the terminal back; rebuilt whenever the
// screen state changes, outside any handler.
char restore_text[256];
volatile sig_atomic_t restore_len = 0;

void write_all(const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(OUT, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void put_cap(const char* s) { write_all(s, std::strlen(s)); }

void get_cap(const char* name, const char* fallback, char* out, size_t cap) {
  if (ti_get(name, out, cap) > 0) return;
  const size_t n = std::strlen(fallback);
  if (n < cap) std::memcpy(out, fallback, n + 1);
  else out[0] = '\0';
}

void window_size(int* rows, int* cols) {
  winsize ws{};
  *rows = SCREEN_ROWS;
  *cols = SCREEN_COLS;
  if (::ioctl(OUT, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    *rows = ws.ws_row;
    *cols = ws.ws_col;
  }
}

void append(char* buf, size_t cap, size_t* len, const char* s) {
  const size_t n = std::strlen(s);
  if (*len + n < cap) {
    std::memcpy(buf + *len, s, n + 1);
    *len += n;
  }
}

void build_restore(int rows) {
  char text[sizeof restore_text];
  size_t len = 0;
  text[0] = '\0';
  if (keypad_sent) append(text, sizeof text, &len, cap_rmkx);
  append(text, sizeof text, &len, cap_sgr0);
  if (region_set) {
    char csr[64];
    if (ti_expand2(cap_csr, 0, rows - 1, csr, sizeof csr) > 0) {
      append(text, sizeof text, &len, cap_sc);
      append(text, sizeof text, &len, csr);
      append(text, sizeof text, &len, cap_rc);
    }
  }
  restore_len = 0;
  std::memcpy(restore_text, text, len + 1);
  restore_len = static_cast<sig_atomic_t>(len);
}

// Async-signal-safe: only write and tcsetattr.
void restore_terminal() {
  if (out_tty && restore_len > 0) write_all(restore_text, static_cast<size_t>(restore_len));
  if (in_tty && have_saved && mode != Mode::untouched) ::tcsetattr(IN, TCSADRAIN, &saved);
  mode = Mode::untouched;
}

void (*volatile signal_hook)() = nullptr;
bool handlers_set = false;

void on_signal(int sig) {
  restore_terminal();
  if (void (*hook)() = signal_hook) hook();
  ::raise(sig);  // the handler was reset: the default action follows on return
}

void set_handlers() {
  if (handlers_set) return;
  handlers_set = true;
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  static const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (int sig : signals) {
    struct sigaction old{};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

void load_keys() {
  static const struct { const char* name; uint8_t code; bool extended; } names[TI_KEYS] = {
      {"kf1", 59, true},   {"kf2", 60, true},   {"kf3", 61, true},   {"kf4", 62, true},
      {"kf5", 63, true},   {"kf6", 64, true},   {"kf7", 65, true},   {"kf8", 66, true},
      {"kf9", 67, true},   {"kf10", 68, true},  {"khome", 71, true}, {"kcuu1", 72, true},
      {"kpp", 73, true},   {"kcub1", 75, true}, {"kcuf1", 77, true}, {"kend", 79, true},
      {"kcud1", 80, true}, {"knp", 81, true},   {"kich1", 82, true}, {"kdch1", 83, true},
      {"kbs", 8, false},   {"kent", 13, false},
  };
  n_keys = 0;
  for (size_t i = 0; i < TI_KEYS; ++i) {
    if (ti_get(names[i].name, key_text[i], sizeof key_text[i]) == 0) continue;
    keys[n_keys++] = {key_text[i], names[i].code, names[i].extended};
  }
  for (size_t i = 0; i < key_fallback_count && n_keys < sizeof keys / sizeof keys[0]; ++i)
    keys[n_keys++] = key_fallback_table[i];
}

void set_mode(Mode want) {
  if (!in_tty || !have_saved || mode == want) return;
  termios t = saved;
  if (want == Mode::keys) {
    // Direct input: every byte as it comes, no echo, no signal keys.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
  } else {
    t.c_lflag |= ICANON | ECHO | ECHOE | ISIG;
    t.c_iflag |= ICRNL;
  }
  ::tcsetattr(IN, TCSADRAIN, &t);
  mode = want;
}

size_t avail() { return in_len - in_pos; }

// Reads more input into the buffer. timeout_ms < 0 waits as long as it takes.
// Returns false when nothing came: the input has ended, or the wait ran out.
bool fill(int timeout_ms) {
  if (in_ended) return false;
  if (in_pos > 0) {
    std::memmove(inbuf, inbuf + in_pos, avail());
    in_len -= in_pos;
    in_pos = 0;
  }
  if (in_len == sizeof inbuf) return false;
  for (;;) {
    pollfd p{IN, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      in_ended = true;
      return false;
    }
    if (r == 0) return false;
    // On a terminal in key mode, take one byte at a time so that nothing typed
    // ahead is swallowed before the next line read switches modes.
    size_t want = sizeof inbuf - in_len;
    if (in_tty && mode == Mode::keys) want = 1;
    const ssize_t n = ::read(IN, inbuf + in_len, want);
    if (n > 0) {
      in_len += static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    in_ended = true;  // end of file, hang-up, or an error: no more input, ever
    return false;
  }
}

void start() {
  if (!started) con_init();
}

}  // namespace

void con_init() {
  if (started) return;
  started = true;
  in_tty = ::isatty(IN) == 1;
  out_tty = ::isatty(OUT) == 1;
  if (in_tty) have_saved = ::tcgetattr(IN, &saved) == 0;
  if (const char* d = std::getenv("ESCDELAY")) {
    const long ms = std::strtol(d, nullptr, 10);
    if (ms > 0 && ms <= 2000) esc_wait_ms = static_cast<int>(ms);
  }
  if (in_tty || out_tty) ti_load(out_tty ? OUT : IN);
  load_keys();
  get_cap("clear", "\x1b[H\x1b[2J", cap_clear, sizeof cap_clear);
  get_cap("home", "\x1b[H", cap_home, sizeof cap_home);
  get_cap("csr", "\x1b[%i%p1%d;%p2%dr", cap_csr, sizeof cap_csr);
  get_cap("sgr0", "\x1b[m", cap_sgr0, sizeof cap_sgr0);
  get_cap("sc", "\x1b" "7", cap_sc, sizeof cap_sc);
  get_cap("rc", "\x1b" "8", cap_rc, sizeof cap_rc);
  get_cap("smkx", "", cap_smkx, sizeof cap_smkx);
  get_cap("rmkx", "", cap_rmkx, sizeof cap_rmkx);

  if (in_tty || out_tty) {
    set_handlers();
    std::atexit(con_restore);
  }
  if (out_tty) {
    int rows = 0;
    window_size(&rows, &win_cols);
    if (in_tty && cap_smkx[0] != '\0') {
      put_cap(cap_smkx);  // keys then send what the entry lists
      keypad_sent = true;
    }
    build_restore(rows);
  }
  // Keys typed while a page is being written are not echoed, as on the
  // screen of old; only line input echoes.
  set_mode(Mode::keys);
}

void con_restore() {
  if (!started) return;
  restore_terminal();
  restore_len = 0;
  keypad_sent = false;
  region_set = false;
}

void con_set_signal_hook(void (*hook)()) {
  signal_hook = hook;
  if (hook != nullptr) set_handlers();
}

void con_write(const char* text, size_t n) {
  start();
  if (!out_tty || win_cols <= SCREEN_COLS) {
    for (size_t i = 0; i < n; ++i) {
      const auto c = static_cast<uint8_t>(text[i]);
      if (c == '\r') col = 0;
      else if (c >= 0x20 && c != 0x7f && (c & 0xc0) != 0x80) ++col;
    }
    write_all(text, n);
    return;
  }
  // A window wider than the screen: wrap after column 79 as the screen does.
  size_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == '\r') {
      col = 0;
    } else if (c == '\b') {
      if (col > 0) --col;
    } else if (c >= 0x20 && c != 0x7f && (c & 0xc0) != 0x80) {
      if (col >= SCREEN_COLS) {
        write_all(text + from, i - from);
        from = i;
        write_all("\r\n", 2);
        col = 0;
      }
      ++col;
    }
  }
  write_all(text + from, n - from);
}

void con_puts(const char* text) { con_write(text, std::strlen(text)); }

void con_bell() {
  start();
  write_all("\a", 1);
}

int con_get_key() {
  start();
  set_mode(Mode::keys);
  static const KeySource source{
      nullptr,
      [](void*, size_t* n) -> const uint8_t* {
        *n = avail();
        return inbuf + in_pos;
      },
      [](void*, bool short_wait) { return fill(short_wait ? esc_wait_ms : -1); },
      [](void*, size_t n) { in_pos += n; },
  };
  return key_next(keys, n_keys, source, &pending_scan);
}

int con_read_line(char* buf, size_t cap) {
  start();
  pending_scan = -1;
  set_mode(Mode::lines);
  size_t kept = 0;
  bool any = false;
  for (;;) {
    if (avail() == 0 && !fill(-1)) break;
    const uint8_t c = inbuf[in_pos++];
    any = true;
    if (c == '\n') break;
    // On a terminal Enter ends the line whatever it sends; a CR typed ahead
    // while keys were being read arrives untranslated.
    if (c == '\r') {
      if (in_tty) break;
      continue;
    }
    if (kept + 1 < cap) buf[kept++] = static_cast<char>(c);
  }
  if (cap > 0) buf[kept] = '\0';
  // Back to key mode at once, not at the next key read: a key pressed while
  // the next page is written must neither echo nor arrive as a translated
  // line feed (Enter typed ahead is 13, not 10).
  set_mode(Mode::keys);
  if (!any) return -1;
  if (in_tty) col = 0;  // the terminal echoed the line and its line break
  return static_cast<int>(kept);
}

void con_clear_screen() {
  start();
  col = 0;
  if (!out_tty) return;
  int rows = 0;
  window_size(&rows, &win_cols);
  put_cap(cap_sgr0);
  // In a taller window, scrolling is kept to the 25 rows of the screen, so
  // that a full page scrolls exactly as it does there.
  char csr[64];
  if (rows > SCREEN_ROWS) {
    if (ti_expand2(cap_csr, 0, SCREEN_ROWS - 1, csr, sizeof csr) > 0) {
      put_cap(csr);
      region_set = true;
    }
  } else if (region_set) {
    if (ti_expand2(cap_csr, 0, rows - 1, csr, sizeof csr) > 0) put_cap(csr);
    region_set = false;
  }
  build_restore(rows);
  put_cap(cap_clear);
  put_cap(cap_home);
}
