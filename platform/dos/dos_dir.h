// Directories, as far as the tools need them beside the files of dos_file.h.
#pragma once

// Whether the DOS directory text (a path as dos_file.h reads it, with or
// without its trailing separator; "" for the current directory) names an
// existing directory.
bool dos_is_directory(const char* dir_text);
