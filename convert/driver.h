// The conversion run of KV2ZV: pages, both directory prompts, the user-
// information files, the last confirmation, the new record. The account stage
// hooks in at the points marked A1 to A4 in driver.cpp.
#pragma once

// The whole run, from the first page to the end. Returns the exit status, 0.
int run_conversion();

// Shows the first pages and asks for both directories, each until its
// user-information file is found there. Returns false when the user ends.
bool ask_directories();

// Reads KVUIFIL.DAT and prepares the new ZVUIFIL.DAT (created under a work
// name, the former file untouched). Returns false, after an error line, when
// either fails.
bool open_files();

// Shows ready_page; Esc ends the program there (the former files untouched),
// Enter shows wait_page and returns.
void confirm_start();

// Writes the new record and puts it in place of the former ZVUIFIL.DAT.
// Returns false, after an error line, when that fails; the former file then
// stays as it was.
bool write_user_info();

// Whether `dir` + `name` opens for reading.
bool file_exists(const char* dir, const char* name);
