// How the verifier reads the pages and slots it judges: in few large
// transfers, since a check of a full file otherwise makes one host call per
// node and two per record. An index file that fits is read whole at its first
// page; the data file through a few windows, each following a stream of
// reads that lie a little beyond one another (a walk in key order interleaves
// a few such runs of slots where the keys were changed); a slot that follows
// no stream is read by itself, and starts a stream of its own. What a page or slot
// holds is the same either way: only the number of host calls differs.
#include <cstring>

#include "isam/page_reader.h"
#include "isam/verify_internal.h"
#include "platform/dos/dos_file.h"

namespace isam::verify_impl {

namespace {

// Every index file of up to 4095 nodes (each index of a full file of 65,533
// records with keys of up to 14 bytes) is held whole.
constexpr uint32_t HOLD_CAP = 2u << 20;
constexpr uint32_t WINDOW_CAP = 64u * 1024;

// Two rooms, so that two walks of one check may each hold their index at
// once on threads of their own (verify.cpp). A room's pages are touched
// only when a file is held in it.
uint8_t held[2][HOLD_CAP];
uint8_t windows[STREAMS][WINDOW_CAP];

verify_read_fn observer = nullptr;
void* observer_ctx = nullptr;

// Reads [off, off + n) of the file `label` into buf in whole transfers
// (format::read_span); returns the bytes that arrived before the first short
// or failed transfer, which the observer is told.
uint32_t read_span(int16_t handle, const char* label, uint8_t* buf, uint32_t off, uint32_t n) {
  const uint32_t got = format::read_span(handle, buf, off, n);
  tell_data_span(label, buf, off, got);
  return got;
}

// Index x held whole in g's hold buffer, read at once when g does not hold
// it yet; a file too large or one that comes short is held as far as it
// arrived (page_bytes then asks the host for the pages past that).
void hold_index(State& g, const Index& x) {
  if (g.hold_set && g.hold_handle == x.handle) return;
  g.hold_set = true;
  g.hold_handle = x.handle;
  const uint32_t size = static_cast<uint32_t>(x.info.file_size);
  g.hold_len = size <= HOLD_CAP ? read_span(x.handle, x.label, g.hold_buf, 0, size) : 0;
}

}  // namespace

uint8_t* hold_room(int which) { return held[which]; }

void tell_data_span(const char* label, const uint8_t* buf, uint32_t off, uint32_t n) {
  if (observer != nullptr && n > 0) observer(observer_ctx, label, off, buf, n);
}

const uint8_t* page_bytes(State& g, const Index& x, int32_t node, uint8_t* buf) {
  if (!page_in_file(node, x.info.file_size)) return nullptr;
  const int64_t off = static_cast<int64_t>(node) * PAGE;
  hold_index(g, x);
  if (off + PAGE <= g.hold_len) return g.hold_buf + off;
  return read_index_page(x.handle, node, x.info.file_size, buf) ? buf : nullptr;
}

bool read_page(State& g, const Index& x, int32_t node, uint8_t* buf) {
  const uint8_t* p = page_bytes(g, x, node, buf);
  if (p != nullptr && p != buf) memcpy(buf, p, PAGE);
  return p != nullptr;
}

bool read_record(State& g, uint32_t slot) {
  const int64_t off = static_cast<int64_t>(slot) * g.record_len;
  if (g.record_len <= 0 || g.record_len > MAX_RECORD || off + g.record_len > g.dat.file_size) return false;
  const uint32_t at = static_cast<uint32_t>(off), n = static_cast<uint32_t>(g.record_len);
  ++g.tick;
  Stream* follows = nullptr;
  Stream* oldest = &g.streams[0];
  for (Stream& s : g.streams) {
    if (s.len > 0 && at >= s.start && at + n <= s.start + s.len) {
      memcpy(g.record, windows[&s - g.streams] + (at - s.start), n);
      s.last = at;
      s.used = g.tick;
      return true;
    }
    if (s.used != 0 && at >= s.last && at - s.last < WINDOW_CAP) follows = &s;
    if (s.used < oldest->used) oldest = &s;
  }
  if (follows != nullptr) {
    // The walk goes on from this stream's last slot: its window moves here.
    Stream& s = *follows;
    const uint32_t start = at & ~static_cast<uint32_t>(PAGE - 1);
    const uint32_t size = static_cast<uint32_t>(g.dat.file_size);
    s.start = start;
    s.len = read_span(g.dat_handle, g.dat_label, windows[&s - g.streams], start,
                      size - start < WINDOW_CAP ? size - start : WINDOW_CAP);
    s.last = at;
    s.used = g.tick;
    if (at + n <= s.start + s.len) {
      memcpy(g.record, windows[&s - g.streams] + (at - s.start), n);
      return true;
    }
  } else {
    // Perhaps the start of a new stream: the next read tells.
    oldest->len = 0;
    oldest->last = at;
    oldest->used = g.tick;
  }
  return dos_read_at(g.dat_handle, g.record, static_cast<uint16_t>(n), at) == g.record_len;
}

}  // namespace isam::verify_impl

void isam::verify_observe_reads(verify_read_fn fn, void* ctx) {
  verify_impl::observer = fn;
  verify_impl::observer_ctx = ctx;
}
