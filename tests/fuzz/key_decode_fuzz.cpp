// The key decoder over arbitrary byte streams with arbitrary pauses, fed the
// way the console feeds it: a 1024-byte input buffer, filled one byte at a
// time (a terminal) or as much as has arrived (a pipe), a wait for more after
// an unfinished sequence that may run out.
//
// Input: byte 0 picks the feeding (bit 0: terminal), how many sequences of
// the terminal's own come first (bits 1..2; each is a name index, a length
// up to 16 and its bytes), and whether each buffer the key loop looks at is
// also decoded as final (bit 3; else as the loop itself decodes it). The rest
// is the stream: 0xFF means "the wait ran out here", 0xFE x stands for the
// byte x, any other byte for itself.
//
// Checked: the decoder never asks to wait when it may not, takes between 1 and
// the bytes it was given, gives keys a DOS program can read (an extended key
// is 0 and a non-zero scan code; a plain key is never 0, which would read as
// the start of an extended key), decodes the same from 16 bytes as from more,
// and the console's key loop ends with at most two codes per byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos/key_decode.h"

namespace {

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "FINDING: %s\n", what);
  std::abort();
}

struct Name {
  uint8_t code;
  bool extended;
};
// The keys the console asks the terminal's entry for.
const Name kNames[22] = {{59, true}, {60, true}, {61, true}, {62, true}, {63, true}, {64, true},
                         {65, true}, {66, true}, {67, true}, {68, true}, {71, true}, {72, true},
                         {73, true}, {75, true}, {77, true}, {79, true}, {80, true}, {81, true},
                         {82, true}, {83, true}, {8, false},  {13, false}};

const KeySeq* g_table;
size_t g_n_table;

bool same(const KeyResult& a, const KeyResult& b) {
  return a.status == b.status && a.used == b.used && a.n_codes == b.n_codes &&
         (a.n_codes < 1 || a.codes[0] == b.codes[0]) && (a.n_codes < 2 || a.codes[1] == b.codes[1]);
}

KeyResult decode(const uint8_t* in, size_t n, bool final) {
  KeyResult r = key_decode(g_table, g_n_table, in, n, final);
  if (r.status == KeyStatus::need_more && (final || n >= KEY_SEQ_MAX))
    finding("the decoder waits for more where it may not");
  if (r.status != KeyStatus::need_more && n >= 1 && (r.used < 1 || r.used > n))
    finding("the decoder takes no bytes, or more than it was given");
  if (r.status == KeyStatus::key) {
    if (r.n_codes == 2) {
      if (r.codes[0] != 0 || r.codes[1] == 0) finding("an extended key is not 0 and a scan code");
    } else if (r.n_codes == 1) {
      if (r.codes[0] == 0) finding("a plain key of code 0 reads as the start of an extended key");
    } else {
      finding("a key of neither one nor two codes");
    }
  }
  if (n > KEY_SEQ_MAX && !same(r, key_decode(g_table, g_n_table, in, KEY_SEQ_MAX, final)))
    finding("bytes beyond the longest sequence change what the decoder gives");
  return r;
}

// The stream: bytes and pauses.
struct Event {
  bool pause;
  uint8_t byte;
};

struct Console {
  const std::vector<Event>* ev;
  size_t next = 0;
  bool tty = false;
  bool final_checks = false;  // each buffer is also put to the decoder as the last bytes there are
  uint8_t inbuf[1024];
  size_t in_pos = 0, in_len = 0;
  bool ended = false;
  int pending_scan = -1;
  int waits = 0;  // short waits since the last key

  size_t avail() const { return in_len - in_pos; }

  // timed: the short wait after Esc, which a pause runs out.
  bool fill(bool timed) {
    if (ended) return false;
    if (in_pos > 0) {
      std::memmove(inbuf, inbuf + in_pos, avail());
      in_len -= in_pos;
      in_pos = 0;
    }
    if (in_len == sizeof inbuf) return false;
    if (!timed)
      while (next < ev->size() && (*ev)[next].pause) ++next;  // a blocking read waits past pauses
    if (next >= ev->size()) {
      ended = true;
      return false;
    }
    if ((*ev)[next].pause) {
      ++next;
      return false;
    }
    size_t want = tty ? 1 : sizeof inbuf - in_len;
    while (want > 0 && next < ev->size() && !(*ev)[next].pause) {
      inbuf[in_len++] = (*ev)[next++].byte;
      --want;
    }
    return true;
  }

  // The console's own key loop, fed from the stream. Every buffer it looks
  // at is also put to the decoder directly, as final or not as the input
  // says, so that across inputs each call it could make is checked.
  int get_key() {
    static const KeySource source{
        nullptr,
        [](void* ctx, size_t* n) -> const uint8_t* {
          Console& c = *static_cast<Console*>(ctx);
          *n = c.avail();
          if (*n > 0) decode(c.inbuf + c.in_pos, *n, c.final_checks);
          return c.inbuf + c.in_pos;
        },
        [](void* ctx, bool short_wait) {
          Console& c = *static_cast<Console*>(ctx);
          if (short_wait && ++c.waits > int(KEY_SEQ_MAX) + 2) finding("the decoder keeps asking for more");
          return c.fill(short_wait);
        },
        [](void* ctx, size_t n) {
          Console& c = *static_cast<Console*>(ctx);
          c.in_pos += n;
          c.waits = 0;
        },
    };
    KeySource mine = source;
    mine.ctx = this;
    return key_next(g_table, g_n_table, mine, &pending_scan);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t p = 0;
  const uint8_t flags = data[p++];
  char texts[3][KEY_SEQ_MAX + 1];
  KeySeq table[3 + 64];
  size_t n_table = 0;
  const int own = (flags >> 1) & 3;
  for (int i = 0; i < own && p + 2 <= size; ++i) {
    const Name& nm = kNames[data[p++] % 22];
    size_t len = data[p++] % (KEY_SEQ_MAX + 1);
    size_t k = 0;
    for (; k < len && p < size && data[p] != 0; ++k) texts[i][k] = char(data[p++]);
    texts[i][k] = '\0';
    if (k == 0) continue;  // an entry the terminal does not have
    table[n_table++] = {texts[i], nm.code, nm.extended};
  }
  for (size_t i = 0; i < key_fallback_count && n_table < sizeof table / sizeof table[0]; ++i)
    table[n_table++] = key_fallback_table[i];
  g_table = table;
  g_n_table = n_table;

  std::vector<Event> ev;
  size_t bytes = 0;
  for (; p < size; ++p) {
    if (data[p] == 0xFF) {
      ev.push_back({true, 0});
    } else if (data[p] == 0xFE && p + 1 < size) {
      ev.push_back({false, data[++p]});
      ++bytes;
    } else {
      ev.push_back({false, data[p]});
      ++bytes;
    }
  }

  Console con;
  con.ev = &ev;
  con.tty = (flags & 1) != 0;
  con.final_checks = (flags & 8) != 0;
  size_t codes = 0;
  bool extended_next = false;
  for (;;) {
    const int c = con.get_key();
    if (c < 0) break;
    if (extended_next && c == 0) finding("an extended key's scan code is 0");
    extended_next = !extended_next && c == 0;
    if (++codes > 2 * bytes) finding("more codes than two per byte");
  }
  if (extended_next) finding("the input ends inside an extended key");
  if (!con.ended || con.avail() != 0) finding("the keys stop before the input has been read");
  return 0;
}
