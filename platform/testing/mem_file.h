// Files kept in memory, in place of the host's: a second implementation of
// the host's file primitives (host_file.h, host_helper.h) for fuzzing, chosen
// at link time. A program linked with the object library kvplatform_memfiles
// gets these definitions of every function of both, so the host's
// (dos_file_posix.cpp, host_helper_posix.cpp) are not linked at all, and the
// DOS file layer above them (dos_file.cpp, dos_dir.cpp, the fault injection
// of dos_fault.h) is the programs' own.
//
// Host paths here keep the DOS rules that matter to the programs: "\" and
// "/" both separate components, runs of them count as one, and names match
// whatever their letter case. Every drive letter is a drive, rooted at "X:"
// unless KV_DRIVE_X names another root. There are no directories: a file can
// be made under any directory text, so every directory text but a file's
// name is a directory. The host's semantics hold where they differ from DOS:
// a file removed or replaced while open stays readable through its handles
// until they close. There are no permission bits or owners, nothing to
// flush, and no other program: the lock is always free.
//
// Test code only: it allocates as files grow (up to MEM_FILE_MAX bytes each).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t MEM_FILE_MAX = 64 * 1024 * 1024;

// Removes every file and closes every handle.
void mem_files_clear();

// Makes (or replaces) the file with n bytes. False when there is no room.
bool mem_file_put(const char* path, const uint8_t* data, size_t n);

// The bytes of the file and, in *n, its size; null when there is no such file.
// Valid until the file next changes.
const uint8_t* mem_file_get(const char* path, size_t* n);

// Hands the name (the last component, as it was made) of every file directly
// in directory `dir` to fn; returns how many there are.
size_t mem_file_list(const char* dir, void (*fn)(void* ctx, const char* name), void* ctx);
