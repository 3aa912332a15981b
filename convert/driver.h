// The conversion run of KV2ZV: pages, both directory prompts, the user-
// information files, the last confirmation, the new record. The account stage
// hooks in at the points marked A1 to A4 in driver.cpp.
#pragma once

#include "convert/screen.h"

// The directory texts of the old and the new data, each ending in a backslash
// once its prompt was answered.
extern char kv_dir[DIR_TEXT];
extern char zv_dir[DIR_TEXT];

// The whole run, from the first page to the end. Returns the exit status, 0.
int run_conversion();

// Shows the first pages and asks for both directories, each until its
// user-information file is found there. Returns false when the user ends.
bool ask_directories();

// Clears what an interrupted run left in the new data's directory, reads
// KVUIFIL.DAT, prepares the new ZVUIFIL.DAT and the new account file (both
// under work names, the former files untouched) and opens both account files.
// Returns false, after an error line, when any of it fails.
bool open_files();

// Shows ready_page; Esc ends the program there (the former files untouched),
// Enter shows wait_page and returns.
void confirm_start();

// Writes the new record into the work file of ZVUIFIL.DAT. Returns false,
// after an error line, when that fails.
bool write_user_info();

// Moves every new file over the former one, as one change (see
// staged_commit_all). Returns false, after an error line, when that fails.
bool put_in_place();

// Whether `dir` + `name` opens for reading.
bool file_exists(const char* dir, const char* name);
