// Test harness: scratch directories and whole-file transfers for the tests'
// own fixtures (the programs under test go through the file layer instead).
#pragma once

#include <filesystem>
#include <string>

namespace harness {

// A fresh empty directory named `stem`-XXXXXX below the system's temporary
// directory; "" when none could be made. Removed with remove_tree.
std::string make_temp_dir(const std::string& stem);
// The DOS directory text ("Z:\\") of a drive letter mapped, in this process's
// environment (KV_DRIVE_M..KV_DRIVE_Z, taken in turn), to `host_dir`: a short
// directory for the engine whatever TMPDIR is. The same directory keeps its
// letter while it is among the last 14 mapped.
std::string dos_dir(const std::string& host_dir);
// Removes `path` and everything below it; a missing path is no error.
void remove_tree(const std::string& path);
// Makes `to` (or empties it) and copies everything below `from` into it.
void copy_tree(const std::string& from, const std::string& to);

// The whole contents of a file; "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Replaces the file's contents with `bytes` (creating it).
void write_file(const std::filesystem::path& path, const std::string& bytes);
// Whether anything (file, directory, special file) is there.
bool file_exists(const std::string& path);
// Whether the file opens for writing right now (nothing is changed): false
// for a read-only file unless the test runs with rights that ignore modes.
bool opens_for_writing(const std::string& path);
// Makes a named pipe at `path`. Returns whether it did.
bool make_fifo(const std::string& path);

}  // namespace harness
