# Copies a text file with Windows line ends, for the zip of the Windows build:
#   cmake -DIN=x -DOUT=x.txt -P text_for_windows.cmake
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
