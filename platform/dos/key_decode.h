// Turns the bytes a terminal sends for a keystroke into the codes a DOS
// program reads from direct console input: a plain key gives its code, a
// function or cursor key gives 0 followed by its scan code (a zero byte, too,
// reads as 0 and then 3, as Ctrl-@ does on DOS). Alt with a letter or digit
// (Esc and the key) and function and cursor keys held with Shift, Ctrl or Alt
// (CSI 1;m) give the scan codes the PC's BIOS gives for them.
//
// Pure code, no I/O: the console feeds it the bytes it has so far and tells it
// whether more may still come (the short wait after Esc has not run out yet).
#pragma once

#include <cstddef>
#include <cstdint>

// One key as a terminal sends it.
struct KeySeq {
  const char* bytes;  // NUL-terminated byte sequence
  uint8_t code;       // the scan code of an extended key, or a plain code
  bool extended;      // true: the key reads as 0, then `code`
};

// DOS scan codes of the extended keys the console knows.
namespace dos_key {
constexpr uint8_t ENTER = 13;
constexpr uint8_t ESC = 27;
constexpr uint8_t BACKSPACE = 8;
constexpr uint8_t F1 = 59;  // F1..F10 are 59..68
constexpr uint8_t HOME = 71, UP = 72, PGUP = 73, LEFT = 75, RIGHT = 77;
constexpr uint8_t END = 79, DOWN = 80, PGDN = 81, INS = 82, DEL = 83;
}  // namespace dos_key

// Modifiers held with a key, as terminals (CSI 1;m) and the Windows console
// report them.
constexpr uint8_t KEY_MOD_SHIFT = 1;
constexpr uint8_t KEY_MOD_ALT = 2;
constexpr uint8_t KEY_MOD_CTRL = 4;

// The scan code the BIOS gives for the extended key `scan` (its code without
// modifiers) held with `mods`: Alt counts before Ctrl, Ctrl before Shift, as
// on the PC (Shift-F1 is 84, Ctrl-F1 94, Alt-F1 104, Ctrl-Left 115). Returns 0
// where the BIOS of old gives no key for the combination (Ctrl-Up, Alt-Left).
uint8_t dos_modified_scan(uint8_t scan, uint8_t mods);

// The scan code of Alt held with the character key c (a letter in either case,
// a digit, '-' or '='): such a key reads as 0 and this code, never as c.
// Returns 0 for any other c.
uint8_t dos_alt_scan(uint8_t c);

// Longest sequence the decoder waits for and looks at; the first KEY_SEQ_MAX
// bytes of a longer run of sequence bytes are thrown away together.
constexpr size_t KEY_SEQ_MAX = 16;

enum class KeyStatus : uint8_t {
  need_more,  // the bytes may be the start of a longer sequence: wait for more
  key,        // a key: `codes[0..n_codes)` from the first `used` bytes
  dropped,    // the first `used` bytes are a sequence of no DOS key: discard
};

struct KeyResult {
  KeyStatus status;
  uint8_t used;
  uint8_t n_codes;  // 1 for a plain key, 2 for an extended key (0, scan code)
  uint8_t codes[2];
};

// The sequences of xterm, VT100/VT220, rxvt and the Linux console for the keys
// above (both cursor-key modes), used where the terminal's own entry is silent.
extern const KeySeq key_fallback_table[];
extern const size_t key_fallback_count;

// Decodes the key at the front of in[0..n) (n >= 1) against `table` (entries
// earlier in the table win over later ones of the same length). `final` says
// that no further byte will arrive in time: an unfinished sequence then reads
// as a lone Esc (27) and its remaining bytes as keys of their own.
// Never returns need_more when `final` is set or n >= KEY_SEQ_MAX.
KeyResult key_decode(const KeySeq* table, size_t n_table, const uint8_t* in, size_t n,
                     bool final);

// Where direct key input takes its bytes from.
struct KeySource {
  void* ctx;
  // The bytes at hand, *n of them (possibly none); valid until the next fill or consume.
  const uint8_t* (*peek)(void* ctx, size_t* n);
  // Gets more bytes. short_wait: only for the short wait after a possible
  // sequence start. False when nothing came (the input has ended, or the short
  // wait ran out).
  bool (*fill)(void* ctx, bool short_wait);
  // Drops the first n bytes at hand.
  void (*consume)(void* ctx, size_t n);
};

// The next code of direct key input from `src`, decoded against `table`:
// 0..255, or -1 once the input has ended. An extended key gives 0 and leaves
// its scan code in *pending, which the next call returns first (start with -1).
int key_next(const KeySeq* table, size_t n_table, const KeySource& src, int* pending);
