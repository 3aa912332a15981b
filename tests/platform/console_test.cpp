// The console on a pseudo-terminal and on pipes, through a small probe
// program: key codes as a terminal sends them, keys and lines from one stream
// in order, the end of input, the terminal given back on every way out.
#include "tests/harness/terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/harness/files.h"

namespace {

using harness::Key;
using harness::RunOptions;
using harness::Terminal;

RunOptions probe(std::vector<std::string> steps) {
  RunOptions o;
  o.args = std::move(steps);
  return o;
}

// Starts the probe and waits until it reads keys.
void start_probe(Terminal& t, const RunOptions& o) {
  ASSERT_TRUE(t.start(CONSOLE_PROBE, o));
  ASSERT_TRUE(t.wait_for_text("READY")) << t.dump();
}

TEST(ConsoleTerminal, KeysArriveAsDosCodes) {
  Terminal t;
  start_probe(t, probe({"keys:29"}));
  const Key keys[] = {Key::up, Key::down, Key::left, Key::right, Key::home, Key::end,
                      Key::page_up, Key::page_down, Key::insert, Key::del, Key::f1};
  for (Key k : keys) t.send(k);
  t.send(Key::f10);
  t.send(std::string_view("\r y\0", 4));  // Ctrl-@: the zero byte DOS reads as 0, 3
  ASSERT_TRUE(t.wait_for_text("END")) << t.dump();
  EXPECT_EQ(t.row_raw(0) + t.row(1), "READY K0 K72 K0 K80 K0 K75 K0 K77 K0 K71 K0 K79 K0 K73 K0 K81 K0 K82 K0 K83 K0 K59 K0 "
                      "K68 K13 K32 K121 K0 K3 END")
      << t.dump();
}

TEST(ConsoleTerminal, LoneEscIsToldFromASequence) {
  Terminal t;
  start_probe(t, probe({"keys:4"}));
  t.send(Key::esc);
  ASSERT_TRUE(t.wait_for_text("K27 ")) << t.dump();
  t.send(Key::up);
  t.send(Key::esc);
  ASSERT_TRUE(t.wait_for_text("END")) << t.dump();
  EXPECT_EQ(t.row(0), "READY K27 K0 K72 K27 END");
}

TEST(ConsoleTerminal, KeysAndLinesShareOneStreamInOrder) {
  Terminal t;
  start_probe(t, probe({"keys:1", "line", "keys:1", "line", "keys:1"}));
  // Typed ahead in one burst: the key, then the line while keys are still read raw.
  t.send("xfirst line\r");
  ASSERT_TRUE(t.wait_for_text("L[first line]")) << t.dump();
  t.send("z");
  ASSERT_TRUE(t.wait_for_text("K122")) << t.dump();
  t.send("ab");
  t.send(Key::backspace);
  t.send("c\r");
  ASSERT_TRUE(t.wait_for_text("L[ac]")) << t.dump();
  t.send("\r");
  ASSERT_TRUE(t.wait_exit()) << t.dump();
  EXPECT_EQ(t.exit_status(), 0);
  // The order of what the probe read, whatever the terminal echoed between:
  // a burst may reach the line discipline after the switch to line mode.
  const std::string screen = t.dump();
  const size_t k120 = screen.find("K120"), first = screen.find("L[first line]"), k122 = screen.find("K122"),
               ac = screen.find("L[ac]"), k13 = screen.find("K13"), end = screen.find("END");
  ASSERT_NE(end, std::string::npos) << screen;
  EXPECT_LT(k120, first) << screen;
  EXPECT_LT(first, k122) << screen;
  EXPECT_LT(k122, ac) << screen;
  EXPECT_LT(ac, k13) << screen;
  EXPECT_LT(k13, end) << screen;
}

TEST(ConsoleTerminal, EndOfInputAtALineAndThenAtEveryKey) {
  Terminal t;
  start_probe(t, probe({"line", "keys:3", "line"}));
  ASSERT_TRUE(t.wait_until([&] { return t.line_mode(); })) << t.dump();
  t.send("\x04");  // Ctrl-D at the start of a line: the terminal's end of input
  ASSERT_TRUE(t.wait_exit()) << t.dump();
  EXPECT_EQ(t.exit_status(), 0);
  EXPECT_EQ(t.row(0), "READY L-1 K-1 K-1 K-1 L-1 END");
}

TEST(ConsoleTerminal, SettingsComeBackAfterANormalEnd) {
  Terminal t;
  start_probe(t, probe({"keys:1", "line", "keys:1"}));
  EXPECT_FALSE(t.settings_as_started());
  t.send("k");
  ASSERT_TRUE(t.wait_for_text("K107")) << t.dump();
  ASSERT_TRUE(t.wait_until([&] { return t.line_mode(); })) << t.dump();
  t.send("some line\r");
  ASSERT_TRUE(t.wait_for_text("L[some line]")) << t.dump();
  t.send("q");
  ASSERT_TRUE(t.wait_exit()) << t.dump();
  EXPECT_EQ(t.exit_status(), 0);
  EXPECT_TRUE(t.settings_as_started());
}

TEST(ConsoleTerminal, SettingsComeBackAfterSignals) {
  // SIGPIPE is what a program gets whose output pipe has lost its reader.
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(sig);
    Terminal t;
    start_probe(t, probe({"keys:1"}));
    t.send_signal(sig);
    ASSERT_TRUE(t.wait_exit()) << t.dump();
    EXPECT_EQ(t.term_signal(), sig);
    EXPECT_TRUE(t.settings_as_started());
  }
}

// Ctrl-C and Ctrl-\ end the program whether it waits for a key or a line,
// and a break (no pseudo-terminal can send one) would interrupt it as well.
TEST(ConsoleTerminal, SignalKeysEndTheProgramAtAKeyAndWhileALineIsTyped) {
  struct Case {
    const char* at;
    std::vector<std::string> steps;
    const char* typed;
    int sig;
  };
  const Case cases[] = {
      {"key", {"keys:1"}, "\x03", SIGINT},
      {"second key", {"keys:2"}, "a\x03", SIGINT},
      {"line", {"line"}, "abc\x03", SIGINT},
      {"key, Ctrl-\\", {"keys:1"}, "\x1c", SIGQUIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    Terminal t;
    start_probe(t, probe(c.steps));
    if (c.steps.back() == "line") {
      ASSERT_TRUE(t.wait_until([&] { return t.line_mode(); })) << t.dump();
    } else {
      EXPECT_TRUE(t.signal_keys_on());
    }
    t.send(c.typed);
    ASSERT_TRUE(t.wait_exit()) << t.dump();
    EXPECT_EQ(t.term_signal(), c.sig);
    EXPECT_TRUE(t.settings_as_started());
    EXPECT_EQ(t.output().find("K3 "), std::string::npos) << t.dump();
  }
}

TEST(ConsoleTerminal, ClearScreenKeepsScrollingToTwentyFiveRowsInATallWindow) {
  Terminal t;
  RunOptions o = probe({"say:junk", "clear", "bell"});
  for (int i = 0; i < 25; ++i) {
    o.args.push_back("crlf");
    o.args.push_back("say:line" + std::to_string(i));
  }
  o.args.push_back("keys:1");
  o.rows = 40;
  ASSERT_TRUE(t.start(CONSOLE_PROBE, o));  // cleared: no READY to wait for
  ASSERT_TRUE(t.wait_for_text("line24")) << t.dump();
  // 25 line breaks from row 0: the last one scrolls the 25-row screen by one.
  EXPECT_EQ(t.row(0), "line0");
  EXPECT_EQ(t.row(24), "line24");
  for (int r = 25; r < 40; ++r) EXPECT_EQ(t.row(r), "") << r;
  EXPECT_TRUE(t.plain_cell(10, 40));
  EXPECT_EQ(t.bells(), 1);
  t.send("\r");
  ASSERT_TRUE(t.wait_exit());
}

TEST(ConsoleTerminal, ScrollRegionIsGivenBackAtTheEnd) {
  Terminal t;
  RunOptions o;
  o.rows = 30;
  o.args = {"-c", std::string(CONSOLE_PROBE) +
                      " clear; i=0; while [ $i -lt 40 ]; do echo; printf line$i; i=$((i+1)); done"};
  ASSERT_TRUE(t.start("/bin/sh", o));
  ASSERT_TRUE(t.wait_exit()) << t.dump();
  EXPECT_EQ(t.row(29), "line39") << t.dump();
  EXPECT_EQ(t.row(28), "line38") << t.dump();
}

TEST(ConsoleTerminal, TextWrapsAfterColumn79InAWideWindow) {
  Terminal t;
  RunOptions o = probe({"clear", "say:" + std::string(80, 'a') + "bbb", "keys:1"});
  o.cols = 120;
  ASSERT_TRUE(t.start(CONSOLE_PROBE, o));  // cleared: no READY to wait for
  ASSERT_TRUE(t.wait_for_text("bbb")) << t.dump();
  EXPECT_EQ(t.row(0), std::string(80, 'a'));
  EXPECT_EQ(t.row(1), "bbb");
  t.send("\r");
  ASSERT_TRUE(t.wait_exit());
}

TEST(ConsoleTerminal, UnknownTerminalUsesTheCommonSequences) {
  Terminal t;
  RunOptions o = probe({"say:junk", "clear", "say:top", "keys:3"});
  o.args[3] = "keys:4";
  o.term = "no-such-terminal-kv";
  ASSERT_TRUE(t.start(CONSOLE_PROBE, o));  // cleared: no READY to wait for
  ASSERT_TRUE(t.wait_for_text("top")) << t.dump();
  EXPECT_EQ(t.row(0), "top");
  t.send("\x1b[A\x1bOP");
  ASSERT_TRUE(t.wait_exit()) << t.dump();
  EXPECT_EQ(t.row(0), "topK0 K72 K0 K59 END");
}

TEST(ConsolePiped, NoControlSequencesAndKeysFromThePipe) {
  auto r = harness::run_piped(CONSOLE_PROBE, "\x1b[Ay\rtyped line\r\nrest",
                              probe({"clear", "bell", "keys:4", "line", "line", "keys:1", "line"}));
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "READY \aK0 K72 K121 K13 L[typed line] L[rest] K-1 L-1 END");
}

// Console writes to standard output of a piped run, from its fault report.
unsigned console_writes(const std::string& report) {
  unsigned n = 0;
  const std::string text = harness::read_file(report);
  if (std::sscanf(text.c_str(), "reads %*u writes %*u renames %*u syncs %*u console %u", &n) != 1) return ~0u;
  return n;
}

// A pipe gets the bytes as they were written, held back and sent together:
// at an explicit flush, at the end, and when a signal ends the program.
TEST(ConsolePiped, OutputIsHeldBackAndLeavesWholeOnEveryWayOut) {
  const std::filesystem::path dir = harness::make_temp_dir("cp");
  ASSERT_FALSE(dir.empty());
  const std::string report = (dir / "report").string();
  struct Case {
    std::vector<std::string> steps;
    std::string out;
    unsigned writes;
    int signal;
  } cases[] = {
      {{"say:one", "crlf", "bell", "say:two", "crlf"}, "READY one\r\n\atwo\r\nEND", 1, 0},
      {{"say:one", "flush", "say:two"}, "READY onetwoEND", 2, 0},
      {{"say:held", "crlf", "raise:15"}, "READY held\r\n", 1, SIGTERM},
      {{"say:held", "raise:1"}, "READY held", 1, SIGHUP},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(report);
    RunOptions o = probe(c.steps);
    o.env = {{"KV_FAULT_REPORT", report}};
    const auto began = std::chrono::steady_clock::now();
    auto r = harness::run_piped(CONSOLE_PROBE, "", o);
    const auto took_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(r.finished());
    EXPECT_EQ(r.signal, c.signal) << c.out;
    EXPECT_EQ(r.out, c.out);
    if (c.signal == 0) {
      // A run stalled for 50 ms between two writes lets the held bytes go then.
      const unsigned writes = console_writes(report);
      EXPECT_GE(writes, c.writes) << c.out;
      EXPECT_LE(writes, c.writes + static_cast<unsigned>(took_ms / 50)) << c.out << " in " << took_ms << " ms";
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(ConsolePiped, LongLinesKeepTheirStartAndTheStreamStaysInStep) {
  std::string input = std::string(700, 'x') + "\nnext\n";
  auto r = harness::run_piped(CONSOLE_PROBE, input, probe({"line", "line"}));
  ASSERT_TRUE(r.finished());
  EXPECT_EQ(r.out, "READY L[" + std::string(511, 'x') + "] L[next] END");
}

}  // namespace
