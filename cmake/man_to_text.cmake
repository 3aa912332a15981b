# Renders one manual page as plain text with Windows line ends, for the zip
# of the Windows build, its tables through tbl and a note at the top that
# says what of the page is Linux's alone:
#   cmake -DGROFF=... -DPAGE=x.1 -DOUT=x.txt -P man_to_text.cmake
execute_process(COMMAND ${GROFF} -t -man -Tascii -P-cbou ${PAGE}
                OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff could not render ${PAGE}")
endif()
set(note "On Windows: this page was written for Linux. Drive letters are the real
Windows drives (KV_DRIVE_X still maps one to a directory when set), run the
programs from a console (Command Prompt, PowerShell, Windows Terminal), and
read the examples' shell lines (printf, $VAR, /home/me, /dev/lp0, Ctrl-Z,
signals, terminal settings) as Linux's alone; README.txt says what differs.

")
string(REPLACE "\r\n" "\n" text "${note}${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
