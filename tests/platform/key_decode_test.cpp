// Key decoding: terminal byte sequences to DOS key codes.
#include "platform/dos/key_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Decodes a whole byte string the way the console does, with `final` set
// once the bytes run out (the wait after Esc has passed).
std::vector<int> decode_all(const std::string& bytes, const KeySeq* table = key_fallback_table,
                            size_t n_table = key_fallback_count) {
  std::vector<int> codes;
  size_t pos = 0;
  size_t have = 0;  // bytes arrive one at a time
  while (pos < bytes.size()) {
    if (have == 0) have = 1;
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data()) + pos;
    KeyResult r = key_decode(table, n_table, in, have, false);
    while (r.status == KeyStatus::need_more) {
      const bool more = pos + have < bytes.size();
      if (more) ++have;
      r = key_decode(table, n_table, in, have, !more);
    }
    EXPECT_GE(r.used, 1) << bytes;
    if (r.used == 0) break;
    for (int i = 0; i < r.n_codes; ++i) codes.push_back(r.codes[i]);
    pos += r.used;
    have -= r.used;
  }
  return codes;
}

TEST(KeyDecode, KnownSequencesOfCommonTerminals) {
  struct Case {
    const char* bytes;
    std::vector<int> codes;
  } cases[] = {
      {"\r", {13}},
      {"\x1b", {27}},
      {"y", {121}},
      {" ", {32}},
      {"\x03", {3}},  // Ctrl-C is a key like any other
      {"\x7f", {8}},
      {"\x1bOP", {0, 59}},     {"\x1b[11~", {0, 59}},  {"\x1b[[A", {0, 59}},
      {"\x1bOS", {0, 62}},     {"\x1b[15~", {0, 63}},  {"\x1b[[E", {0, 63}},
      {"\x1b[17~", {0, 64}},   {"\x1b[21~", {0, 68}},
      {"\x1b[A", {0, 72}},     {"\x1bOA", {0, 72}},    {"\x1b[B", {0, 80}},
      {"\x1b[C", {0, 77}},     {"\x1bOD", {0, 75}},
      {"\x1b[H", {0, 71}},     {"\x1bOH", {0, 71}},    {"\x1b[1~", {0, 71}},  {"\x1b[7~", {0, 71}},
      {"\x1b[F", {0, 79}},     {"\x1b[4~", {0, 79}},   {"\x1b[8~", {0, 79}},
      {"\x1b[5~", {0, 73}},    {"\x1b[6~", {0, 81}},   {"\x1b[2~", {0, 82}},  {"\x1b[3~", {0, 83}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_all(c.bytes), c.codes) << c.bytes + 1;
}

TEST(KeyDecode, SequencesAmongOrdinaryKeys) {
  struct Case {
    const char* bytes;
    std::vector<int> codes;
  } cases[] = {
      {"a\x1b[Ab", {97, 0, 72, 98}},
      {"\x1b\x1b", {27, 27}},                    // Esc pressed twice
      {"\x1b[", {27, 91}},                       // the rest never came
      {"\x1b[1", {27, 91, 49}},
      {"\x1b[1;5A\r", {13}},                     // Ctrl-Up: no key on the PC's BIOS, swallowed whole
      {"\x1b[<0;10;5M\r", {13}},                 // a mouse report, swallowed
      {"\x1bOZ\r", {13}},
      {"\x1b[1\x01", {27, 91, 49, 1}},           // broken: not a sequence after all
      {"\x1b[[A\x1b[[B", {0, 59, 0, 60}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_all(c.bytes), c.codes) << c.bytes;
}

// Alt with a character key arrives as Esc and the key; Shift, Ctrl and Alt
// with a function or cursor key as CSI 1;m. DOS reads each as 0 and the scan
// code the PC's BIOS gives, never as the plain key.
TEST(KeyDecode, KeysHeldWithModifiersReadAsTheirDosCodes) {
  struct Case {
    const char* bytes;
    std::vector<int> codes;
  } cases[] = {
      {"\x1bm", {0, 50}},        {"\x1bM", {0, 50}},       // Alt-M, with or without Shift
      {"\x1bq", {0, 16}},        {"\x1bp", {0, 25}},       {"\x1b" "a", {0, 30}},
      {"\x1bl", {0, 38}},        {"\x1bz", {0, 44}},       {"\x1bx", {0, 45}},
      {"\x1bO", {0, 24}},        {"\x1bo", {0, 24}},       // Alt-O, also where SS3 could start
      {"\x1b" "1", {0, 120}},       {"\x1b" "0", {0, 129}},      {"\x1b-", {0, 130}},  {"\x1b=", {0, 131}},
      {"\x1b;", {27, 59}},       {"\x1b\r", {27, 13}},      // no Alt code: Esc, then the key
      {"\x1b[1;2P", {0, 84}},    {"\x1b[1;5P", {0, 94}},   {"\x1b[1;3P", {0, 104}},  // F1
      {"\x1b[1;2S", {0, 87}},    {"\x1b[15;2~", {0, 88}},  {"\x1b[21;2~", {0, 93}},  // Shift-F4, F5, F10
      {"\x1b[15;5~", {0, 98}},   {"\x1b[20;5~", {0, 102}}, {"\x1b[21;5~", {0, 103}}, // Ctrl-F5, F9, F10
      {"\x1b[17;3~", {0, 109}},  {"\x1b[21;7~", {0, 113}}, // Alt-F6; Ctrl-Alt-F10 counts as Alt
      {"\x1b[1;5D", {0, 115}},   {"\x1b[1;5C", {0, 116}},  {"\x1b[1;5F", {0, 117}},
      {"\x1b[6;5~", {0, 118}},   {"\x1b[1;5H", {0, 119}},  {"\x1b[5;5~", {0, 132}},
      {"\x1b[1;2C", {0, 77}},    {"\x1b[2;2~", {0, 82}},   // Shift with a cursor key: the key
      {"\x1b[Z", {0, 15}},                                // Shift-Tab
      {"\x1b[1;3D\r", {13}},     {"\x1b[3;5~\r", {13}},    // Alt-Left, Ctrl-Del: none, swallowed
      {"\x1b[1;1C\r", {13}},     {"\x1b[2;5P\r", {13}},    // no modifier bits; not a key
  };
  for (const auto& c : cases) EXPECT_EQ(decode_all(c.bytes), c.codes) << c.bytes + 1;
}

TEST(KeyDecode, WaitsOnlyWhileASequenceCanStillGrow) {
  const auto* esc = reinterpret_cast<const uint8_t*>("\x1b[1");
  EXPECT_EQ(key_decode(key_fallback_table, key_fallback_count, esc, 1, false).status, KeyStatus::need_more);
  EXPECT_EQ(key_decode(key_fallback_table, key_fallback_count, esc, 3, false).status, KeyStatus::need_more);
  const KeyResult lone = key_decode(key_fallback_table, key_fallback_count, esc, 1, true);
  EXPECT_EQ(lone.status, KeyStatus::key);
  EXPECT_EQ(lone.used, 1);
  EXPECT_EQ(lone.codes[0], 27);
  const auto* plain = reinterpret_cast<const uint8_t*>("ab");
  EXPECT_EQ(key_decode(key_fallback_table, key_fallback_count, plain, 2, false).status, KeyStatus::key);

  // A run of parameter bytes longer than any key is thrown away, not waited on.
  std::string junk = "\x1b[" + std::string(KEY_SEQ_MAX, '1');
  const KeyResult r = key_decode(key_fallback_table, key_fallback_count,
                                 reinterpret_cast<const uint8_t*>(junk.data()), KEY_SEQ_MAX, false);
  EXPECT_EQ(r.status, KeyStatus::dropped);
  EXPECT_EQ(r.used, KEY_SEQ_MAX);
}

// A pipe hands the decoder everything that has arrived at once (up to the
// console's 1024 bytes); a long run of sequence bytes must read as it reads
// from a terminal, and never as a drop of no bytes, which means the end.
TEST(KeyDecode, LongRunsReadAlikeWhateverHasArrived) {
  for (size_t run : {size_t(20), size_t(254), size_t(300), size_t(1000)}) {
    SCOPED_TRACE(run);
    std::string bytes = "\x1b[" + std::string(run, '1') + "A";
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    const KeyResult whole = key_decode(key_fallback_table, key_fallback_count, in, bytes.size(), false);
    const KeyResult first = key_decode(key_fallback_table, key_fallback_count, in, KEY_SEQ_MAX, false);
    EXPECT_EQ(whole.status, KeyStatus::dropped);
    EXPECT_EQ(whole.used, KEY_SEQ_MAX);
    EXPECT_EQ(first.status, whole.status);
    EXPECT_EQ(first.used, whole.used);
  }
}

TEST(KeyDecode, ZeroByteReadsAsDosCtrlAt) {
  EXPECT_EQ(decode_all(std::string("\0a", 2)), (std::vector<int>{0, 3, 'a'}));
}

TEST(KeyDecode, TerminalEntryComesBeforeTheFallbacks) {
  // An entry that sends something unusual for F1, and whose Home sequence is
  // what the fallbacks know as F1 (so the entry must win).
  std::vector<KeySeq> table = {{"\x1b[211z", 59, true}, {"\x1bOP", 71, true}, {"\x08", 8, false}};
  table.insert(table.end(), key_fallback_table, key_fallback_table + key_fallback_count);
  EXPECT_EQ(decode_all("\x1b[211z", table.data(), table.size()), (std::vector<int>{0, 59}));
  EXPECT_EQ(decode_all("\x1bOP", table.data(), table.size()), (std::vector<int>{0, 71}));
  EXPECT_EQ(decode_all("\x08\x1b[A", table.data(), table.size()), (std::vector<int>{8, 0, 72}));
}

}  // namespace
