// The console on a Linux terminal or on pipes. One input buffer serves both
// direct key input and line input, so that keys and lines are taken from
// standard input strictly in the order they arrive.
#include "platform/dos/console.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/dos/console_wrap.h"
#include "platform/dos/key_decode.h"
#include "platform/host/coarse_clock.h"
#include "platform/host/terminfo.h"
#include "platform/testing/fault_hooks.h"

namespace {

constexpr int IN = 0;
constexpr int OUT = 1;
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLS = 80;
constexpr int ESC_WAIT_MS = 50;  // how long a lone Esc waits for the rest of a sequence
constexpr int BATCH_MS = 50;     // longest a batched text is held back while more follows

enum Mode { MODE_UNTOUCHED, MODE_KEYS, MODE_LINES };

bool started = false;
bool in_tty = false;
bool out_tty = false;
termios saved{};
bool have_saved = false;
termios mode_settings[3]{};  // what keys and lines mode put on the terminal
volatile sig_atomic_t mode = MODE_UNTOUCHED;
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
bool attrs_set = false;  // the attributes were reset to the screen's (at a clear)
int win_cols = SCREEN_COLS;
int col = 0;  // output column, to wrap after column 79 in wider windows

// What a signal handler writes to put the terminal back; rebuilt whenever the
// screen state changes, outside any handler.
char restore_text[256];
volatile sig_atomic_t restore_len = 0;

// Batched output (con_write_soon). The length grows only after the bytes are
// in place, and `batch_sent` says how much of it is out, so that a signal
// handler that ends the program can write the rest.
char batch[4096];
volatile sig_atomic_t batch_len = 0;
volatile sig_atomic_t batch_sent = 0;
int64_t last_out_ms = 0;

// The line being read (con_read_line), so that a redraw can show it again.
const char* line_buf = nullptr;
const size_t* line_kept = nullptr;

// What was half typed at a prompt when Ctrl-Z stopped the program: taken out
// of the terminal's line before the terminal is given back (the shell would
// read it), put back in front of the input when the program goes on.
char stop_stash[256];
volatile sig_atomic_t stop_stash_len = 0;

// Set by SIGWINCH and SIGCONT; the byte in the wake pipe ends a wait for input.
volatile sig_atomic_t redraw_due = 0;
int wake_pipe[2] = {-1, -1};
void (*redraw_hook)() = nullptr;

// Read at every write, a mark per record among them: the coarse clock, whose
// few milliseconds of lag are nothing against BATCH_MS.
int64_t now_ms() { return host_coarse_ms(); }

// Async-signal-safe.
void write_all(const char* p, size_t n) {
  while (n > 0) {
    fault_console_write();
    const ssize_t w = ::write(OUT, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void flush_batch() {
  while (batch_sent < batch_len) {
    fault_console_write();
    const ssize_t w = ::write(OUT, batch + batch_sent, static_cast<size_t>(batch_len - batch_sent));
    if (w < 0) {
      if (errno == EINTR) continue;
      break;  // the reader has gone: the rest is dropped, as direct writes drop it
    }
    batch_sent = static_cast<sig_atomic_t>(batch_sent + w);
  }
  // The length first: a handler in between sees nothing left to write.
  batch_len = 0;
  batch_sent = 0;
  last_out_ms = now_ms();
}

// Every write outside a signal handler: what was batched goes out first.
void out(const char* p, size_t n) {
  if (batch_len > 0) flush_batch();
  write_all(p, n);
  last_out_ms = now_ms();
}

void put_cap(const char* s) { out(s, std::strlen(s)); }

void hold(const char* p, size_t n) {
  while (n > 0) {
    if (batch_len == static_cast<sig_atomic_t>(sizeof batch)) flush_batch();
    size_t k = sizeof batch - static_cast<size_t>(batch_len);
    if (k > n) k = n;
    std::memcpy(batch + batch_len, p, k);
    batch_len = static_cast<sig_atomic_t>(batch_len + static_cast<sig_atomic_t>(k));
    p += k;
    n -= k;
  }
}

// Standard output that is not a terminal gets every text held as the marks
// are held on a terminal: a page leaves in one write, not a write for each
// line and each line break. Nobody sees a pipe's or a file's bytes any
// sooner than the next wait for input, the next pause that was announced
// (con_flush) or the end, where they all go out.
bool held(bool soon) { return soon || !out_tty; }

void put(const char* p, size_t n, bool soon) {
  if (held(soon)) hold(p, n);
  else out(p, n);
}

// At every call that may hold: what has waited BATCH_MS goes out.
void flush_if_due() {
  if (batch_len > 0 && now_ms() - last_out_ms >= BATCH_MS) flush_batch();
}

// Writes text, keeping track of the column; in a window wider than the screen
// it wraps after column 79 as the screen does.
void emit(const char* text, size_t n, bool soon) {
  console_wrap(text, n, out_tty && win_cols > SCREEN_COLS, &col,
               [](const char* p, size_t k, void* held) { put(p, k, *static_cast<bool*>(held)); }, &soon);
}

void get_cap(const char* name, const char* fallback, char* out_text, size_t cap) {
  if (ti_get(name, out_text, cap) > 0) return;
  const size_t n = std::strlen(fallback);
  if (n < cap) std::memcpy(out_text, fallback, n + 1);
  else out_text[0] = '\0';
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
  if (attrs_set) append(text, sizeof text, &len, cap_sgr0);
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
void give_back_terminal() {
  if (out_tty && restore_len > 0) write_all(restore_text, static_cast<size_t>(restore_len));
  if (in_tty && have_saved && mode != MODE_UNTOUCHED) ::tcsetattr(IN, TCSADRAIN, &saved);
}

// Async-signal-safe. Whatever was batched is shown before the program ends.
void restore_terminal() {
  if (batch_sent < batch_len) write_all(batch + batch_sent, static_cast<size_t>(batch_len - batch_sent));
  give_back_terminal();
  mode = MODE_UNTOUCHED;
}

void (*volatile signal_hook)() = nullptr;
bool handlers_set = false;
bool job_handlers_set = false;

void wake() {
  if (wake_pipe[1] < 0) return;
  const char c = 0;
  while (::write(wake_pipe[1], &c, 1) < 0 && errno == EINTR) {
  }
}

void on_signal(int sig) {
  // The lines mode keeps a half-typed line at a signal key (NOFLSH, for
  // Ctrl-Z): one that ends the program drops it, or the shell would read it.
  if (in_tty && mode == MODE_LINES) ::tcflush(IN, TCIFLUSH);
  restore_terminal();
  if (void (*hook)() = signal_hook) hook();
  ::raise(sig);  // the handler was reset: the default action follows on return
}

}  // namespace

void con_hold_signals(bool hold) {
  // What is held back goes out first: a step that must not be cut short
  // starts with the screen whole, and a kill during it leaves it so.
  if (hold && batch_len > 0) flush_batch();
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGHUP);
  // A blocked signal stays pending and is handled as it is unblocked.
  ::sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &s, nullptr);
}

namespace {

// SIGWINCH, SIGCONT: the screen is to be drawn again; the waits notice.
void on_redraw(int) {
  const int e = errno;
  redraw_due = 1;
  wake();
  errno = e;
}

void set_job_handler(int sig, void (*handler)(int));

// Async-signal-safe. The terminal's line discipline hands out a line only at
// Enter, but a switch out of canonical mode makes what it holds of the line
// readable at once: the half-typed answer, already edited. Reads up to cap
// bytes of it into out and leaves the terminal in the lines mode again.
size_t take_half_line(char* out_text, size_t cap) {
  if (!in_tty || !have_saved || mode != MODE_LINES) return 0;
  termios t = mode_settings[MODE_LINES];
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(IN, TCSANOW, &t) != 0) return 0;
  size_t n = 0;
  while (n < cap) {
    const ssize_t r = ::read(IN, out_text + n, cap - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += static_cast<size_t>(r);
  }
  ::tcsetattr(IN, TCSANOW, &mode_settings[MODE_LINES]);
  return n;
}

// SIGTSTP (Ctrl-Z): the terminal as it was while the program is stopped, and
// taken again when it goes on.
void on_stop(int sig) {
  const int e = errno;
  if (stop_stash_len == 0)
    stop_stash_len = static_cast<sig_atomic_t>(take_half_line(stop_stash, sizeof stop_stash));
  give_back_terminal();
  ::signal(sig, SIG_DFL);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  ::sigprocmask(SIG_UNBLOCK, &s, nullptr);
  ::raise(sig);  // stops here; an orphaned process group does not stop at all
  ::sigprocmask(SIG_BLOCK, &s, nullptr);
  set_job_handler(sig, on_stop);
  if (out_tty && keypad_sent) write_all(cap_smkx, std::strlen(cap_smkx));
  const int m = mode;
  if (in_tty && have_saved && m != MODE_UNTOUCHED) ::tcsetattr(IN, TCSADRAIN, &mode_settings[m]);
  redraw_due = 1;
  wake();
  errno = e;
}

void set_job_handler(int sig, void (*handler)(int)) {
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}

void set_handlers() {
  if (handlers_set) return;
  handlers_set = true;
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  // SIGPIPE too: a reader of standard output that goes away (`kvins 4 | head`)
  // ends the program while the keyboard is raw, and the terminal must come back.
  static const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
  for (int sig : signals) {
    struct sigaction old{};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

// Stop, continue and resize: only with a terminal.
void set_job_handlers() {
  if (job_handlers_set) return;
  job_handlers_set = true;
  if (::pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) wake_pipe[0] = wake_pipe[1] = -1;
  struct sigaction old{};
  if (::sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
    set_job_handler(SIGTSTP, on_stop);
  set_job_handler(SIGCONT, on_redraw);
  if (out_tty) set_job_handler(SIGWINCH, on_redraw);
}

void drain_wake() {
  if (wake_pipe[0] < 0) return;
  char junk[64];
  while (::read(wake_pipe[0], junk, sizeof junk) > 0) {
  }
}

// Outside any handler: draws the screen again when a signal asked for it.
bool notice_redraw() {
  if (!redraw_due) return false;
  drain_wake();
  redraw_due = 0;  // after the drain: a later signal leaves its byte for the next wait
  // A half-typed answer outlives the screen it was typed on: it is taken out
  // of the terminal's line into the input buffer (the bytes a stop took out
  // first), the page is drawn, and the answer so far is shown after the
  // prompt, where typing goes on. Enter then gives the whole of it.
  const bool in_line = mode == MODE_LINES && in_tty && line_buf != nullptr;
  if (in_line) {
    if (in_pos > 0) {
      std::memmove(inbuf, inbuf + in_pos, in_len - in_pos);
      in_len -= in_pos;
      in_pos = 0;
    }
    const size_t stashed = static_cast<size_t>(stop_stash_len);
    const size_t k = stashed < sizeof inbuf - in_len ? stashed : sizeof inbuf - in_len;
    std::memcpy(inbuf + in_len, stop_stash, k);
    in_len += k;
    stop_stash_len = 0;
    in_len += take_half_line(reinterpret_cast<char*>(inbuf) + in_len, sizeof inbuf - in_len);
  }
  if (redraw_hook != nullptr) redraw_hook();
  if (in_line) {
    emit(line_buf, *line_kept, false);
    for (size_t i = in_pos; i < in_len && inbuf[i] != '\n' && inbuf[i] != '\r'; ++i)
      emit(reinterpret_cast<const char*>(inbuf + i), 1, false);
  }
  return true;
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

void build_modes() {
  // Direct input: every byte as it comes, no echo. The signal keys stay:
  // Ctrl-C (and a break, what terminals send for Ctrl-Break) ends the program
  // and Ctrl-Z stops it, on every page as at a prompt.
  termios& k = mode_settings[MODE_KEYS];
  k = saved;
  k.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  k.c_lflag |= ISIG;
  k.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | PARMRK | IGNBRK);
  k.c_iflag |= BRKINT;
  k.c_cc[VMIN] = 1;
  k.c_cc[VTIME] = 0;
  termios& l = mode_settings[MODE_LINES];
  l = saved;
  // NOFLSH: Ctrl-Z leaves the half-typed line in place, to be taken out
  // before the stop (and Ctrl-C ends the program whatever the line holds).
  l.c_lflag |= ICANON | ECHO | ECHOE | ISIG | NOFLSH;
  l.c_iflag |= ICRNL | BRKINT;
  l.c_iflag &= ~static_cast<tcflag_t>(IGNBRK);
  mode_settings[MODE_UNTOUCHED] = saved;
}

void set_mode(Mode want) {
  if (!in_tty || !have_saved || mode == want) return;
  ::tcsetattr(IN, TCSADRAIN, &mode_settings[want]);
  mode = want;
}

size_t avail() { return in_len - in_pos; }

// Reads more input into the buffer. timeout_ms < 0 waits as long as it takes.
// Returns false when nothing came: the input has ended, or the wait ran out.
// A redraw asked for by a signal is made while waiting.
bool fill(int timeout_ms) {
  if (in_ended) return false;
  if (in_pos > 0) {
    std::memmove(inbuf, inbuf + in_pos, avail());
    in_len -= in_pos;
    in_pos = 0;
  }
  if (in_len == sizeof inbuf) return false;
  for (;;) {
    if (batch_len > 0) flush_batch();  // everything shown before the wait
    pollfd p[2] = {{IN, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    const int r = ::poll(p, wake_pipe[0] >= 0 ? 2 : 1, timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      in_ended = true;
      return false;
    }
    if (r == 0) return false;
    if (p[0].revents == 0) {
      // A byte whose redraw was made already (the signal came during the
      // last one) is only drained.
      if (!notice_redraw()) drain_wake();
      continue;
    }
    // On a terminal in key mode, take one byte at a time so that nothing typed
    // ahead is swallowed before the next line read switches modes.
    size_t want = sizeof inbuf - in_len;
    if (in_tty && mode == MODE_KEYS) want = 1;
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
  if (have_saved) build_modes();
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

  // Held output goes out on every way to the end: at exit, and through the
  // signal handlers also when neither side is a terminal.
  set_handlers();
  if (in_tty || out_tty) set_job_handlers();
  std::atexit(con_restore);
  last_out_ms = now_ms();  // the first text is held too, not sent on its own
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
  set_mode(MODE_KEYS);
}

void con_restore() {
  if (!started) return;
  if (batch_len > 0) flush_batch();
  restore_terminal();
  restore_len = 0;
  keypad_sent = false;
  region_set = false;
  attrs_set = false;
}

void con_set_signal_hook(void (*hook)()) {
  signal_hook = hook;
  if (hook != nullptr) set_handlers();
}

void con_set_redraw_hook(void (*redraw)()) { redraw_hook = redraw; }

bool con_check_redraw() { return redraw_due != 0 && notice_redraw(); }

void con_write(const char* text, size_t n) {
  start();
  emit(text, n, false);
  flush_if_due();
}

void con_write_soon(const char* text, size_t n) {
  start();
  emit(text, n, true);
  flush_if_due();
}

void con_flush() {
  start();
  if (batch_len > 0) flush_batch();
}

void con_puts(const char* text) { con_write(text, std::strlen(text)); }

void con_bell() {
  start();
  put("\a", 1, false);
  flush_if_due();
}

int con_get_key() {
  start();
  set_mode(MODE_KEYS);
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
  set_mode(MODE_LINES);
  size_t kept = 0;
  bool any = false;
  line_buf = buf;
  line_kept = &kept;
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
  line_buf = nullptr;
  line_kept = nullptr;
  if (cap > 0) buf[kept] = '\0';
  // Back to key mode at once, not at the next key read: a key pressed while
  // the next page is written must neither echo nor arrive as a translated
  // line feed (Enter typed ahead is 13, not 10).
  set_mode(MODE_KEYS);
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
  attrs_set = true;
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
