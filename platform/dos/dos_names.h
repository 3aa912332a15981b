// The names of the one directory this process holds the lock of (dos_lock),
// kept so that spelling a name there in its letter case asks the host
// nothing. Internal to the file layer: only dos_file.cpp includes this.
//
// What it promises: the listing is read once, at the first lookup in the
// directory after the lock was taken, and from then on follows every name
// this layer makes, renames or removes there. The lock keeps every other run
// out of the directory, so for them the listing stays the directory's own.
// It does not keep out a user's hand: a name another process makes there
// after the listing was read is not found under another spelling (a name
// made before is), and one it removes is still offered, so that the
// operation then fails on the host as for a name that is missing. Where an
// operation can try the name as typed (opens, removes, renames from, looks),
// the layer tries the host with it first and asks here only when nothing
// stands under it, so that a name of exactly that spelling is always found,
// whoever made it. Without the lock, or for a directory too large to keep,
// every lookup reads the directory again.
#pragma once

#include <cstddef>

// Room for the names of one directory; one with more is read at each lookup.
constexpr int DOS_NAMES_MOST = 256;
constexpr size_t DOS_NAMES_BYTES = 16 * 1024;

// The lock is held on a file in the host directory dir[0..n) (the text up
// to and including its last separator, "" for the current directory).
void names_hold(const char* dir, size_t n);

// The lock is let go: the listing is forgotten. Safe in a signal handler.
void names_drop();

// path[0..len) is a host path whose last component starts at dir_len. When
// path[0..dir_len) is the held directory, respells that component as the
// listing has it (an entry of exactly that spelling first, else one that
// differs only in letter case; as typed when there is none) and returns
// true; returns false, path untouched, when the listing cannot say.
bool names_spell(char* path, size_t dir_len, size_t len);

// This layer made the name `path` (a create, the target of a rename), or
// took it away (a remove, the source of a rename).
void names_made(const char* path);
void names_gone(const char* path);
