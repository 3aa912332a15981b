/*
 * Remembers leaves that earlier insertions reached, so a later key between the same bounds can
 * enter its leaf without a search from the root. group_keep stores a leaf after such a search, and
 * group_insert looks for it in the set the key hashes to. Tree changes erase no finger: they count
 * up a generation per block or a stamp per node, and a finger with older numbers is dropped when
 * next probed.
 */
#include "isam/group_finger.h"

#include <cstring>

#include "isam/index_file.h"
#include "isam/search.h"

namespace isam {

// The set of a key of the block: its bytes mixed eight at a time. Only which
// fingers are looked at depends on it; the bounds decide.
static int set_of(int16_t block, const uint8_t* key, int key_len) {
  uint64_t h = 0x9E3779B97F4A7C15u ^ uint64_t(block);
  int i = 0;
  for (; i + 8 <= key_len; i += 8) {
    uint64_t w;
    std::memcpy(&w, key + i, sizeof w);
    h = (h ^ w) * 0xFF51AFD7ED558CCDu;
  }
  for (; i < key_len; ++i) h = (h ^ key[i]) * 0x100000001B3u;
  h ^= h >> 29;
  return int(uint32_t(h >> 7) & (GROUP_SETS - 1));
}

// Block 0, leaf 5 gives 0x10005; the added 1 keeps block 0 apart from tag 0, a free way.
static int32_t tag_of(int16_t block, int16_t leaf) { return int32_t(block + 1) << 16 | uint16_t(leaf); }

static int victim_of(const GroupTags& g, int set) { return int(g.victim[set >> 6] >> (set & 63) & 1); }
static void set_victim(GroupTags& g, int set, int way) {
  const uint64_t m = uint64_t(1) << (set & 63);
  g.victim[set >> 6] = way != 0 ? g.victim[set >> 6] | m : g.victim[set >> 6] & ~m;
}

void group_reset(EngineState& e, int16_t block) { group_forget_all(e, block); }

void group_forget_all(EngineState& e, int16_t block) { ++e.group.gen[block]; }

static uint32_t stamp_at(int16_t block, int16_t node) {
  // Nodes may share a stamp; a write to one then merely drops the other's finger.
  return (uint32_t(uint16_t(node)) + uint32_t(block) * 4099u) % NODE_STAMPS;
}
static uint32_t& stamp_of(GroupTags& g, int16_t block, int16_t node) { return g.stamp[stamp_at(block, node)]; }

uint32_t finger_gen(const EngineState& e, int16_t block) { return e.group.gen[block]; }
uint32_t node_stamp(const EngineState& e, int16_t block, int16_t node) {
  return e.group.stamp[stamp_at(block, node)];
}

void group_node_written(EngineState& e, int16_t block, int16_t node) { ++stamp_of(e.group, block, node); }

bool group_insert(EngineState& e, int16_t block, const uint8_t* key, int32_t recno, Placed* placed) {
  GroupTags& g = e.group;
  const int16_t key_len = hget(e.index_block[block], HDR_KEY_LEN);
  const int set = set_of(block, key, key_len);
  for (int way = 0; way < GROUP_WAYS; ++way) {
    const int n = set * GROUP_WAYS + way;
    if ((g.tag[n] >> 16) != block + 1) continue;
    GroupFinger& f = e.group_finger[n];
    const int16_t leaf = int16_t(g.tag[n] & 0xFFFF);
    if (f.gen != g.gen[block] || f.stamp != stamp_of(g, block, leaf)) {
      g.tag[n] = 0;
      continue;
    }
    if (((f.bounds & 1) != 0 && compare_entry(key, recno, f.low, key_len) <= 0) ||
        ((f.bounds & 2) != 0 && compare_entry(key, recno, f.high, key_len) >= 0))
      continue;
    // A full leaf or a duplicate ends the probe too: the bounds tie the key to this leaf, so the
    // caller's search from the root decides.
    if (!insert_in_leaf(e, block, leaf, key, recno, placed, &f.next_at)) return false;
    set_victim(g, set, 1 - way);
    return true;
  }
  return false;
}

void group_keep(EngineState& e, int16_t block, const uint8_t* key, int16_t leaf_no, int16_t next_at) {
  GroupTags& g = e.group;
  const IndexBlock& b = e.index_block[block];
  const int set = set_of(block, key, hget(b, HDR_KEY_LEN));
  const int32_t t = tag_of(block, leaf_no);
  // A way already on this leaf is kept again; else a free way; else the victim.
  int way = victim_of(g, set);
  // Counting down leaves the lowest free way chosen.
  for (int w = GROUP_WAYS - 1; w >= 0; --w)
    if (g.tag[set * GROUP_WAYS + w] == 0) way = w;
  for (int w = 0; w < GROUP_WAYS; ++w)
    if (g.tag[set * GROUP_WAYS + w] == t) way = w;
  const int n = set * GROUP_WAYS + way;
  GroupFinger& f = e.group_finger[n];
  // Cleared first and set last, so a failed copy leaves a free way, not a leaf with partial
  // bounds. The bounds come from the block's path, which must still be that of the search that
  // found this leaf.
  g.tag[n] = 0;
  if (!copy_path_bounds(e, block, f.low, f.high, &f.bounds)) return;
  f.gen = g.gen[block];
  f.stamp = stamp_of(g, block, leaf_no);
  f.next_at = next_at;
  g.tag[n] = t;
  set_victim(g, set, 1 - way);
}

}  // namespace isam
