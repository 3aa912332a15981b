/*
 * Holds the texts print_page writes, each table ended by an empty string, which print_page needs
 * because it gets no length. The keys, numbers and file name in them are plain text, so they have
 * to be changed together with kvins_run and the questions.
 */
#include "install/pages.h"

// Lines are shown exactly as stored, trailing blanks included; a line that ends
// a question ends in a blank so that the echoed answer stands apart from it.

const char* const usage_page[] = {
    "Kestrova INSTALL UTILITY",
    "usage \"KVINS n <RETURN>\", where if n = ",
    "    1: it sets the uirec.disktype to SINGLE_FLOP",
    "    2: it sets the uirec.disktype to FLOPPY",
    "    3: it sets the uirec.disktype to HARD_DISK",
    "    4: displays a monitor type question and sets the uirec.screencolor",
    "        (M)onochrome -> 0",
    "        (C)GA        -> 2",
    "        (E)GA        -> 1",
    "        (V)GA        -> 1",
    "    5: asks which drive to insall on and sets the DOS ERRORLEVEL to a",
    "       number such that 'A' = 1, 'B' = 2, 'C' = 3, etc.",
    "    9: sets uirec.installed to TRUE",
    "    0: sets uirec.installed to FALSE",
    "    W: creates the file WRITE.TST to be EXIST tested (write-protected-",
    "       diskette test).",
    "    P: first asks if the user has a printer, and if 'Y' then tells the",
    "       user to turn it ON.  KVINS then does a prtr_redy to see if it works",
    "       on this system and sets the uirec.use_prtr_redy_test appropiatelty.",
    "",
};

// A row meant to look empty holds one blank; an empty string there would end the page before the
// question.
const char* const monitor_page[] = {
    "(M = Monochrome   C = CGA color   E = EGA color   V = VGA color)",
    " ",
    "What kind of monitor do you have ? ",
    "",
};

// ask_drive takes B to F after this page, so "C" gives exit code 3.
const char* const drive_page[] = {
    "What is the letter designation of the hard disk on which to install Kestrova ? ",
    " ",
    "(If uncertain, enter \"C\") ",
    "",
};

const char* const printer_page[] = {
    "Do you have a printer ? ",
    "",
};

// The wait after this page drops other keys without a beep, and acknowledge then puts a dot right
// behind the last line.
const char* const printer_on_page[] = {
    "Please turn your printer on and set it ready to print.",
    "Press F1 when ready.",
    " ",
    "(NOTE: Nothing will actually be printed, but the printer should be",
    "ready to print.)",
    "",
};
