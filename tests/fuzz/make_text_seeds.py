#!/usr/bin/env python3
"""Writes the seed corpora of the key decoder and read_answer targets.

    tests/fuzz/make_text_seeds.py   (from anywhere; writes into tests/fuzz/corpus/)
"""
import os

here = os.path.dirname(os.path.abspath(__file__))
PAUSE = b"\xff"


def write(target, name, data):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def stream(*parts):
    # 0xFF and 0xFE stand for a pause and an escape; literal ones are escaped.
    out = b""
    for p in parts:
        if p is PAUSE:
            out += PAUSE
        else:
            for b in p:
                out += bytes([0xFE, b]) if b >= 0xFE else bytes([b])
    return out


# Byte 0: bit 0 = a terminal (one byte per read), bits 1..2 = own sequences.
keys = {
    "pipe_enter_esc": b"\x00" + stream(b"\r", b"\x1b", PAUSE, b"y\r"),
    "tty_function_keys": b"\x01" + stream(b"\x1bOP\x1b[11~\x1b[15~\x1b[21~\x1b[[A"),
    "tty_cursor_keys": b"\x01" + stream(b"\x1b[A\x1bOB\x1b[C\x1b[D\x1b[H\x1b[4~\x1b[3~\x1b[6~"),
    "pipe_esc_split_by_pause": b"\x00" + stream(b"\x1b[", PAUSE, b"A\x1bO", PAUSE, b"P"),
    "tty_unknown_and_alt": b"\x01" + stream(b"\x1b[1;5P\x1b[<0;12;7M\x1bx\x1b\x1b", PAUSE, b"\x7f"),
    "pipe_long_parameter_run": b"\x00" + stream(b"\x1b[" + b"1;" * 20 + b"A", b"abc"),
    # Own sequences first: F1 as "\x1b[M", Backspace as "\x08".
    "own_sequences": bytes([0x04 | 0x01, 0, 3]) + b"\x1b[M" + bytes([20, 1]) + b"\x08"
                     + stream(b"\x1b[M\x08\x1b[", PAUSE, b"M", b"\xfe\xff\x80"),
}
for name, data in keys.items():
    write("key_decode", name, data)

answers = {
    "one_dir": b"C:\\KESTROVA\n",
    "two_words": b"  A:\\OLD   B:\\NEW  \n",
    "long_word": b"X" * 40 + b"\n",
    "blank_lines": b"\n   \t\r\n" + b"D:\n",
    "tabs_and_cr": b"\tA:\\DATA\r\n\t\tB:\r\n",
    "unterminated": b"E:\\NO\\LINE\\FEED",
    "long_line": (b"W" * 33 + b" ") * 20 + b"\n",
}
for name, data in answers.items():
    write("read_answer", name, data)
