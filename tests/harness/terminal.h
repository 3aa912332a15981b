// Test harness: runs a program in a pseudo-terminal (80x25 unless asked
// otherwise) and reads its screen through a terminal emulator (libvterm), as a
// user would see it. Also runs a program on pipes for the not-a-terminal case
// with the same options (through run_process).
//
// Every wait takes a timeout, generous by default (the suites run in parallel
// under sanitizers); a test must wait for what it expects to see, never sleep.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/harness/process.h"

struct VTerm;
struct VTermScreen;

namespace harness {

// A terminal run: what the program is started with, its TERM and the size
// of its screen.
struct RunOptions : Launch {
  std::string term = "xterm";  // TERM in the child
  int rows = 25;
  int cols = 80;
};

struct Cursor {
  int row;
  int col;
};

// Keys as the emulated terminal sends them (so cursor keys follow the
// keypad mode the program asked for).
enum class Key { enter, esc, tab, backspace, up, down, left, right, home, end,
                 page_up, page_down, insert, del, f1, f2, f3, f4, f5, f6, f7, f8,
                 f9, f10 };

class Terminal {
 public:
  Terminal() = default;
  ~Terminal();  // kills a program still running
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Starts `program` in a fresh pseudo-terminal. Returns false if it could
  // not be started (the exec failing shows as exit status 127).
  bool start(const std::string& program, const RunOptions& options = {});

  // Types bytes as they are; types a key the way the terminal encodes it.
  void send(std::string_view bytes);
  void send(Key key);

  // Takes in whatever output has arrived, without waiting.
  void pump();
  // Every byte the program has written to the terminal so far, as it came.
  const std::string& output() const { return output_; }
  // The window changes size: the emulator's screen and the terminal's size,
  // which sends the program SIGWINCH.
  void resize(int rows, int cols);
  // Puts bytes on the emulated screen as if the program had written them: a
  // screen spoilt on purpose, to see a redraw make it right.
  void spoil_screen(std::string_view bytes);

  // The screen: row r (0-based) with trailing blanks removed, or exactly
  // `cols` characters for row_raw; all rows; the cursor; bells rung so far.
  std::string row(int r) const;
  std::string row_raw(int r) const;
  std::vector<std::string> rows() const;
  Cursor cursor() const;
  int bells() const { return bells_; }
  // True when the cell shows a blank or text in the terminal's default colours
  // with no attributes (bold, reverse...) set.
  bool plain_cell(int r, int c) const;
  // Whether the terminal's settings (modes, control characters) are those it
  // had when the program was started: a program gives them back at its end.
  bool settings_as_started() const;
  // Whether the terminal echoes and edits lines (canonical mode) right now.
  bool line_mode() const;
  // Whether the terminal's interrupt keys act right now: Ctrl-C and the other
  // signal characters, and a break as an interrupt.
  bool signal_keys_on() const;
  // Lines pushed off the top of the screen so far.
  int scrolled_off() const { return scrolled_off_; }
  // Every row, numbered, and the cursor: for failure messages.
  std::string dump() const;

  // Waits until `done` holds, taking in output meanwhile. Returns whether it did.
  bool wait_until(const std::function<bool()>& done, milliseconds timeout = default_timeout());
  bool wait_for_text(std::string_view text, milliseconds timeout = default_timeout());
  bool wait_for_row(int r, std::string_view text, milliseconds timeout = default_timeout());
  bool wait_for_bells(int n, milliseconds timeout = default_timeout());

  // Waits for the program to end (taking in all its output). Returns whether it did.
  bool wait_exit(milliseconds timeout = default_timeout());
  bool exited() const { return exited_; }
  // The exit status, or -1 when it ended by a signal (see term_signal) or is running.
  int exit_status() const { return exit_status_; }
  int term_signal() const { return term_signal_; }
  // Sends `sig` to the program (while it runs).
  void send_signal(int sig);
  // Waits until the program is stopped (SIGSTOP, SIGTSTP...). Returns whether it was.
  bool wait_stopped(milliseconds timeout = default_timeout());

 private:
  static int on_output_bell(void* user);
  static int on_pushline(int cols, const void* cells, void* user);
  static void on_vterm_output(const char* s, size_t len, void* user);
  bool read_some(int wait_ms);
  void reap(bool block);

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int master_ = -1;
  std::vector<unsigned char> initial_settings_;
  int pid_ = -1;
  int rows_ = 25;
  int cols_ = 80;
  std::string output_;
  int bells_ = 0;
  int scrolled_off_ = 0;
  bool eof_ = false;
  bool exited_ = false;
  int exit_status_ = -1;
  int term_signal_ = 0;
};

// A run with standard input and output on pipes (not a terminal), with
// TERM as `options.term` says.
ProcessResult run_piped(const std::string& program, std::string_view input,
                        const RunOptions& options = {}, milliseconds timeout = default_timeout());

}  // namespace harness
