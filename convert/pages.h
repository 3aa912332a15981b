// The screen pages of the conversion program. A page is a table of line
// texts ended by an empty text; a line of one blank shows an empty row.
#pragma once

using Page = const char* const*;

extern const char* const intro_page[];        // 24 lines, shown first
extern const char* const remove_disk_page[];  // take out the program diskette
extern const char* const kv_dir_page[];       // where are the Kestrova files
extern const char* const zv_dir_page[];       // where are the Zelvanter files
extern const char* const not_found_page[];    // the file was not where given
extern const char* const ready_page[];        // the last chance to end
extern const char* const wait_page[];         // shown while converting
extern const char* const salvage_line;        // under the error of a damaged KVACTFIL
