// Verifier of indexed files. Reads the index files and the data file page by
// page straight from disk and knows their formats on its own: nothing here
// comes from the engine, so that the engine's files are judged, not trusted.
//
// The working state is one static record of fixed size: bitmaps over every
// node number (32768) and every slot number (65536), a stack of node pages for
// the walk, and one record buffer. Nothing is allocated.
#include "isam/verify.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/dos_file.h"

namespace {

constexpr int32_t PAGE = 512;
constexpr int32_t NODE_HEAD = 4;          // count, link
constexpr int32_t HEADER_LEN = 40;
constexpr int32_t MAX_NEXT_NEW = 65534;   // slots are handed out up to 65533
constexpr int32_t MAX_KEY = 30;
constexpr int32_t MAX_RECORD = 512;
constexpr int32_t DAT_HEADER_LEN = 6;
// A tree of at most 32767 nodes with sound fill has at most 6 levels; the walk
// goes far deeper before it gives up on a branch, so that underfull trees are
// still walked whole.
constexpr int MAX_LEVELS = 24;
constexpr int PATH_CAP = 600;
constexpr int LABEL_CAP = 48;
constexpr int LINE_CAP = 400;

const char* const EXT[3] = {".IXP", ".IX1", ".IX2"};

// Puts the low byte first whatever the host's byte order: bytes 34 12 (hex) give 0x1234.
uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int16_t get_i16(const uint8_t* p) { return static_cast<int16_t>(get_u16(p)); }

// One bit per number: number 13 is bit 5 of byte 1. Numbers from N up test as unset and are
// ignored by set, so a bad number cannot touch memory outside the array.
template <uint32_t N>
struct Bitmap {
  uint8_t bits[N / 8];
  bool test(uint32_t i) const { return i < N && (bits[i >> 3] >> (i & 7) & 1) != 0; }
  void set(uint32_t i) {
    if (i < N) bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | (1u << (i & 7)));
  }
  void clear() { memset(bits, 0, sizeof bits); }
};

// One level of the walk. Each level keeps its own copy of the page, so a parent's remaining
// entries are still at hand when the walk comes back from a subtree.
struct Frame {
  int16_t node;
  int16_t count;
  int16_t next;     // next entry to hand out once its left subtree is done
  bool leaf;
  bool link_done;   // the leftmost subtree has been entered
  uint8_t page[PAGE];
};

struct Index {
  int16_t handle;
  bool walkable;     // header values allow a walk of the tree
  bool key_in_record;  // the key lies inside the record: records can be compared
  char label[LABEL_CAP];
  verify_index_info info;
};

enum class Mode { check, visit };

struct State {
  verify_report_fn report;
  // Handed unchanged to both the report function and the entry function.
  void* ctx;
  int32_t problems;
  Mode mode;
  char base[PATH_CAP];  // directory text followed by the base name
  bool base_ok;
  Index ix[3];
  int n_index;          // index files that belong to the file (1 + secondaries)
  // data file
  int16_t dat_handle;
  char dat_label[LABEL_CAP];
  verify_data_info dat;
  bool dat_ok;          // slots can be read and judged
  int32_t record_len, pkey_off, pkey_len;
  // Secondary entries are judged against slot_used, which says nothing until the primary walk has
  // filled it.
  bool primary_walked;
  // walk
  Bitmap<32768> in_tree, on_free;
  // slot_used is filled by the primary entries, slot_free by the free chain, slot_seen by the
  // secondary index being checked.
  Bitmap<65536> slot_used, slot_free, slot_seen;
  Frame stack[MAX_LEVELS];
  // Level of the first leaf reached, counted from 0, or -1 before any leaf; later leaves are
  // measured against it.
  int32_t leaf_depth;
  bool have_prev;
  uint8_t prev_key[MAX_KEY];
  uint16_t prev_recno;
  uint8_t record[MAX_RECORD];
  uint8_t page[PAGE];
  verify_entry_fn user_fn;
};

// The single working state, wiped by start(). A second verification must not begin from a callback
// or another thread while one is running.
State g;

__attribute__((format(printf, 1, 2))) void problem(const char* fmt, ...) {
  // Counted before the callback is looked at, so the returned total is right even when the caller
  // passes no report function.
  ++g.problems;
  if (g.report == nullptr) return;
  char line[LINE_CAP];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // File names and other text in the message may hold line breaks; each problem must stay one
  // line.
  for (char* p = line; *p != '\0'; ++p)
    if (*p == '\n' || *p == '\r') *p = ' ';
  g.report(g.ctx, line);
}

// Lower-case hex of n bytes (n <= MAX_KEY) into out, which holds 2 * MAX_KEY + 1.
const char* hex(const uint8_t* p, int32_t n, char* out) {
  static const char digits[] = "0123456789abcdef";
  if (n > MAX_KEY) n = MAX_KEY;
  for (int32_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  // A zero or negative length gives an empty string.
  out[2 * (n < 0 ? 0 : n)] = '\0';
  return out;
}

// Hands each run i..j of numbers within lo..hi for which pred holds to emit.
template <typename Pred, typename Emit>
void report_runs(int32_t lo, int32_t hi, Pred pred, Emit emit) {
  int32_t i = lo;
  while (i <= hi) {
    if (!pred(i)) {
      ++i;
      continue;
    }
    // Stretches the run as far as pred holds. Over 1..6 with pred true for 2, 3 and 5, emit gets
    // (2, 3) and then (5, 5). An empty range (hi below lo) emits nothing.
    int32_t j = i;
    while (j + 1 <= hi && pred(j + 1)) ++j;
    emit(i, j);
    i = j + 1;
  }
}

bool make_path(const char* ext, char* out) {
  // snprintf returns the length the full text would need, so a result of PATH_CAP or more means
  // that the path was cut off.
  int n = snprintf(out, PATH_CAP, "%s%s", g.base, ext);
  return n > 0 && n < PATH_CAP;
}

bool read_page(const Index& x, int32_t node, uint8_t* buf) {
  // Node 0 is the header page, so node 3 starts at byte 1536. The 64-bit offset is compared with
  // the file size first, which refuses a partial last page without reading it.
  int64_t off = static_cast<int64_t>(node) * PAGE;
  if (node < 0 || off + PAGE > x.info.file_size) return false;
  return dos_read_at(x.handle, buf, PAGE, static_cast<uint32_t>(off)) == PAGE;
}

bool read_record(uint32_t slot) {
  // Slot n starts at n * record_len: with 100-byte records slot 3 is at byte 300. The length test
  // comes before the read because g.record holds only MAX_RECORD bytes. Each call overwrites that
  // one buffer.
  int64_t off = static_cast<int64_t>(slot) * g.record_len;
  if (g.record_len <= 0 || g.record_len > MAX_RECORD || off + g.record_len > g.dat.file_size) return false;
  return dos_read_at(g.dat_handle, g.record, static_cast<uint16_t>(g.record_len), static_cast<uint32_t>(off)) ==
         g.record_len;
}

// ---- headers ---------------------------------------------------------------

void open_index(int k) {
  Index& x = g.ix[k];
  verify_index_info& h = x.info;
  // Stays -1 when the file cannot be opened, which tells it apart from an empty file.
  h.file_size = -1;
  char path[PATH_CAP];
  if (!make_path(EXT[k], path)) {
    problem("%s: the path is too long", x.label);
    return;
  }
  x.handle = dos_open(path, DosAccess::read);
  if (x.handle < 0) {
    problem("%s: cannot be opened", x.label);
    return;
  }
  h.file_size = dos_file_size(x.handle);
  uint8_t raw[HEADER_LEN];
  if (dos_read_at(x.handle, raw, HEADER_LEN, 0) != HEADER_LEN) {
    problem("%s: the %d-byte header cannot be read whole (file of %d bytes)", x.label, HEADER_LEN,
            static_cast<int>(h.file_size));
    return;
  }
  // Set only once the whole header has been read; open_all judges no index without it.
  h.present = true;
  memcpy(h.file_name, raw, 8);
  // The name fills its 8 bytes without a terminator, so one is added.
  h.file_name[8] = '\0';
  h.index_no = get_i16(raw + 9);
  h.n_secondary = get_i16(raw + 11);
  h.key_len = get_i16(raw + 13);
  h.entry_len = get_i16(raw + 15);
  h.order = get_i16(raw + 17);
  h.key_offset = get_i16(raw + 19);
  h.record_len = get_i16(raw + 21);
  h.last_node = get_i16(raw + 23);
  h.free_node = get_i16(raw + 25);
  h.root_node = get_i16(raw + 27);
  h.grow_blocks = get_i16(raw + 29);
}

// Judges the B-tree fields of one header; sets `walkable`.
void check_tree_header(int k) {
  Index& x = g.ix[k];
  const verify_index_info& h = x.info;
  const char* l = x.label;
  // Cleared only by faults that would mislead the walk: a bad key or entry length, order,
  // last_node or root. A wrong index_no, free_node or file length is reported, and the tree is
  // still walked.
  bool ok = true;
  if (h.index_no != k) problem("%s: index_no is %d, not %d", l, h.index_no, k);
  // The tests are chained so that the division by entry_len runs only once it is known to be
  // key_len + 4, hence at least 5. For key_len 10, entry_len is 14, 508 / 14 gives 36 and the
  // order must be 18.
  if (h.key_len < 1 || h.key_len > MAX_KEY) {
    problem("%s: key_len %d lies outside 1..30", l, h.key_len);
    ok = false;
  } else if (h.entry_len != h.key_len + 4) {
    problem("%s: entry_len %d is not key_len %d + 4", l, h.entry_len, h.key_len);
    ok = false;
  } else if (h.order != ((PAGE - NODE_HEAD) / h.entry_len) >> 1) {
    problem("%s: order %d is not (508 / entry_len %d) >> 1 = %d", l, h.order, h.entry_len,
            ((PAGE - NODE_HEAD) / h.entry_len) >> 1);
    ok = false;
  }
  if (h.last_node < 1) {
    problem("%s: last_node %d is below 1", l, h.last_node);
    ok = false;
  } else if (h.root_node < 1 || h.root_node > h.last_node) {
    problem("%s: root_node %d lies outside 1..last_node %d", l, h.root_node, h.last_node);
    ok = false;
  }
  if (h.free_node < 0 || h.free_node > h.last_node)
    problem("%s: free_node %d lies outside 0..last_node %d", l, h.free_node, h.last_node);
  if (h.file_size % PAGE != 0)
    problem("%s: file of %d bytes is not a whole number of 512-byte pages", l, static_cast<int>(h.file_size));
  if (h.last_node >= 1) {
    int32_t pages = h.file_size / PAGE;
    // The header takes page 0, so last_node 9 needs 10 pages.
    int32_t want = h.last_node + 1;
    if (pages < want)
      problem("%s: file holds %d pages, but last_node %d needs %d", l, static_cast<int>(pages), h.last_node,
              static_cast<int>(want));
    else if (pages > want)
      problem("%s: file holds %d pages beyond last_node %d", l, static_cast<int>(pages - want), h.last_node);
  }
  x.walkable = ok;
}

// Judges the fields of the primary header that describe the whole file.
void check_primary_header() {
  const verify_index_info& h = g.ix[0].info;
  const char* l = g.ix[0].label;
  // These are copied before they are judged; dat_ok and key_in_record say whether they may be
  // used.
  g.record_len = h.record_len;
  g.pkey_off = h.key_offset;
  g.pkey_len = h.key_len;
  int nsec = h.n_secondary;
  if (nsec < 0 || nsec > 2) {
    problem("%s: n_secondary %d lies outside 0..2", l, nsec);
    // With an unusable count only the primary index is checked.
    nsec = 0;
  }
  // Record length 0 marks an index without a data file, which has no secondary indexes to open
  // either.
  g.n_index = h.record_len == 0 ? 1 : 1 + nsec;
  if (h.key_offset < 0 && h.record_len == 0)
    problem("%s: key_offset %d is negative", l, h.key_offset);
  if (h.record_len == 0) return;
  bool ok = g.ix[0].walkable;
  // A freed slot keeps its primary key and stores the 2-byte chain link right after it, so both
  // must fit in the record. With offset 50 and a 12-byte key the record needs at least 64 bytes.
  // walk_free_chain relies on this when it reads the link.
  if (h.record_len < 0 || h.record_len > MAX_RECORD) {
    problem("%s: record_len %d lies outside 0..512", l, h.record_len);
    ok = false;
    // Without a sound record length the secondary keys cannot be placed in a record, so those
    // indexes are not opened.
    g.n_index = 1;
  } else if (h.key_offset < 0 || h.key_offset + h.key_len + 2 > h.record_len) {
    problem("%s: record_len %d cannot hold the primary key (offset %d, %d bytes) and the free link after it", l,
            h.record_len, h.key_offset, h.key_len);
    ok = false;
  } else if (h.record_len < DAT_HEADER_LEN) {
    problem("%s: record_len %d is below 6: slot 1 overlaps the data file header", l, h.record_len);
  }
  if (h.grow_blocks < 1) {
    problem("%s: grow_blocks %d is below 1", l, h.grow_blocks);
    ok = false;
  }
  // Starts from `walkable`, so check_tree_header must have run on the primary index before.
  g.ix[0].key_in_record = ok;
  g.dat_ok = ok;  // confirmed or withdrawn once the data file header is read
}

void check_secondary_header(int k) {
  Index& x = g.ix[k];
  const verify_index_info& h = x.info;
  const verify_index_info& p = g.ix[0].info;
  const char* l = x.label;
  // Fields that describe the whole file are repeated in each header and must agree. A difference
  // is reported but does not stop the walk of this index.
  if (h.n_secondary != p.n_secondary)
    problem("%s: n_secondary %d differs from the primary index's %d", l, h.n_secondary, p.n_secondary);
  if (h.record_len != p.record_len)
    problem("%s: record_len %d differs from the primary index's %d", l, h.record_len, p.record_len);
  if (h.grow_blocks != p.grow_blocks)
    problem("%s: grow_blocks %d differs from the primary index's %d", l, h.grow_blocks, p.grow_blocks);
  // No room for a free link is asked for here, since the link follows the primary key. When this
  // is false the entries are still checked against the slots, but not against the record's bytes.
  x.key_in_record = x.walkable && h.key_offset >= 0 && h.key_offset + h.key_len <= g.record_len;
  if (x.walkable && !x.key_in_record)
    problem("%s: the key (offset %d, %d bytes) does not lie inside the %d-byte record", l, h.key_offset, h.key_len,
            static_cast<int>(g.record_len));
}

void open_data() {
  verify_data_info& d = g.dat;
  // As for an index, -1 means that the file could not be opened.
  d.file_size = -1;
  char path[PATH_CAP];
  if (!make_path(".DAT", path)) {
    problem("%s: the path is too long", g.dat_label);
    g.dat_ok = false;
    return;
  }
  g.dat_handle = dos_open(path, DosAccess::read);
  if (g.dat_handle < 0) {
    problem("%s: cannot be opened", g.dat_label);
    g.dat_ok = false;
    return;
  }
  d.file_size = dos_file_size(g.dat_handle);
  uint8_t raw[DAT_HEADER_LEN];
  if (dos_read_at(g.dat_handle, raw, DAT_HEADER_LEN, 0) != DAT_HEADER_LEN) {
    problem("%s: the 6-byte header cannot be read whole (file of %d bytes)", g.dat_label,
            static_cast<int>(d.file_size));
    g.dat_ok = false;
    return;
  }
  d.present = true;
  d.next_new = get_u16(raw);
  d.free_head = get_u16(raw + 2);
  d.grow_count = get_u16(raw + 4);
  const char* l = g.dat_label;
  // Slot numbers start at 1, so 1 is the lowest valid value and means that no slot has been handed
  // out. With 0 the later next_new - 1 would wrap around, so dat_ok is withdrawn.
  if (d.next_new < 1) {
    problem("%s: next_new is 0", l);
    g.dat_ok = false;
  } else if (d.next_new > MAX_NEXT_NEW) {
    problem("%s: next_new %u lies beyond %d", l, d.next_new, MAX_NEXT_NEW);
  }
  if (d.grow_count < 1) problem("%s: grow_count is 0", l);
  const verify_index_info& p = g.ix[0].info;
  // Worked out in 64 bits because the product can exceed 32. The file grows in whole steps:
  // grow_count 3 with grow_blocks 8 must give 3 * 8 * 512 = 12288 bytes.
  int64_t counted = static_cast<int64_t>(d.grow_count) * p.grow_blocks * PAGE;
  if (p.grow_blocks >= 1 && counted != d.file_size)
    problem("%s: file of %d bytes, but grow_count %u x grow_blocks %d x 512 = %lld", l,
            static_cast<int>(d.file_size), d.grow_count, p.grow_blocks, static_cast<long long>(counted));
  if (g.dat_ok && d.next_new > 1) {
    // next_new is the first slot not yet handed out, so its offset is the end of the last one:
    // with next_new 5 and 100-byte records, slot 4 must end by byte 500.
    int64_t end = static_cast<int64_t>(d.next_new) * g.record_len;  // end of slot next_new - 1
    if (end > d.file_size)
      problem("%s: slot %u ends at byte %lld, beyond the end of the file (%d bytes)", l, d.next_new - 1u,
              static_cast<long long>(end), static_cast<int>(d.file_size));
  }
}

// ---- data file free chain ---------------------------------------------------

void walk_free_chain() {
  uint32_t slot = g.dat.free_head;
  const char* l = g.dat_label;
  // Link 0 ends the chain. Each pass either stops or marks a slot not marked before, so even a
  // damaged chain comes to an end.
  while (slot != 0) {
    if (slot >= g.dat.next_new) {
      problem("%s: the free chain names slot %u, outside the slots handed out (1..%u)", l, slot,
              g.dat.next_new - 1u);
      return;
    }
    if (g.slot_free.test(slot)) {
      problem("%s: the free chain runs into slot %u a second time (a cycle)", l, slot);
      return;
    }
    // Marked and counted before the read, so a slot that cannot be read is not reported again as
    // neither used nor free.
    g.slot_free.set(slot);
    ++g.dat.free_slots;
    if (!read_record(slot)) {
      problem("%s: free slot %u cannot be read whole", l, slot);
      return;
    }
    // The link lies inside the buffer because check_primary_header required offset + key length +
    // 2 to fit in the record.
    slot = get_u16(g.record + g.pkey_off + g.pkey_len);
  }
}

// ---- tree walk ----------------------------------------------------------------

const uint8_t* entry_at(const uint8_t* page, int32_t i, int32_t entry_len) {
  // An entry is the subtree of greater keys (2 bytes), the record number (2 bytes), then the key.
  return page + NODE_HEAD + i * entry_len;
}

void check_order(int k, const uint8_t* key, uint16_t recno, int32_t node) {
  const Index& x = g.ix[k];
  int32_t n = x.info.key_len;
  char a[2 * MAX_KEY + 1], b[2 * MAX_KEY + 1];
  // The first entry of a walk has nothing before it; walk_tree resets the flag for each index.
  if (g.have_prev) {
    int c = memcmp(g.prev_key, key, static_cast<size_t>(n));  // unsigned bytes
    // A primary key must be unique whatever its record number. In a secondary index equal keys are
    // allowed but must rise by record number, so record 7 after record 9 under one key is out of
    // order.
    if (k == 0 && c == 0)
      problem("%s: key %s appears twice (node %d)", x.label, hex(key, n, a), static_cast<int>(node));
    else if (c > 0 || (c == 0 && g.prev_recno > recno))
      problem("%s: key %s record %u in node %d is out of order after key %s record %u", x.label, hex(key, n, a),
              recno, static_cast<int>(node), hex(g.prev_key, n, b), g.prev_recno);
    else if (c == 0 && g.prev_recno == recno)
      problem("%s: entry key %s record %u appears twice (node %d)", x.label, hex(key, n, a), recno,
              static_cast<int>(node));
  }
  // Moves on even after a fault, so each entry is judged against its direct neighbour only.
  memcpy(g.prev_key, key, static_cast<size_t>(n));
  g.prev_recno = recno;
  g.have_prev = true;
}

void primary_entry(const uint8_t* key, uint16_t recno) {
  const Index& x = g.ix[0];
  int32_t n = x.info.key_len;
  char a[2 * MAX_KEY + 1], b[2 * MAX_KEY + 1];
  // Without a data file there are no slots to check, only the fixed marker that stands in for the
  // record number.
  if (g.record_len == 0) {
    if (recno != 0xFFFF)
      problem("%s: key %s carries record number %u; a file without data file carries 65535", x.label,
              hex(key, n, a), recno);
    return;
  }
  if (recno == 0xFFFF) {
    problem("%s: key %s carries the placeholder record number 65535", x.label, hex(key, n, a));
    return;
  }
  if (!g.dat_ok) return;
  // Checked before the bitmaps and the record are consulted, because only slots 1..next_new - 1
  // have been handed out.
  if (recno == 0 || recno >= g.dat.next_new) {
    problem("%s: key %s names slot %u, outside the slots handed out (1..%u)", x.label, hex(key, n, a), recno,
            g.dat.next_new - 1u);
    return;
  }
  // Reported without returning: the slot is still marked as used, so that secondary entries naming
  // it are not reported for the same fault.
  if (g.slot_free.test(recno))
    problem("%s: key %s names slot %u, which is on the free chain", x.label, hex(key, n, a), recno);
  if (g.slot_used.test(recno)) {
    problem("%s: key %s names slot %u, which another primary entry names too", x.label, hex(key, n, a), recno);
    return;
  }
  // Marked before the read for the same reason: an unreadable record still counts as in use.
  g.slot_used.set(recno);
  if (!read_record(recno)) {
    problem("%s: slot %u (key %s) cannot be read whole", g.dat_label, recno, hex(key, n, a));
    return;
  }
  if (memcmp(g.record + g.pkey_off, key, static_cast<size_t>(n)) != 0)
    problem("%s: slot %u holds primary key %s, not %s of its entry", g.dat_label, recno,
            hex(g.record + g.pkey_off, n, b), hex(key, n, a));
}

void secondary_entry(int k, const uint8_t* key, uint16_t recno) {
  const Index& x = g.ix[k];
  int32_t n = x.info.key_len;
  char a[2 * MAX_KEY + 1], b[2 * MAX_KEY + 1];
  // Both the slot range and slot_used are needed below, so without a usable data file or a
  // finished primary walk the entry is left unjudged.
  if (!g.dat_ok || !g.primary_walked) return;
  if (recno == 0 || recno >= g.dat.next_new) {
    problem("%s: key %s names slot %u, outside the slots handed out (1..%u)", x.label, hex(key, n, a), recno,
            g.dat.next_new - 1u);
    return;
  }
  if (!g.slot_used.test(recno)) {
    problem("%s: key %s names slot %u, %s", x.label, hex(key, n, a), recno,
            g.slot_free.test(recno) ? "which is on the free chain" : "which no primary entry names");
    return;
  }
  // A record has one entry in each secondary index. check_index works on one index at a time, and
  // slot_seen is cleared before each, so a second hit is a duplicate within this index.
  if (g.slot_seen.test(recno)) {
    problem("%s: slot %u has more than one entry (key %s)", x.label, recno, hex(key, n, a));
    return;
  }
  g.slot_seen.set(recno);
  if (!x.key_in_record || !read_record(recno)) return;  // header and primary walk reported these
  const uint8_t* have = g.record + x.info.key_offset;
  if (memcmp(have, key, static_cast<size_t>(n)) != 0)
    problem("%s: slot %u holds key %s at offset %d, not %s of its entry", x.label, recno, hex(have, n, b),
            x.info.key_offset, hex(key, n, a));
}

void visit_entry(int k, const uint8_t* key, uint16_t recno) {
  // Stays null when there is no usable data file, the slot is out of range or the read fails; the
  // entry function must allow for that. Otherwise it points to the shared buffer, which the next
  // entry overwrites.
  const uint8_t* rec = nullptr;
  if (g.dat_ok && recno >= 1 && recno < g.dat.next_new && read_record(recno)) rec = g.record;
  g.user_fn(g.ctx, key, g.ix[k].info.key_len, recno, rec, static_cast<int16_t>(g.record_len));
}

void on_entry(int k, const uint8_t* e, int32_t node) {
  const uint8_t* key = e + 4;
  uint16_t recno = get_u16(e + 2);
  // A visit only hands entries out; the order and slot checks, and the bitmaps they fill, belong
  // to check mode.
  if (g.mode == Mode::visit) {
    visit_entry(k, key, recno);
    return;
  }
  check_order(k, key, recno, node);
  if (k == 0) primary_entry(key, recno);
  else secondary_entry(k, key, recno);
}

// Reads and judges one node and pushes it at `depth`. Returns false when the
// node cannot be walked (its problem is reported).
bool enter(int k, int32_t node, int32_t parent, int depth) {
  Index& x = g.ix[k];
  verify_index_info& h = x.info;
  const char* l = x.label;
  // Faults that end a branch are reported in both modes; those that only judge the tree's shape
  // are left out of a visit.
  bool check = g.mode == Mode::check;
  if (node < 1 || node > h.last_node) {
    problem("%s: node %d named by node %d lies outside 1..last_node %d", l, static_cast<int>(node),
            static_cast<int>(parent), h.last_node);
    return false;
  }
  // Tested before the node is read, so a pointer back to an ancestor cannot make the walk go round
  // for ever.
  if (g.in_tree.test(static_cast<uint32_t>(node))) {
    problem("%s: node %d is reached a second time from node %d (a cycle or a shared subtree)", l,
            static_cast<int>(node), static_cast<int>(parent));
    return false;
  }
  if (depth >= MAX_LEVELS) {
    problem("%s: the tree is deeper than %d levels at node %d", l, MAX_LEVELS, static_cast<int>(node));
    return false;
  }
  // Set before the read, so that an unreadable node is not reported again by check_index as
  // belonging nowhere.
  g.in_tree.set(static_cast<uint32_t>(node));
  // The depth test above keeps this index within the stack. The caller raises its stack pointer
  // only on true, so after a failure the frame is simply filled anew.
  Frame& f = g.stack[depth];
  if (!read_page(x, node, f.page)) {
    problem("%s: node %d cannot be read whole", l, static_cast<int>(node));
    return false;
  }
  int32_t count = get_i16(f.page);
  // The most entries the page can physically hold: 36 for an entry_len of 14. A greater count
  // would send entry_at past the end of the page, so the branch is given up.
  int32_t fit = (PAGE - NODE_HEAD) / h.entry_len;
  if (count < 0 || count > fit) {
    problem("%s: node %d holds the impossible count %d", l, static_cast<int>(node), static_cast<int>(count));
    return false;
  }
  ++h.tree_nodes;
  h.entries += count;
  int32_t link = get_i16(f.page + 2);
  f.node = static_cast<int16_t>(node);
  f.count = static_cast<int16_t>(count);
  f.next = 0;
  // A leaf has no leftmost subtree, so link 0 alone decides; the subtree fields of its entries are
  // judged further down.
  f.leaf = link == 0;
  f.link_done = false;
  if (f.leaf) {
    // The walk goes down the leftmost links first, so the first leaf met is the leftmost one and
    // sets the level for all others.
    if (g.leaf_depth < 0) {
      g.leaf_depth = depth;
      if (check && node != 1) problem("%s: the leftmost leaf is node %d, not node 1", l, static_cast<int>(node));
    } else if (check && depth != g.leaf_depth) {
      problem("%s: leaf node %d lies at level %d, the leftmost leaf at level %d", l, static_cast<int>(node),
              depth + 1, static_cast<int>(g.leaf_depth) + 1);
    }
  }
  if (!check) return true;
  // A node holds order - 1 to 2 * order - 1 entries: 17 to 35 for order 18, although 36 would fit.
  // The root may hold fewer.
  int32_t most = 2 * h.order - 1;
  if (count > most)
    problem("%s: node %d holds %d entries, more than %d", l, static_cast<int>(node), static_cast<int>(count),
            static_cast<int>(most));
  if (depth > 0 && count < h.order - 1)
    problem("%s: node %d holds %d entries, fewer than %d", l, static_cast<int>(node), static_cast<int>(count),
            h.order - 1);
  // An empty root is right only for an empty index, whose single leaf is node 1.
  if (depth == 0 && count == 0) {
    if (link != 0)
      problem("%s: root node %d has no entries but a subtree (node %d)", l, static_cast<int>(node),
              static_cast<int>(link));
    else if (node != 1)
      problem("%s: the index is empty but its root is node %d, not node 1", l, static_cast<int>(node));
  }
  // Subtree numbers must be all zero in a leaf and all nonzero in an inner node. Faults are only
  // reported: walk_tree ignores them in a leaf and passes over a zero in an inner node.
  for (int32_t i = 0; i < count; ++i) {
    int32_t child = get_i16(entry_at(f.page, i, h.entry_len));
    if (f.leaf && child != 0)
      problem("%s: leaf node %d names subtree %d in entry %d", l, static_cast<int>(node), static_cast<int>(child),
              static_cast<int>(i));
    else if (!f.leaf && child == 0)
      problem("%s: inner node %d has no subtree after entry %d", l, static_cast<int>(node), static_cast<int>(i));
  }
  return true;
}

// Walks index k in key order from its root.
void walk_tree(int k) {
  Index& x = g.ix[k];
  g.in_tree.clear();
  g.leaf_depth = -1;
  g.have_prev = false;
  // On failure depth stays 0 and no entry is handed out.
  if (!enter(k, x.info.root_node, 0, 0)) return;
  // Frames 0..sp - 1 are in use, so sp is also the level at which a child is entered.
  int sp = 1;
  int32_t entry_len = x.info.entry_len;
  while (sp > 0) {
    Frame& f = g.stack[sp - 1];
    int32_t child = 0;
    if (f.leaf) {
      // The entries of a leaf have no subtrees between them, so they go out in one run.
      for (int32_t i = 0; i < f.count; ++i) on_entry(k, entry_at(f.page, i, entry_len), f.node);
      --sp;
      continue;
    }
    // An inner node gives its leftmost subtree, then entry 0, the subtree of entry 0, entry 1 and
    // so on. Any other order would make check_order report sound trees.
    if (!f.link_done) {
      f.link_done = true;
      child = get_i16(f.page + 2);
    } else if (f.next < f.count) {
      const uint8_t* e = entry_at(f.page, f.next, entry_len);
      on_entry(k, e, f.node);
      child = get_i16(e);
      // Advanced before the child is entered, so the node resumes at the following entry when the
      // child is done.
      ++f.next;
    } else {
      --sp;
      continue;
    }
    // A child that cannot be entered is skipped, not fatal: the parent stays on top and goes on
    // with its next entry. enter() writes only to stack[sp], so `f` is still intact here.
    if (child != 0 && enter(k, child, f.node, sp)) ++sp;
  }
  // Levels counted from 1; 0 when no leaf could be reached.
  x.info.depth = g.leaf_depth + 1;
}

void walk_free_nodes(int k) {
  Index& x = g.ix[k];
  verify_index_info& h = x.info;
  const char* l = x.label;
  // in_tree is left as it is: it holds the result of walk_tree for the same index, which must have
  // run just before.
  g.on_free.clear();
  int32_t n = h.free_node;
  while (n != 0) {
    if (n < 1 || n > h.last_node) {
      if (n != h.free_node)  // a bad free_node itself was reported with the header
        problem("%s: the free-node list names node %d, outside 1..last_node %d", l, static_cast<int>(n),
                h.last_node);
      return;
    }
    // Stops a circular list; without it the loop would not end.
    if (g.on_free.test(static_cast<uint32_t>(n))) {
      problem("%s: the free-node list runs into node %d a second time (a cycle)", l, static_cast<int>(n));
      return;
    }
    g.on_free.set(static_cast<uint32_t>(n));
    ++h.free_nodes;
    if (g.in_tree.test(static_cast<uint32_t>(n)))
      problem("%s: node %d is both on the free-node list and in the tree", l, static_cast<int>(n));
    if (!read_page(x, n, g.page)) {
      problem("%s: free node %d cannot be read whole", l, static_cast<int>(n));
      return;
    }
    if (get_i16(g.page) != 0)
      problem("%s: free node %d holds count %d, not 0", l, static_cast<int>(n), get_i16(g.page));
    // The list link sits where a tree node keeps its leftmost subtree; 0 ends the list.
    n = get_i16(g.page + 2);
  }
}

void check_index(int k) {
  Index& x = g.ix[k];
  // The tree goes first, since the free-node walk looks for nodes that are also in the tree. The
  // final sweep needs both bitmaps.
  walk_tree(k);
  walk_free_nodes(k);
  int32_t last = x.info.last_node;
  int32_t pages = x.info.file_size / PAGE;
  if (last > pages - 1) last = pages - 1;  // missing pages were reported with the header
  report_runs(
      1, last,
      [](int32_t i) {
        return !g.in_tree.test(static_cast<uint32_t>(i)) && !g.on_free.test(static_cast<uint32_t>(i));
      },
      [&x](int32_t i, int32_t j) {
        if (i == j)
          problem("%s: node %d is neither in the tree nor on the free-node list", x.label, static_cast<int>(i));
        else
          problem("%s: nodes %d..%d are neither in the tree nor on the free-node list", x.label,
                  static_cast<int>(i), static_cast<int>(j));
      });
}

// ---- driving ----------------------------------------------------------------

void close_all() {
  // A failed open leaves a negative handle and an unopened file keeps -1, so this works after an
  // early return at any point.
  for (Index& x : g.ix)
    if (x.handle >= 0) dos_close(x.handle);
  if (g.dat_handle >= 0) dos_close(g.dat_handle);
}

void start(const char* dir, const char* name, verify_report_fn report, void* ctx, Mode mode) {
  memset(&g, 0, sizeof g);
  g.report = report;
  g.ctx = ctx;
  g.mode = mode;
  g.dat_handle = -1;
  // 0 can be a valid handle, so after the memset the handles must be set to -1 or close_all would
  // close files that were never opened.
  for (Index& x : g.ix) x.handle = -1;
  if (dir == nullptr) dir = "";
  if (name == nullptr) name = "";
  int n = snprintf(g.base, sizeof g.base, "%s%s", dir, name);
  g.base_ok = n >= 0 && n < PATH_CAP;
  // At most 40 characters of the name, the 4 of the extension and the terminator make 45, within
  // LABEL_CAP.
  for (int k = 0; k < 3; ++k) snprintf(g.ix[k].label, LABEL_CAP, "%.40s%s", name, EXT[k]);
  snprintf(g.dat_label, LABEL_CAP, "%.40s.DAT", name);
  // A path that was cut off could name some other file, so it is dropped; open_all then stops.
  if (!g.base_ok) g.base[0] = '\0';
}

// Opens and judges every header; returns false when the primary index cannot
// be walked at all.
bool open_all() {
  if (!g.base_ok) {
    problem("%s: the path is too long", g.ix[0].label);
    return false;
  }
  open_index(0);
  if (!g.ix[0].info.present) return false;
  check_tree_header(0);
  check_primary_header();
  // n_index was set by check_primary_header just before. A secondary index that cannot be read is
  // passed over, and the others are still judged.
  for (int k = 1; k < g.n_index; ++k) {
    open_index(k);
    if (!g.ix[k].info.present) continue;
    check_tree_header(k);
    check_secondary_header(k);
  }
  // open_data can only withdraw dat_ok, never grant it, so there is no use in opening the file
  // once the header fields have failed.
  if (g.record_len != 0) {
    if (g.dat_ok) open_data();
  }
  return g.ix[0].walkable;
}

// Slots handed out that are neither in use nor free, and records in use that
// lack their entry in secondary index k.
void check_slots_left_over() {
  // With next_new 1 the range 1..0 is empty and nothing is reported.
  int32_t last = static_cast<int32_t>(g.dat.next_new) - 1;
  report_runs(
      1, last,
      [](int32_t i) {
        return !g.slot_used.test(static_cast<uint32_t>(i)) && !g.slot_free.test(static_cast<uint32_t>(i));
      },
      [](int32_t i, int32_t j) {
        if (i == j) problem("%s: slot %d is neither in use nor on the free chain", g.dat_label, static_cast<int>(i));
        else
          problem("%s: slots %d..%d are neither in use nor on the free chain", g.dat_label, static_cast<int>(i),
                  static_cast<int>(j));
      });
}

void check_secondary_complete(int k) {
  const Index& x = g.ix[k];
  // Compares slot_used from the primary walk with slot_seen of this index, so it must run after
  // check_index(k) and before slot_seen is cleared for the next one.
  int32_t last = static_cast<int32_t>(g.dat.next_new) - 1;
  report_runs(
      1, last,
      [](int32_t i) {
        return g.slot_used.test(static_cast<uint32_t>(i)) && !g.slot_seen.test(static_cast<uint32_t>(i));
      },
      [&x](int32_t i, int32_t j) {
        if (i == j) problem("%s: the record in slot %d has no entry", x.label, static_cast<int>(i));
        else
          problem("%s: the records in slots %d..%d have no entry", x.label, static_cast<int>(i),
                  static_cast<int>(j));
      });
}

}  // namespace

int32_t verify_indexed_file_summary(const char* dir, const char* name, verify_report_fn report, void* ctx,
                                    verify_summary* out) {
  // Starts by clearing the state, so results of an earlier verification do not carry over.
  start(dir, name, report, ctx, Mode::check);
  if (open_all()) {
    // Runs before the primary walk, because primary_entry looks up slot_free for each entry.
    if (g.dat_ok) walk_free_chain();
    check_index(0);
    g.primary_walked = true;
    // Counts distinct slots rather than entries: two primary entries naming one slot add 1. When
    // the data file was not read next_new is 0 and the loop does not run.
    g.dat.slots_in_use = 0;
    for (int32_t i = 1; i < static_cast<int32_t>(g.dat.next_new); ++i)
      if (g.slot_used.test(static_cast<uint32_t>(i))) ++g.dat.slots_in_use;
    if (g.dat_ok) check_slots_left_over();
    for (int k = 1; k < g.n_index; ++k) {
      if (!g.ix[k].walkable) continue;
      g.slot_seen.clear();
      check_index(k);
      if (g.dat_ok) check_secondary_complete(k);
    }
  }
  close_all();
  // Filled even when the headers stopped the check; `present` tells which files were really read.
  if (out != nullptr) {
    for (int k = 0; k < 3; ++k) out->index[k] = g.ix[k].info;
    out->data = g.dat;
  }
  return g.problems;
}

int32_t verify_indexed_file(const char* dir, const char* name, verify_report_fn report, void* ctx) {
  return verify_indexed_file_summary(dir, name, report, ctx, nullptr);
}

int32_t verify_walk_index(const char* dir, const char* name, int16_t keyno, verify_entry_fn entry,
                          verify_report_fn report, void* ctx) {
  // Visit mode also opens the data file, so that the entry function can be given the record with
  // each key.
  start(dir, name, report, ctx, Mode::visit);
  g.user_fn = entry;
  if (open_all()) {
    if (keyno < 0 || keyno >= g.n_index) {
      problem("%s: the file has no index %d", g.ix[0].label, keyno);
    } else if (g.ix[keyno].walkable && entry != nullptr) {
      walk_tree(keyno);
    }
  }
  close_all();
  // Counts header faults as well as those met in the walk; 0 means that none was found.
  return g.problems;
}
