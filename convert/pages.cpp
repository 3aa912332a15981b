// Page texts, word for word as the program shows them; trailing blanks count.
#include "convert/pages.h"

// These const tables can be used from other files only because pages.h, included above, declares
// them extern. draw_page stops at the first empty string, so an empty row must be written as one
// blank or the rest of the page is lost.
const char* const intro_page[] = {
    "CONVERSION PROGRAM \"KV2ZV - 1.1\"",
    "Copyright (C) 2025 the kv2zv contributors.  Free to use and to share.",
    " ",
    "This program converts the Kestrova data to the format to be used with ",
    "Zelvanter Version 3.  The following is required:",
    " ",
    "  1. You must have your Kestrova data files on-hand, either on a diskette or",
    "     on your hard disk.",
    " ",
    "  AND",
    " ",
    "  2. You must have already installed Zelvanter (Version 3) on this computer for",
    "     use either on diskettes or on your hard disk.",
    " ",
    "  AND ",
    " ",
    "  3. If (and only if) both your Kestrova and Zelvanter data files are on",
    "     diskettes and you have only one diskette drive, then you must transfer the",
    "     following four files from the Kestrova diskette to the Zelvanter diskette",
    "     before proceeding: KVUIFIL.DAT, KVACTFIL.IXP, KVACTFIL.IX1, and",
    "     KVACTFIL.DAT.",
    " ",
    "IF YOU MEET THE ABOVE REQUIREMENTS, PRESS ENTER TO CONTINUE.  OTHERWISE,",
    "PRESS ESC TO END.",
    "",
};

const char* const remove_disk_page[] = {
    "NOW REMOVE THE DISKETTE CONTAINING THIS CONVERSION PROGRAM.  WHEN YOU HAVE",
    "DONE THIS, PRESS ENTER TO CONTINUE.  (To end instead, press Esc.)",
    " ",
    "",
};

// ask_directory shows this page again after each miss and appends a backslash to the answer, so
// C:\KESTROVA is looked up as C:\KESTROVA\KVUIFIL.DAT.
const char* const kv_dir_page[] = {
    "NOW PLEASE DESIGNATE WHERE THE KESTROVA DATA FILES ARE.",
    " ",
    "   Note: if they are on your hard disk, enter the hard disk letter (followed",
    "   by a colon and backslash) and directory name.  For example: \"C:\\KESTROVA\".",
    "   (Then press ENTER)",
    " ",
    "   If the Kestrova data files are on a floppy diskette, mount that diskette,",
    "   then enter the letter (followed by a colon) of the drive which contains that",
    "   diskette.  For example \"A:\"  (Then press ENTER.)",
    " ",
    "   (If you want to end instead, enter nothing and simply press ENTER.)",
    " ",
    "",
};

// A second word typed at the Kestrova prompt answers this page without another read: "A: B:" gives
// A: there and B: here.
const char* const zv_dir_page[] = {
    "NOW PLEASE DESIGNATE WHERE THE ZELVANTER DATA FILES ARE.",
    " ",
    "   Note: if they are on your hard disk, enter the hard disk letter (followed",
    "   by a colon and backslash) and directory name.  For example: \"C:\\ZELVA\".",
    "   (Then press ENTER)",
    " ",
    "   If the Zelvanter data files are on a floppy diskette, mount that diskette,",
    "   then enter the letter (followed by a colon) of the drive which contains that",
    "   diskette.  For example \"B:\"  (Then press ENTER.)",
    " ",
    "   (If you want to end instead, enter nothing and simply press ENTER.)",
    " ",
    "",
};

// answer_problem may supply a note under the blank row. Enter returns to the prompt that missed,
// not to the first one.
const char* const not_found_page[] = {
    "SORRY, COULDN'T FIND THE REQUIRED FILES WHERE YOU SPECIFIED.  PLEASE PRESS",
    "ENTER, THEN TRY AGAIN.  (To end instead, press ESC.)",
    " ",
    "",
};

// open_files has already staged the new files by now, so Esc has to go through close_accounts and
// end_program, which discards them.
const char* const ready_page[] = {
    "This program is now ready to convert your Kestrova data into the Zelvanter data",
    "files.",
    " ",
    "PRESS ENTER TO CONTINUE (Or to end instead, press ESC.)",
    " ",
    "",
};

// Drawing this page sets the mark count to zero, so progress marks start afresh below it.
const char* const wait_page[] = {
    "PLEASE WAIT.",
    " ",
    "",
};

// A single text, not a Page: it has no ending entry and must not go to show_page.
const char* const salvage_line = "\"isamtool salvage\" can bring back what KVACTFIL still holds.";
