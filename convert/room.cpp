#include "convert/room.h"

#include <cstdio>
#include <cstring>

#include "convert/accounts.h"
#include "convert/screen.h"
#include "platform/dos/dos_file.h"
#include "records/actrec.h"
#include "records/uirec.h"

namespace {

constexpr int64_t BLOCK = 4096;
constexpr int64_t PAGE = 512;
constexpr int64_t GROW_UNIT = PAGE * actfile::GROW_BLOCKS;
// The marker of the move holds a line per file: one block is plenty.
constexpr int64_t MARKER_BYTES = 1;
// The longest report line: the old key in hex and as text, the reason of a
// record left out (its new key in hex), the line break.
constexpr int64_t LEFT_OUT_WHY = 30 + 2 * actfile::KEY_LEN;

int64_t blocks(int64_t bytes) { return (bytes + BLOCK - 1) / BLOCK * BLOCK; }

// The data file holding `n` records in slots 1..n of 138 bytes: the units
// that reach past the end of slot n.
int64_t data_bytes(int64_t n) {
  const int64_t end = (n + 1) * actfile::ZV_RECORD_LEN;
  return (end + GROW_UNIT - 1) / GROW_UNIT * GROW_UNIT;
}

// An index of `n` keys of `key_len` bytes: the header page and its nodes.
// Every node but the root holds at least order - 1 keys (a split leaves
// that many on its left), and every key lives in one node.
int64_t index_bytes(int64_t n, int16_t key_len) {
  const int64_t order = ((PAGE - 4) / (key_len + 4)) >> 1;
  const int64_t nodes = n == 0 ? 1 : 1 + (n - 1) / (order - 1);
  return PAGE * (1 + nodes);
}

int64_t account_files(int64_t n) {
  return blocks(data_bytes(n)) + blocks(index_bytes(n, actfile::KEY_LEN)) +
         blocks(index_bytes(n, actfile::SEC_LENGTHS[0]));
}

}  // namespace

int64_t new_files_need(uint32_t records, int16_t kv_key_len) {
  const int64_t line = 3 * int64_t{kv_key_len} + 5 + LEFT_OUT_WHY + 2;
  const int64_t fixed = blocks(static_cast<int64_t>(zv_uirec::SIZE)) + blocks(MARKER_BYTES);
  int64_t most = 0;
  for (int64_t converted = 0; converted <= records; ++converted) {
    const int64_t need = account_files(converted) + blocks((records - converted) * line);
    if (need > most) most = need;
  }
  return fixed + most - account_files(0);
}

int32_t old_record_count(const char* dat_path, int16_t record_len, int16_t key_off, int16_t key_len) {
  const int16_t h = dos_open(dat_path, DosAccess::read);
  if (h < 0) return -1;
  uint8_t head[6];
  int32_t count = -1;
  if (dos_read_at(h, head, sizeof head, 0) == static_cast<int32_t>(sizeof head)) {
    const uint32_t next_new = static_cast<uint32_t>(head[0] | (head[1] << 8));
    const uint32_t handed_out = next_new > 0 ? next_new - 1 : 0;
    uint32_t free_slots = 0;
    uint32_t slot = static_cast<uint32_t>(head[2] | (head[3] << 8));
    uint8_t link[2];
    const uint32_t link_at = static_cast<uint32_t>(key_off + key_len);
    while (slot != 0 && free_slots <= handed_out) {
      if (slot > handed_out || link_at + 2 > static_cast<uint32_t>(record_len) ||
          dos_read_at(h, link, 2, slot * static_cast<uint32_t>(record_len) + link_at) != 2) {
        free_slots = 0;  // a chain that cannot be followed: count every slot
        break;
      }
      ++free_slots;
      slot = static_cast<uint32_t>(link[0] | (link[1] << 8));
    }
    if (free_slots > handed_out) free_slots = 0;  // a cycle
    count = static_cast<int32_t>(handed_out - free_slots);
  }
  dos_close(h);
  return count;
}

bool room_for_new_files(Conversion& c) {
  char path[DIR_TEXT + 16];
  std::snprintf(path, sizeof path, "%sKVACTFIL.DAT", c.kv_dir);
  const isam::Engine& e = c.kv_engine;
  const int16_t key_len = isam::key_length(e, KV_ACCOUNT_FILE, 0);
  int32_t records = old_record_count(path, isam::record_length(e, KV_ACCOUNT_FILE),
                                     isam::primary_key_offset(e, KV_ACCOUNT_FILE), key_len);
  c.kv_records = records > 0 ? records : 0;  // whether the walk is worth a thread
  // Unknown, the count is the most a file can hold.
  if (records < 0 || records > 65533) records = 65533;
  const int64_t need = new_files_need(static_cast<uint32_t>(records), key_len);
  const int32_t free = dos_free_space(0, c.zv_dir);
  if (free < 0) return true;  // a host that cannot tell: the writes will
  // The engine refuses an add once the disk is down to its reserve.
  const int64_t want = need + isam::SPACE_RESERVE;
  if (want <= free) return true;
  // The directory as typed, without the separator added to it.
  char typed[DIR_TEXT];
  std::snprintf(typed, sizeof typed, "%s", c.zv_dir);
  const size_t len = std::strlen(typed);
  if (len > 0 && typed[len - 1] == '\\') typed[len - 1] = '\0';
  show_error("no room on the disk for the new ZV files");
  char line[96];
  std::snprintf(line, sizeof line, "they need %lld KB on %s, %ld KB are free",
                static_cast<long long>((want + 1023) / 1024), typed, static_cast<long>(free / 1024));
  show_note(line);
  return false;
}
