// Scaffolding shared by the fuzz targets: a scratch directory of this process
// and whole-file writes and reads. Test code only; it may allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fuzzfs {

// A directory of this process (tmpfs when there is one), made once, ending with "/".
// Removed at a normal exit, left behind by a crash; names are short so that
// directory texts stay well inside the engine's 64 characters.
struct ScratchDir {
  std::string path;
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline const std::string& scratch_dir(const char* tag) {
  static ScratchDir dir{[tag] {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::random_device rd;
    for (;;) {
      fs::path d = base / ("kvfz-" + std::string(tag) + "-" + std::to_string(rd() % 1000000));
      if (fs::create_directory(d, ec)) return d.string() + "/";
      if (ec) std::abort();
    }
  }()};
  return dir.path;
}

inline void write_file(const std::string& path, const uint8_t* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (n != 0 && std::fwrite(data, 1, n, f) != n) std::abort();
  std::fclose(f);
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

inline long file_size(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::fclose(f);
  return n;
}

// Splits a fuzz input into length-prefixed parts: each part is a 16-bit
// little-endian length (0xFFFF: the part is absent), then that many bytes
// (cut short at the end of the input). What follows the last part is the tail.
struct Parts {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  // False when the part is absent; otherwise bytes [*out, *out + *len).
  bool next(const uint8_t** out, size_t* len) {
    if (pos + 2 > size) {
      pos = size;
      *out = data + size;
      *len = 0;
      return true;
    }
    unsigned n = data[pos] | (data[pos + 1] << 8);
    pos += 2;
    if (n == 0xFFFF) return false;
    if (n > size - pos) n = unsigned(size - pos);
    *out = data + pos;
    *len = n;
    pos += n;
    return true;
  }
};

inline void append_part(std::vector<uint8_t>& out, const std::vector<uint8_t>* part) {
  if (part == nullptr) {
    out.push_back(0xFF);
    out.push_back(0xFF);
    return;
  }
  if (part->size() >= 0xFFFF) std::abort();
  out.push_back(uint8_t(part->size() & 0xFF));
  out.push_back(uint8_t(part->size() >> 8));
  out.insert(out.end(), part->begin(), part->end());
}

// Appends the files dir + base + each extension as parts (a missing file as
// an absent part) and removes them.
inline void append_files(std::vector<uint8_t>& out, const std::string& dir, const char* base,
                         const char* const* exts, size_t n_exts) {
  for (size_t i = 0; i < n_exts; ++i) {
    std::string path = dir + base + exts[i];
    if (!std::filesystem::exists(path)) {
      append_part(out, nullptr);
      continue;
    }
    std::vector<uint8_t> b = read_file(path);
    append_part(out, &b);
    std::filesystem::remove(path);
  }
}

}  // namespace fuzzfs
