/*
 * Runs a child on a pseudo-terminal and keeps a picture of its screen. Bytes read from the master
 * side go into output_ and into a libvterm emulator, which the row, cursor and cell queries look
 * at; typed keys and the emulator's replies go back through on_vterm_output. There is no reader
 * thread, so the picture stands still until a call takes output in, and the waits loop over pump
 * and a condition. The child's end shows in two ways, eof_ when the terminal closes and exited_
 * when waitpid has collected the status. start must succeed before the screen is used.
 */
#include "tests/harness/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

// The leading byte tells the length and each later byte carries six bits: U+2500 takes the
// three-byte branch and becomes E2 94 80.
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

VTermKey vterm_key(Key k) {
  switch (k) {
    case Key::enter: return VTERM_KEY_ENTER;
    case Key::esc: return VTERM_KEY_ESCAPE;
    case Key::tab: return VTERM_KEY_TAB;
    case Key::backspace: return VTERM_KEY_BACKSPACE;
    case Key::up: return VTERM_KEY_UP;
    case Key::down: return VTERM_KEY_DOWN;
    case Key::left: return VTERM_KEY_LEFT;
    case Key::right: return VTERM_KEY_RIGHT;
    case Key::home: return VTERM_KEY_HOME;
    case Key::end: return VTERM_KEY_END;
    case Key::page_up: return VTERM_KEY_PAGEUP;
    case Key::page_down: return VTERM_KEY_PAGEDOWN;
    case Key::insert: return VTERM_KEY_INS;
    case Key::del: return VTERM_KEY_DEL;
    // Relies on f1 to f10 standing in sequence in Key: f3 is two past f1, so it gives function key
    // 3. A new key without a case of its own would land here too.
    default: return static_cast<VTermKey>(VTERM_KEY_FUNCTION(static_cast<int>(k) - static_cast<int>(Key::f1) + 1));
  }
}

}  // namespace

Terminal::~Terminal() {
  // A child already reaped is not signalled, since its pid may belong to another process by now.
  // The blocking reap after SIGKILL leaves no zombie behind.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) ::close(master_);
  if (vt_ != nullptr) vterm_free(vt_);
}

int Terminal::on_output_bell(void* user) {
  ++static_cast<Terminal*>(user)->bells_;
  return 1;
}

int Terminal::on_pushline(int, const void*, void* user) {
  ++static_cast<Terminal*>(user)->scrolled_off_;
  return 1;
}

// Serves both libvterm and send. A short write goes on with the rest, and a full terminal is
// polled for room in steps of 100 ms; on other errors the remaining bytes are dropped.
void Terminal::on_vterm_output(const char* s, size_t len, void* user) {
  auto* t = static_cast<Terminal*>(user);
  while (len > 0 && t->master_ >= 0) {
    const ssize_t w = ::write(t->master_, s, len);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{t->master_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return;
    }
    s += w;
    len -= static_cast<size_t>(w);
  }
}

bool Terminal::start(const std::string& program, const RunOptions& options) {
  // pid_ stays set after the child has ended, so one Terminal runs one program.
  if (pid_ > 0) return false;
  rows_ = options.rows;
  cols_ = options.cols;
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &Terminal::on_vterm_output, this);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps the pointer to this table, so it must outlive the call. All Terminals can share
  // it because the instance arrives as the user argument.
  static VTermScreenCallbacks callbacks{};
  callbacks.bell = &Terminal::on_output_bell;
  callbacks.sb_pushline = reinterpret_cast<int (*)(int, const VTermScreenCell*, void*)>(&Terminal::on_pushline);
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);

  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  // The settings a fresh pseudo-terminal has, kept to compare with at the end.
  termios initial{};
  {
    // A throwaway pair is opened just to read the default settings. forkpty then gets the same
    // settings, so the baseline is known before the child can change anything.
    int m = -1, s = -1;
    if (::openpty(&m, &s, nullptr, nullptr, &ws) != 0) return false;
    ::tcgetattr(s, &initial);
    ::close(s);
    ::close(m);
  }
  // Kept as raw bytes, so the header needs no termios type; settings_as_started copies them back.
  const auto* raw = reinterpret_cast<const unsigned char*>(&initial);
  initial_settings_.assign(raw, raw + sizeof initial);
  const pid_t pid = ::forkpty(&master_, nullptr, &initial, &ws);
  if (pid < 0) return false;
  if (pid == 0) {
    Launch launch = options;
    // TERM goes first because the variables are set in order: a TERM in options.env comes later
    // and wins.
    launch.env.insert(launch.env.begin(), {"TERM", options.term});
    exec_in_child(program, launch);
  }
  // In the parent the master becomes non-blocking, so a full terminal leads on_vterm_output into
  // its poll instead of holding it inside write.
  pid_ = pid;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

void Terminal::send_signal(int sig) {
  if (pid_ > 0 && !exited_) ::kill(pid_, sig);
}

void Terminal::resize(int rows, int cols) {
  pump();  // what came before the change lands on the screen of the old size
  // These must change together with the emulator's size, because row_raw, rows and dump take their
  // loop bounds from them.
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ::ioctl(master_, TIOCSWINSZ, &ws);
}

void Terminal::spoil_screen(std::string_view bytes) {
  // Earlier output is taken in first, or it would land on top of the spoilt bytes later. The bytes
  // themselves do not enter output_.
  pump();
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

bool Terminal::wait_stopped(milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    pump();
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    // WUNTRACED reports a stop without ending the child. The same call may collect its exit
    // instead, and a status can be collected once, so it is recorded here as reap would do.
    const pid_t r = ::waitpid(pid_, &status, WUNTRACED | WNOHANG);
    if (r == pid_) {
      if (WIFSTOPPED(status)) return true;
      exited_ = true;
      if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) term_signal_ = WTERMSIG(status);
      return false;
    }
    if (remaining_ms(end) == 0) return false;
    read_some(10);
  }
}

void Terminal::send(std::string_view bytes) { on_vterm_output(bytes.data(), bytes.size(), this); }

void Terminal::send(Key key) {
  pump();  // the key's encoding depends on the modes the program set so far
  vterm_keyboard_key(vt_, vterm_key(key), VTERM_MOD_NONE);
}

// True means bytes arrived. False covers a quiet terminal, an interrupted read and the end, which
// eof_ tells apart.
bool Terminal::read_some(int wait_ms) {
  if (master_ < 0 || eof_) return false;
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return false;
  char buf[4096];
  const ssize_t n = ::read(master_, buf, sizeof buf);
  if (n > 0) {
    output_.append(buf, static_cast<size_t>(n));
    vterm_input_write(vt_, buf, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  eof_ = true;  // EIO: every holder of the terminal's other side has closed it
  return false;
}

void Terminal::pump() {
  while (read_some(0)) {
  }
}

void Terminal::reap(bool block) {
  if (pid_ <= 0 || exited_) return;
  int status = 0;
  // Without blocking, waitpid gives 0 while the child runs, and nothing is recorded. A signal
  // leaves exit_status_ at -1, an exit leaves term_signal_ at 0.
  const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r != pid_) return;
  exited_ = true;
  if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) term_signal_ = WTERMSIG(status);
}

std::string Terminal::row_raw(int r) const {
  std::string out;
  for (int c = 0; c < cols_; ++c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
    if (cell.width == 0) continue;  // the right half of a wide character
    // A cell nothing was written to holds 0; a space in its place keeps the text after it in its
    // column.
    if (cell.chars[0] == 0) out += ' ';
    else append_utf8(out, cell.chars[0]);
  }
  return out;
}

std::string Terminal::row(int r) const {
  std::string s = row_raw(r);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<std::string> Terminal::rows() const {
  std::vector<std::string> out;
  for (int r = 0; r < rows_; ++r) out.push_back(row(r));
  return out;
}

Cursor Terminal::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row, pos.col};
}

bool Terminal::plain_cell(int r, int c) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
  // The colour test looks at libvterm's default mark, not at the shade, so a colour set explicitly
  // does not count as default even if it looks the same.
  return VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) &&
         !cell.attrs.bold && !cell.attrs.underline && !cell.attrs.italic && !cell.attrs.blink &&
         !cell.attrs.reverse && !cell.attrs.strike;
}

bool Terminal::settings_as_started() const {
  termios now{};
  if (master_ < 0 || ::tcgetattr(master_, &now) != 0) return false;
  termios then{};
  std::memcpy(&then, initial_settings_.data(), sizeof then);
  // Compared field by field, which leaves out line speeds and any padding in the structure.
  return now.c_iflag == then.c_iflag && now.c_oflag == then.c_oflag &&
         now.c_cflag == then.c_cflag && now.c_lflag == then.c_lflag &&
         std::memcmp(now.c_cc, then.c_cc, sizeof now.c_cc) == 0;
}

bool Terminal::line_mode() const {
  termios now{};
  if (master_ < 0 || ::tcgetattr(master_, &now) != 0) return false;
  return (now.c_lflag & ICANON) != 0 && (now.c_lflag & ECHO) != 0;
}

bool Terminal::signal_keys_on() const {
  termios now{};
  if (master_ < 0 || ::tcgetattr(master_, &now) != 0) return false;
  // IGNBRK must be off as well, since it takes precedence over BRKINT.
  return (now.c_lflag & ISIG) != 0 && (now.c_iflag & BRKINT) != 0 && (now.c_iflag & IGNBRK) == 0;
}

std::string Terminal::dump() const {
  std::string out;
  for (int r = 0; r < rows_; ++r) {
    char num[16];
    std::snprintf(num, sizeof num, "%2d|", r);
    out += num;
    out += row(r);
    out += '\n';
  }
  const Cursor c = cursor();
  out += "cursor " + std::to_string(c.row) + "," + std::to_string(c.col) + ", bells " +
         std::to_string(bells_) + (exited_ ? ", exited " + std::to_string(exit_status_) : "") + "\n";
  return out;
}

bool Terminal::wait_until(const std::function<bool()>& done, milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    pump();
    // Tested after a pump and before the clock, so even a timeout of 0 gives the condition one
    // look at fresh output.
    if (done()) return true;
    const int left = remaining_ms(end);
    if (left == 0) return false;
    if (eof_) {
      // Nothing more can arrive once the program has let go of the terminal.
      reap(false);
      if (exited_) return done();
      ::usleep(1000);
      continue;
    }
    // Sliced to 50 ms at most, so a condition that does not depend on output is still looked at
    // regularly: with 120 ms left and a quiet terminal, the waits are about 50, 50 and 20.
    read_some(left < 50 ? left : 50);
  }
}

// The text must lie within one row. Untrimmed rows are searched, so trailing blanks in it can
// match, which they cannot in wait_for_row.
bool Terminal::wait_for_text(std::string_view text, milliseconds timeout) {
  return wait_until([&] {
    for (int r = 0; r < rows_; ++r)
      if (row_raw(r).find(text) != std::string::npos) return true;
    return false;
  }, timeout);
}

bool Terminal::wait_for_row(int r, std::string_view text, milliseconds timeout) {
  return wait_until([&] { return row(r) == text; }, timeout);
}

bool Terminal::wait_for_bells(int n, milliseconds timeout) {
  return wait_until([&] { return bells_ >= n; }, timeout);
}

bool Terminal::wait_exit(milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    // Output has to be taken in while waiting: a child blocked on a full terminal would not reach
    // its exit.
    pump();
    reap(false);
    if (exited_) {
      // Take in whatever is still buffered on the terminal.
      while (read_some(10)) {
      }
      return true;
    }
    const int left = remaining_ms(end);
    if (left == 0) return false;
    // After the end of output read_some returns at once, so a short sleep keeps this loop from
    // spinning until the child is reaped.
    if (eof_) ::usleep(1000);
    else read_some(left < 50 ? left : 50);
  }
}

ProcessResult run_piped(const std::string& program, std::string_view input, const RunOptions& options,
                        milliseconds timeout) {
  ProcessOptions o;
  // Copies the launch part alone; rows and cols have no meaning on pipes.
  static_cast<Launch&>(o) = options;
  o.env.insert(o.env.begin(), {"TERM", options.term});
  o.input = input;
  o.timeout = timeout;
  return run_process(program, o);
}

}  // namespace harness
