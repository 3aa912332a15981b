// The console on Windows, through the console API, or on pipes and files.
//
// Keys come from the console's input events while key mode is on (no line
// input, no echo), lines from reads in line mode (echo
// and the console's own editing). Bytes read but not yet handed out wait in
// one buffer, so that keys and lines are taken strictly in the order they
// arrive; bytes from a pipe are decoded as a terminal's would be.
//
// Ctrl-C, Ctrl-Break and closing the window reach a control handler, which
// runs on a thread of its own: it stops the main thread where it is, gives
// the console back, runs the hook (the rescue of the work files) and ends the
// process, as a signal does on POSIX.
#include "platform/dos/console.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/dos/console_wrap.h"
#include "platform/dos/key_decode.h"
#include "platform/testing/fault_hooks.h"

namespace {

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLS = 80;
constexpr int ESC_WAIT_MS = 50;  // how long a lone Esc from a pipe waits for the rest of a sequence
constexpr WORD LIGHT_GREY = 7;
constexpr DWORD CTRL_C_EXIT_CODE = 0xC000013A;  // how Windows reports a program ended by Ctrl-C

enum class Mode { untouched, keys, lines };

bool started = false;
HANDLE in_h = nullptr;
HANDLE out_h = nullptr;
bool in_con = false;
bool out_con = false;
bool in_pipe = false;
DWORD saved_in_mode = 0;
DWORD saved_out_mode = 0;
volatile Mode mode = Mode::untouched;
int esc_wait_ms = ESC_WAIT_MS;

// The screen buffer as it was, given back at the end; `paged` once it is 80x25.
CONSOLE_SCREEN_BUFFER_INFO saved_screen{};
bool have_screen = false;
volatile bool paged = false;
int win_cols = SCREEN_COLS;
int col = 0;  // output column, to wrap after column 79 in a wider buffer

// Input: bytes read but not yet handed out.
uint8_t inbuf[1024];
size_t in_pos = 0;
size_t in_len = 0;
bool in_ended = false;
int pending_scan = -1;  // second code of an extended key

HANDLE main_thread = nullptr;
void (*volatile signal_hook)() = nullptr;
volatile LONG ending = 0;
bool handler_set = false;

void write_all(const char* p, size_t n) {
  while (n > 0) {
    DWORD put = 0;
    const DWORD want = n > 65536 ? 65536 : static_cast<DWORD>(n);
    fault_console_write();
    if (!WriteFile(out_h, p, want, &put, nullptr) || put == 0) return;
    p += put;
    n -= put;
  }
}

void restore_console() {
  if (in_con && mode != Mode::untouched) SetConsoleMode(in_h, saved_in_mode);
  mode = Mode::untouched;
  if (out_con && have_screen) {
    SetConsoleTextAttribute(out_h, saved_screen.wAttributes);
    if (paged) {
      // Grow the buffer back first: a window never exceeds its buffer.
      SetConsoleScreenBufferSize(out_h, saved_screen.dwSize);
      SetConsoleWindowInfo(out_h, TRUE, &saved_screen.srWindow);
      paged = false;
    }
    SetConsoleMode(out_h, saved_out_mode);
  }
}

volatile LONG held = 0;
volatile LONG held_event = 0;  // one came while held

void end_by_event(bool from_handler);

BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  if (held != 0) {
    // The release of the hold ends the program. Closing the window would end
    // it as soon as the handler returns: the handler waits for that instead.
    InterlockedExchange(&held_event, 1);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
    return TRUE;
  }
  end_by_event(true);
  return TRUE;
}

void end_by_event(bool from_handler) {
  // A second event while the first is handled waits for the end.
  if (InterlockedExchange(&ending, 1) != 0) {
    if (from_handler) Sleep(INFINITE);
    return;
  }
  if (from_handler && main_thread != nullptr) SuspendThread(main_thread);
  restore_console();
  if (void (*hook)() = signal_hook) hook();
  TerminateProcess(GetCurrentProcess(), CTRL_C_EXIT_CODE);
}

void set_handler() {
  if (handler_set) return;
  handler_set = true;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread,
                  THREAD_SUSPEND_RESUME, FALSE, 0);
  SetConsoleCtrlHandler(on_control, TRUE);
}

void set_mode(Mode want) {
  if (!in_con || mode == want) return;
  constexpr DWORD KEPT = ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS;
  if (want == Mode::keys) {
    // Direct input: every key as it comes, no echo; Ctrl-C still goes to the
    // control handler, as it ends the program at every page.
    SetConsoleMode(in_h, (saved_in_mode & KEPT) | ENABLE_EXTENDED_FLAGS | ENABLE_PROCESSED_INPUT);
  } else {
    SetConsoleMode(in_h, (saved_in_mode & KEPT) | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  }
  mode = want;
}

size_t avail() { return in_len - in_pos; }

// Waits up to timeout_ms for a pipe to hold something (or to be broken).
bool pipe_ready(int timeout_ms) {
  for (int waited = 0;; ++waited) {
    DWORD n = 0;
    if (!PeekNamedPipe(in_h, nullptr, 0, nullptr, &n, nullptr)) return true;  // broken: the read tells
    if (n > 0) return true;
    if (waited >= timeout_ms) return false;
    Sleep(1);
  }
}

// Reads more input into the buffer. short_wait: only the short wait after a
// possible sequence start. Returns false when nothing came: the input has
// ended, or the wait ran out.
bool fill(bool short_wait) {
  if (in_ended) return false;
  if (in_con && mode == Mode::keys) return false;  // keys come as events, not bytes
  if (in_pos > 0) {
    std::memmove(inbuf, inbuf + in_pos, avail());
    in_len -= in_pos;
    in_pos = 0;
  }
  if (in_len == sizeof inbuf) return false;
  if (short_wait && in_pipe && !pipe_ready(esc_wait_ms)) return false;
  for (;;) {
    DWORD got = 0;
    const BOOL ok = ReadFile(in_h, inbuf + in_len, static_cast<DWORD>(sizeof inbuf - in_len), &got, nullptr);
    if (ok && got > 0) {
      in_len += got;
      return true;
    }
    // A line read that Ctrl-C broke off reads nothing; the control handler is
    // about to end the run, so nothing may count as the end of the input.
    if (in_con) {
      Sleep(200);
      if (ending != 0) Sleep(INFINITE);
      if (ok) continue;
    }
    in_ended = true;  // end of file, a broken pipe, or an error: no more input, ever
    return false;
  }
}

uint8_t scan_of(WORD vk) {
  if (vk >= VK_F1 && vk <= VK_F10) return static_cast<uint8_t>(dos_key::F1 + (vk - VK_F1));
  switch (vk) {
    case VK_HOME: return dos_key::HOME;
    case VK_UP: return dos_key::UP;
    case VK_PRIOR: return dos_key::PGUP;
    case VK_LEFT: return dos_key::LEFT;
    case VK_RIGHT: return dos_key::RIGHT;
    case VK_END: return dos_key::END;
    case VK_DOWN: return dos_key::DOWN;
    case VK_NEXT: return dos_key::PGDN;
    case VK_INSERT: return dos_key::INS;
    case VK_DELETE: return dos_key::DEL;
    default: return 0;
  }
}

// The next key from the console's input events.
int console_key() {
  for (;;) {
    INPUT_RECORD ev;
    DWORD n = 0;
    if (!ReadConsoleInputW(in_h, &ev, 1, &n)) {
      in_ended = true;
      return -1;
    }
    if (n == 0 || ev.EventType != KEY_EVENT || !ev.Event.KeyEvent.bKeyDown) continue;
    const KEY_EVENT_RECORD& k = ev.Event.KeyEvent;
    const wchar_t ch = k.uChar.UnicodeChar;
    const DWORD held = k.dwControlKeyState;
    uint8_t mods = 0;
    if ((held & SHIFT_PRESSED) != 0) mods |= KEY_MOD_SHIFT;
    if ((held & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0) mods |= KEY_MOD_CTRL;
    if ((held & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0) mods |= KEY_MOD_ALT;
    // Alt with a letter or digit reads as 0 and its scan code, as on DOS; AltGr
    // (Ctrl and Alt at once) makes characters and stays a character.
    if (ch != 0 && ch < 0x80 && (mods & (KEY_MOD_ALT | KEY_MOD_CTRL)) == KEY_MOD_ALT) {
      if (const uint8_t alt = dos_alt_scan(static_cast<uint8_t>(ch)); alt != 0) {
        pending_scan = alt;
        return 0;
      }
    }
    if (ch == L'\t' && mods == KEY_MOD_SHIFT) {  // Shift-Tab
      pending_scan = 15;
      return 0;
    }
    if (ch != 0) {
      if (ch < 0x80) return static_cast<int>(ch);
      char oem = 0;
      if (WideCharToMultiByte(CP_OEMCP, 0, &ch, 1, &oem, 1, nullptr, nullptr) == 1)
        return static_cast<unsigned char>(oem);
      continue;
    }
    const uint8_t base = scan_of(k.wVirtualKeyCode);
    const uint8_t scan = base == 0 ? 0 : dos_modified_scan(base, mods);
    if (scan == 0) continue;  // Shift, Ctrl, Alt on their own, and keys DOS never knew
    pending_scan = scan;
    return 0;
  }
}

void start() {
  if (!started) con_init();
}

}  // namespace

void con_init() {
  if (started) return;
  started = true;
  in_h = GetStdHandle(STD_INPUT_HANDLE);
  out_h = GetStdHandle(STD_OUTPUT_HANDLE);
  in_con = in_h != nullptr && in_h != INVALID_HANDLE_VALUE && GetConsoleMode(in_h, &saved_in_mode) != 0;
  out_con = out_h != nullptr && out_h != INVALID_HANDLE_VALUE && GetConsoleMode(out_h, &saved_out_mode) != 0;
  in_pipe = !in_con && in_h != nullptr && in_h != INVALID_HANDLE_VALUE && GetFileType(in_h) == FILE_TYPE_PIPE;
  if (in_h == nullptr || in_h == INVALID_HANDLE_VALUE) in_ended = true;
  if (const char* d = std::getenv("ESCDELAY")) {
    const long ms = std::strtol(d, nullptr, 10);
    if (ms > 0 && ms <= 2000) esc_wait_ms = static_cast<int>(ms);
  }
  if (out_con) {
    have_screen = GetConsoleScreenBufferInfo(out_h, &saved_screen) != 0;
    if (have_screen) win_cols = saved_screen.dwSize.X;
    // Line breaks and the bell as the console has always taken them.
    SetConsoleMode(out_h, saved_out_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
  }
  if (in_con || out_con) {
    set_handler();
    std::atexit(con_restore);
  }
  // Keys typed while a page is being written are not echoed, as on the
  // screen of old; only line input echoes.
  set_mode(Mode::keys);
}

void con_restore() {
  if (!started) return;
  restore_console();
}

void con_set_signal_hook(void (*hook)()) {
  signal_hook = hook;
  if (hook != nullptr) set_handler();
}

void con_write(const char* text, size_t n) {
  start();
  // A buffer wider than the screen wraps after column 79 as the screen does.
  console_wrap(text, n, out_con && win_cols > SCREEN_COLS, &col,
               [](const char* p, size_t k, void*) { write_all(p, k); }, nullptr);
}

// The console keeps its buffer through everything, so nothing asks for a redraw.
void con_set_redraw_hook(void (*)()) {}

void con_hold_signals(bool hold) {
  InterlockedExchange(&held, hold ? 1 : 0);
  if (!hold && InterlockedExchange(&held_event, 0) != 0) end_by_event(false);
}

bool con_check_redraw() { return false; }

// Holding output back is for terminals; the console is written at once.
void con_write_soon(const char* text, size_t n) { con_write(text, n); }

void con_flush() {}  // nothing is held

void con_puts(const char* text) { con_write(text, std::strlen(text)); }

void con_bell() {
  start();
  write_all("\a", 1);
}

int con_get_key() {
  start();
  set_mode(Mode::keys);
  if (pending_scan >= 0) {
    const int c = pending_scan;
    pending_scan = -1;
    return c;
  }
  if (in_con && avail() == 0) {
    if (in_ended) return -1;
    return console_key();
  }
  static const KeySource source{
      nullptr,
      [](void*, size_t* n) -> const uint8_t* {
        *n = avail();
        return inbuf + in_pos;
      },
      [](void*, bool short_wait) { return fill(short_wait); },
      [](void*, size_t n) { in_pos += n; },
  };
  return key_next(key_fallback_table, key_fallback_count, source, &pending_scan);
}

int con_read_line(char* buf, size_t cap) {
  start();
  pending_scan = -1;
  set_mode(Mode::lines);
  size_t kept = 0;
  bool any = false;
  for (;;) {
    if (avail() == 0 && !fill(false)) break;
    const uint8_t c = inbuf[in_pos++];
    any = true;
    if (c == '\n') break;
    // The console ends a line with CR LF; a pipe may too.
    if (c == '\r') continue;
    if (kept + 1 < cap) buf[kept++] = static_cast<char>(c);
  }
  if (cap > 0) buf[kept] = '\0';
  // Back to key mode at once, not at the next key read: a key pressed while
  // the next page is written must not echo.
  set_mode(Mode::keys);
  if (!any) return -1;
  if (in_con) col = 0;  // the console echoed the line and its line break
  return static_cast<int>(kept);
}

void con_clear_screen() {
  start();
  col = 0;
  if (!out_con || !have_screen) return;
  // The first page makes the buffer the 80x25 screen (given back at the end),
  // so that a full page scrolls exactly as it did there.
  if (!paged) {
    CONSOLE_SCREEN_BUFFER_INFO now{};
    if (GetConsoleScreenBufferInfo(out_h, &now)) {
      SMALL_RECT small = now.srWindow;
      if (small.Right - small.Left + 1 > SCREEN_COLS) small.Right = static_cast<SHORT>(small.Left + SCREEN_COLS - 1);
      if (small.Bottom - small.Top + 1 > SCREEN_ROWS) small.Bottom = static_cast<SHORT>(small.Top + SCREEN_ROWS - 1);
      SetConsoleWindowInfo(out_h, TRUE, &small);
      const COORD size{SCREEN_COLS, SCREEN_ROWS};
      if (SetConsoleScreenBufferSize(out_h, size)) {
        paged = true;
        const SMALL_RECT whole{0, 0, SCREEN_COLS - 1, SCREEN_ROWS - 1};
        SetConsoleWindowInfo(out_h, TRUE, &whole);
      }
    }
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(out_h, &info)) return;
  win_cols = info.dwSize.X;
  // Without the 80x25 buffer, the visible window stands for the screen.
  const COORD origin{paged ? SHORT{0} : info.srWindow.Left, paged ? SHORT{0} : info.srWindow.Top};
  const int rows = paged ? SCREEN_ROWS : info.srWindow.Bottom - info.srWindow.Top + 1;
  const int cols = paged ? SCREEN_COLS : info.dwSize.X;
  DWORD done = 0;
  const COORD row_start{0, origin.Y};
  const DWORD cells = static_cast<DWORD>(rows) * static_cast<DWORD>(cols);
  FillConsoleOutputCharacterA(out_h, ' ', cells, row_start, &done);
  FillConsoleOutputAttribute(out_h, LIGHT_GREY, cells, row_start, &done);
  SetConsoleTextAttribute(out_h, LIGHT_GREY);
  SetConsoleCursorPosition(out_h, origin);
}
