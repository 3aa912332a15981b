// isamtool's commands. Each returns the process exit code.
#pragma once

#include <cstdio>

// isamtool info DIR NAME: headers, counts, tree depth, free nodes, free slots.
int isamtool_info(const char* dir, const char* name, FILE* out);
// isamtool check DIR NAME: every invariant of the files; 1 when any problem, else 0.
int isamtool_check(const char* dir, const char* name, FILE* out);
// isamtool dump DIR NAME [KEYNO]: every record in the order of that index, in hex.
int isamtool_dump(const char* dir, const char* name, int keyno, FILE* out);
// isamtool run: engine commands from `in`, one JSON line each to `out`.
int isamtool_run(FILE* in, FILE* out);
// isamtool salvage DIR NAME NEWDIR: what the damaged files still hold, in new
// files in NEWDIR; 0 when every record came back, 1 when some were lost or
// nothing could be saved, 2 for misuse.
int isamtool_salvage(const char* dir, const char* name, const char* newdir, FILE* out);
