// The files of a fuzz target that links the memory file layer
// (kvplatform_memfiles): put, read and list them whole, as the target's own
// checks need. Test code only; it may allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos_file.h"
#include "platform/testing/mem_file.h"

namespace fuzzmem {

inline void put(const std::string& path, const uint8_t* data, size_t n) {
  if (!mem_file_put(path.c_str(), data, n)) {
    std::fprintf(stderr, "cannot keep %s in memory\n", path.c_str());
    std::abort();
  }
}

inline void remove(const std::string& path) { dos_remove(path.c_str()); }

inline bool exists(const std::string& path) {
  size_t n = 0;
  return mem_file_get(path.c_str(), &n) != nullptr;
}

// The file's bytes; empty when there is none.
inline std::vector<uint8_t> read(const std::string& path) {
  size_t n = 0;
  const uint8_t* p = mem_file_get(path.c_str(), &n);
  return p == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(p, p + n);
}

// Whether the file exists and holds exactly the n bytes at p (compared where
// they lie, without a copy).
inline bool holds(const std::string& path, const uint8_t* p, size_t n) {
  size_t have = 0;
  const uint8_t* q = mem_file_get(path.c_str(), &have);
  return q != nullptr && have == n && (n == 0 || std::memcmp(q, p, n) == 0);
}

// Size in bytes, -1 when there is no such file.
inline long size(const std::string& path) {
  size_t n = 0;
  return mem_file_get(path.c_str(), &n) == nullptr ? -1 : static_cast<long>(n);
}

// The names of the files directly in `dir` (a directory text ending with its separator).
inline std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  mem_file_list(
      dir.c_str(), [](void* ctx, const char* name) { static_cast<std::vector<std::string>*>(ctx)->push_back(name); },
      &names);
  return names;
}

inline void clear_dir(const std::string& dir) {
  for (const std::string& name : names_in(dir)) remove(dir + name);
}

}  // namespace fuzzmem
