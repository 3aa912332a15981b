/*
 * Gives tests scratch directories, drive-letter names for them, and whole-file reads and writes on
 * the host. Failures come back as an empty string or false, or go unreported, so callers check
 * what they depend on.
 */
#include "tests/harness/files.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace harness {

std::string make_temp_dir(const std::string& stem) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device seed;
  std::mt19937 rng(seed());
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem + "-";
    for (int i = 0; i < 6; ++i) name += digits[rng() % (sizeof digits - 1)];
    // create_directory makes it or says it was there: two tests never share one.
    if (fs::create_directory(base / name, ec)) return (base / name).string();
    // A name already taken leaves ec clear and the loop draws another; a real error ends the
    // search with an empty string.
    if (ec) return {};
  }
  return {};
}

// Slots 0 to 13 stand for drives Z down to M, so slot 2 gives "X:\" through KV_DRIVE_X. A
// directory already mapped keeps its letter; a fifteenth distinct one takes over Z, after which
// earlier "Z:\" texts mean the new directory.
std::string dos_dir(const std::string& host_dir) {
  static std::string mapped[14];
  static int next = 0;
  int at = -1;
  for (int i = 0; i < 14; ++i)
    if (mapped[i] == host_dir) at = i;
  if (at < 0) {
    at = next;
    next = (next + 1) % 14;
    mapped[at] = host_dir;
    const std::string var = std::string("KV_DRIVE_") + static_cast<char>('Z' - at);
    setenv(var.c_str(), host_dir.c_str(), 1);
  }
  return std::string(1, static_cast<char>('Z' - at)) + ":\\";
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void copy_tree(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  // Emptying the target first keeps files absent from the source from surviving the copy.
  for (const auto& e : fs::directory_iterator(to, ec)) fs::remove_all(e.path(), ec);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
}

// A file that cannot be opened reads as empty, just like one of zero length.
std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool opens_for_writing(const std::string& path) {
  // Appending neither truncates nor, for a file that is there, creates.
  std::ofstream f(path, std::ios::binary | std::ios::app);
  return f.is_open();
}

bool make_fifo(const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

}  // namespace harness
