// The writing half of the salvage (isam/salvage.cpp): where the new files go
// in NEWDIR. The engine makes them new under work names beside the final
// ones (never through a link), and they are moved to the final names only once all of them are
// written and verify sound, NAME.IXP last: until it stands, NAME's files are
// not there. What an earlier salvage that did not end left behind is told by
// the work names and removed. Nothing that salvage did not make is touched.
// Only the salvage uses this header.
#pragma once

#include <cstdint>

#include "isam/salvage.h"

namespace isam::salvage_output {

// The base name of the work files: NAME with its 8th character (or the one
// after a shorter name) made "~", or "#" where NAME has "~" there:
// KVACTFIL -> KVACTFI~, ACCT -> ACCT~. `out` holds 9 bytes.
void work_name(const char* name, char* out);

// Looks at every name of NAME's files in `newdir`, final and work: removes
// what an earlier salvage left there unfinished (work files while NAME.IXP is
// not in place, and the final names its move had reached), reporting it.
// Returns false, with r.why set, when anything else stands under one of the
// names: a file of NAME already there, a link, a directory, a device.
bool clear_the_way(const char* newdir, const char* name, salvage_report_fn report, void* ctx,
                   salvage_result& r);

// Notes the work files of the new set (the first n_index of .IXP, .IX1,
// .IX2, and .DAT), which the engine then makes new (isam::set_create_new),
// never through a link. False, with r.why set, when a path does not fit.
bool note_work_files(const char* newdir, const char* name, int n_index, salvage_result& r);

// Takes as the salvage's own, to be removed by discard, each noted work file
// that stands as a file now that the engine has made them. False, with r.why
// set where something else stands under a name, when any of them is not
// one: what stood there before the engine came (a link, a directory) kept
// it from being made new, and is left alone. `reason` (may be null) is the
// host's reason for a failed make: where nothing of the set was made, r.why
// says that NAME.IXP's work file cannot be made, and why.
bool adopt_work_files(salvage_result& r, const char* reason);

// Gives each work file the permission bits of its damaged counterpart in
// `dir` (NAME.DAT's when that one cannot be looked at), flushes them and
// moves them over the final names, NAME.IXP last. Returns false, with the
// reason reported, when any step fails: every work file and final name that
// was made here is then removed again.
bool finish(const char* dir, const char* newdir, const char* name, salvage_report_fn report, void* ctx);

// Removes every work file taken as the salvage's own.
void discard();

}  // namespace isam::salvage_output
