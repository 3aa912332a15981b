// DOS path texts onto host paths, the rules of dos_file.h and nothing of the
// host but what the caller hands in: where each drive's root is, and how a
// name that does not exist as typed is spelt in its directory. A pure unit:
// the same text and the same answers give the same path.
#pragma once

#include <cstddef>

struct DosPathHost {
  // The host directory that stands for the root of drive `letter` (A..Z),
  // into buf[0..cap) if it needs room; nullptr when there is no such drive.
  const char* (*drive_root)(char letter, char* buf, size_t cap);
  // path[0..len) is a host path whose last component starts at dir_len:
  // when nothing stands there as typed, may respell that component (same
  // length) as an entry of its directory that differs only in letter case.
  void (*match_case)(char* path, size_t dir_len, size_t len);
};

// Whether c separates components ("\" and "/" alike).
inline bool dos_is_sep(char c) { return c == '\\' || c == '/'; }

// No last component left for the caller to spell (see dos_map_path).
constexpr size_t DOS_NO_LAST = static_cast<size_t>(-1);

// Translates `dos_path` into a host path in out[0..cap) (NUL included), asking
// `host` for drive roots and spellings. With `last` given, the last component
// of a path that names a file (one that does not end in a separator, "." or
// "..") is left as typed, for the caller to try on the host before it asks
// for another spelling, and *last gets where it starts (DOS_NO_LAST for a
// path with none). Returns false when the drive is not there or the result
// does not fit.
bool dos_map_path(const char* dos_path, const DosPathHost& host, char* out, size_t cap, size_t* last = nullptr);
