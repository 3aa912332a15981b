// The conversion run of KV2ZV: pages, both directory prompts, the user-
// information files, the last confirmation, the new record. The account stage
// (accounts.h) begins in open_files, is closed when the run ends at the last
// page, and converts and finishes in finish_conversion. Every step works on
// the one Conversion of the run.
#pragma once

#include "convert/conversion.h"

// How a run ends, as its exit status tells a script: the conversion done,
// or the user ended it at a page (Esc, an empty answer), both 0; an error
// line, nothing converted, 1. (A Ctrl-C ends the program by its signal.)
constexpr int EXIT_DONE = 0;
constexpr int EXIT_ENDED = 0;
constexpr int EXIT_FAILED = 1;

// The whole run, from the first page to the end. Returns the exit status.
int run_conversion();

// Shows the first pages and asks for both directories, each until its
// user-information file is found there; under not_found_page one line says
// why an answer could not name a directory, where that is known. Returns
// false when the user ends.
bool ask_directories(Conversion& c);

// Clears what an interrupted run left in the new data's directory, reads
// KVUIFIL.DAT (a short one with the missing bytes taken as zeros), prepares
// the new ZVUIFIL.DAT, KV2ZV.LOG and the new account file (all under work
// names, the former files untouched, each former file proved replaceable
// first) and opens both account files. Returns false, after an error line,
// when any of it fails.
bool open_files(Conversion& c);

// How the run leaves the last page.
enum class Start : int8_t {
  go_on,   // Enter, and the new files fit: wait_page is shown
  ended,   // Esc: the former files untouched (status 0)
  failed   // the new files cannot fit beside the former ones (status 1)
};

// Shows ready_page (with a line under it when KVUIFIL.DAT was short) and
// waits for Enter or Esc. After Enter, when the new files cannot fit beside
// the former ones, the error lines go under the page. Either way out closes
// the account files. Returns how the run goes on.
Start confirm_start(Conversion& c);

// Writes the new record into the work file of ZVUIFIL.DAT. Returns false,
// after an error line, when that fails.
bool write_user_info(Conversion& c);

// After write_user_info: converts the accounts, names and closes the
// account files and, when every record went through, moves every new
// file over the former one as one change and writes the summary line; the
// new account file must verify first.
// Returns true when the new files are in place.
bool finish_conversion(Conversion& c);

// Whether `dir` + `name` opens for reading.
bool file_exists(const char* dir, const char* name);

// Why a directory text could not be looked in: the line shown under
// not_found_page, or nullptr when nothing is known beyond the miss.
// `cut` says the typed word was longer than the answer takes. The text is
// kept in `out` (room for 96 characters).
const char* answer_problem(const char* dir, bool cut, char* out, size_t cap);
