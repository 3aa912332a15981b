#include "platform/dos/key_decode.h"

#include <cstring>

namespace {

constexpr uint8_t ESC = 0x1b;

KeyResult plain(uint8_t code, uint8_t used) { return {KeyStatus::key, used, 1, {code, 0}}; }
KeyResult extended(uint8_t scan, uint8_t used) { return {KeyStatus::key, used, 2, {0, scan}}; }
KeyResult need_more() { return {KeyStatus::need_more, 0, 0, {0, 0}}; }
KeyResult dropped(size_t used) { return {KeyStatus::dropped, static_cast<uint8_t>(used), 0, {0, 0}}; }

// The unmodified scan code of a function or cursor key sent as CSI n ~, or as
// CSI 1 ; m and a final letter; 0 for none.
uint8_t tilde_key(unsigned n) {
  if (n >= 11 && n <= 15) return static_cast<uint8_t>(dos_key::F1 + (n - 11));
  if (n >= 17 && n <= 21) return static_cast<uint8_t>(dos_key::F1 + 5 + (n - 17));
  switch (n) {
    case 1: case 7: return dos_key::HOME;
    case 2: return dos_key::INS;
    case 3: return dos_key::DEL;
    case 4: case 8: return dos_key::END;
    case 5: return dos_key::PGUP;
    case 6: return dos_key::PGDN;
    default: return 0;
  }
}

uint8_t letter_key(uint8_t final_byte) {
  switch (final_byte) {
    case 'A': return dos_key::UP;
    case 'B': return dos_key::DOWN;
    case 'C': return dos_key::RIGHT;
    case 'D': return dos_key::LEFT;
    case 'H': return dos_key::HOME;
    case 'F': return dos_key::END;
    case 'P': case 'Q': case 'R': case 'S': return static_cast<uint8_t>(dos_key::F1 + (final_byte - 'P'));
    default: return 0;
  }
}

// A whole CSI sequence in[0..len) of a key held with modifiers, as xterm and
// its kin send it: ESC [ 1 ; m X or ESC [ n ; m ~, m being 1 + the modifier
// bits. Returns the DOS scan code, or 0 when it is none.
uint8_t modified_csi(const uint8_t* in, size_t len) {
  unsigned p[2] = {0, 0};
  size_t at = 0;
  bool digits = false;
  for (size_t i = 2; i + 1 < len; ++i) {
    const uint8_t c = in[i];
    if (c >= '0' && c <= '9') {
      p[at] = p[at] * 10 + static_cast<unsigned>(c - '0');
      if (p[at] > 99) return 0;
      digits = true;
    } else if (c == ';' && at == 0 && digits) {
      at = 1;
      digits = false;
    } else {
      return 0;
    }
  }
  if (at != 1 || !digits || p[1] < 2 || p[1] > 16) return 0;
  const uint8_t final_byte = in[len - 1];
  const uint8_t base = final_byte == '~' ? tilde_key(p[0]) : p[0] == 1 ? letter_key(final_byte) : 0;
  if (base == 0) return 0;
  return dos_modified_scan(base, static_cast<uint8_t>((p[1] - 1) & (KEY_MOD_SHIFT | KEY_MOD_ALT | KEY_MOD_CTRL)));
}

// Esc and then in[1], from the one keystroke Alt-x when x has an Alt code.
KeyResult esc_then(const uint8_t* in) {
  const uint8_t alt = dos_alt_scan(in[1]);
  return alt != 0 ? extended(alt, 2) : plain(ESC, 1);
}

// A sequence we do not know (a mouse report, Ctrl-Up...): CSI is ESC [,
// parameter and intermediate bytes 0x20..0x3F, one final byte 0x40..0x7E; SS3
// is ESC O and one final byte. Unknown complete sequences are swallowed so that
// they do not turn into a burst of unrelated keys.
// Only the first KEY_SEQ_MAX bytes are looked at, however many have arrived, so
// that a terminal (a byte at a time) and a pipe (whole buffers) read alike.
KeyResult generic(const uint8_t* in, size_t n, bool final) {
  if (n > KEY_SEQ_MAX) n = KEY_SEQ_MAX;
  const bool may_wait = !final && n < KEY_SEQ_MAX;
  if (n == 1) return may_wait ? need_more() : plain(ESC, 1);
  if (in[1] == '[') {
    for (size_t i = 2; i < n; ++i) {
      if (in[i] >= 0x40 && in[i] <= 0x7e) {
        const uint8_t scan = modified_csi(in, i + 1);
        return scan != 0 ? extended(scan, static_cast<uint8_t>(i + 1)) : dropped(i + 1);
      }
      if (in[i] < 0x20 || in[i] > 0x3f) return plain(ESC, 1);
    }
    if (may_wait) return need_more();
    return n >= KEY_SEQ_MAX ? dropped(n) : plain(ESC, 1);
  }
  if (in[1] == 'O') {
    if (n == 2) return may_wait ? need_more() : esc_then(in);  // Alt-O
    if (in[2] >= 0x40 && in[2] <= 0x7e) return dropped(3);
    return esc_then(in);
  }
  // Esc followed by an ordinary key: Alt-x sends ESC x, which DOS reads as 0
  // and Alt-x's scan code, never as x (Alt-M at a question is no M).
  return esc_then(in);
}

}  // namespace

uint8_t dos_modified_scan(uint8_t scan, uint8_t mods) {
  if (scan >= dos_key::F1 && scan < dos_key::F1 + 10) {
    const uint8_t i = static_cast<uint8_t>(scan - dos_key::F1);
    if ((mods & KEY_MOD_ALT) != 0) return static_cast<uint8_t>(104 + i);
    if ((mods & KEY_MOD_CTRL) != 0) return static_cast<uint8_t>(94 + i);
    if ((mods & KEY_MOD_SHIFT) != 0) return static_cast<uint8_t>(84 + i);
    return scan;
  }
  if ((mods & KEY_MOD_ALT) != 0) return 0;
  if ((mods & KEY_MOD_CTRL) != 0) {
    switch (scan) {
      case dos_key::LEFT: return 115;
      case dos_key::RIGHT: return 116;
      case dos_key::END: return 117;
      case dos_key::PGDN: return 118;
      case dos_key::HOME: return 119;
      case dos_key::PGUP: return 132;
      default: return 0;
    }
  }
  return scan;  // Shift with a cursor key: the key itself
}

uint8_t dos_alt_scan(uint8_t c) {
  // The PC keyboard's rows: Alt-Q is 16, Alt-A 30, Alt-Z 44, Alt-1 120.
  static const char* const rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM", "1234567890-="};
  static const uint8_t first[] = {16, 30, 44, 120};
  if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
  for (size_t r = 0; r < 4; ++r) {
    const char* hit = c == 0 ? nullptr : std::strchr(rows[r], c);
    if (hit != nullptr) return static_cast<uint8_t>(first[r] + (hit - rows[r]));
  }
  return 0;
}

const KeySeq key_fallback_table[] = {
    // F1..F4: SS3 (xterm, VT100), CSI n ~ (VT220, rxvt), CSI [ A.. (Linux console)
    {"\x1bOP", 59, true}, {"\x1bOQ", 60, true}, {"\x1bOR", 61, true}, {"\x1bOS", 62, true},
    {"\x1b[11~", 59, true}, {"\x1b[12~", 60, true}, {"\x1b[13~", 61, true}, {"\x1b[14~", 62, true},
    {"\x1b[[A", 59, true}, {"\x1b[[B", 60, true}, {"\x1b[[C", 61, true}, {"\x1b[[D", 62, true},
    {"\x1b[[E", 63, true}, {"\x1b[15~", 63, true},
    {"\x1b[17~", 64, true}, {"\x1b[18~", 65, true}, {"\x1b[19~", 66, true},
    {"\x1b[20~", 67, true}, {"\x1b[21~", 68, true},
    // cursor keys, normal (CSI) and application (SS3) mode
    {"\x1b[A", 72, true}, {"\x1b[B", 80, true}, {"\x1b[C", 77, true}, {"\x1b[D", 75, true},
    {"\x1bOA", 72, true}, {"\x1bOB", 80, true}, {"\x1bOC", 77, true}, {"\x1bOD", 75, true},
    {"\x1b[H", 71, true}, {"\x1b[F", 79, true}, {"\x1bOH", 71, true}, {"\x1bOF", 79, true},
    {"\x1b[1~", 71, true}, {"\x1b[7~", 71, true}, {"\x1b[4~", 79, true}, {"\x1b[8~", 79, true},
    {"\x1b[2~", 82, true}, {"\x1b[3~", 83, true}, {"\x1b[5~", 73, true}, {"\x1b[6~", 81, true},
    // Shift-Tab
    {"\x1b[Z", 15, true},
    // Backspace: most terminals send DEL; DOS reads it as 8
    {"\x7f", 8, false},
};
const size_t key_fallback_count = sizeof key_fallback_table / sizeof key_fallback_table[0];

KeyResult key_decode(const KeySeq* table, size_t n_table, const uint8_t* in, size_t n,
                     bool final) {
  if (n == 0) return final ? dropped(0) : need_more();
  const bool may_wait = !final && n < KEY_SEQ_MAX;

  const KeySeq* best = nullptr;
  size_t best_len = 0;
  bool longer_possible = false;
  for (size_t i = 0; i < n_table; ++i) {
    const char* s = table[i].bytes;
    // Most input is plain keys: an entry whose first byte differs is passed over at once.
    if (s[0] == '\0' || static_cast<uint8_t>(s[0]) != in[0]) continue;
    const size_t len = std::strlen(s);
    if (len <= n) {
      if (len > best_len && std::memcmp(s, in, len) == 0) {
        best = &table[i];
        best_len = len;
      }
    } else if (std::memcmp(s, in, n) == 0) {
      longer_possible = true;
    }
  }
  if (longer_possible && may_wait) return need_more();
  if (best != nullptr) {
    const auto used = static_cast<uint8_t>(best_len);
    return best->extended ? extended(best->code, used) : plain(best->code, used);
  }
  // A zero byte (Ctrl-@) reads as DOS gives it, 0 and 3: a plain 0 would
  // announce an extended key and swallow the next key as its scan code.
  if (in[0] == 0) return extended(3, 1);
  if (in[0] != ESC) return plain(in[0], 1);
  return generic(in, n, final);
}

int key_next(const KeySeq* table, size_t n_table, const KeySource& src, int* pending) {
  if (*pending >= 0) {
    const int c = *pending;
    *pending = -1;
    return c;
  }
  for (;;) {
    size_t n = 0;
    const uint8_t* in = src.peek(src.ctx, &n);
    if (n == 0) {
      if (!src.fill(src.ctx, false)) return -1;
      in = src.peek(src.ctx, &n);
      if (n == 0) return -1;
    }
    KeyResult r = key_decode(table, n_table, in, n, false);
    while (r.status == KeyStatus::need_more) {
      const bool more = src.fill(src.ctx, true);
      in = src.peek(src.ctx, &n);
      r = key_decode(table, n_table, in, n, !more);
    }
    src.consume(src.ctx, r.used);
    if (r.status == KeyStatus::dropped) {
      if (r.used == 0) return -1;
      continue;
    }
    if (r.n_codes == 2) {
      *pending = r.codes[1];
      return 0;
    }
    return r.codes[0];
  }
}
