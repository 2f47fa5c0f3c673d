#!/usr/bin/env python3
"""Turns the demo's raw image into a C++ source that defines pgm_demo_image
and pgm_demo_image_size. The image must be a whole number of words and fit
the board's 2 MB image area."""
import sys

LIMIT = 0x200000


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: bin_to_cpp.py IMAGE.bin OUT.cpp")
    data = open(sys.argv[1], "rb").read()
    if len(data) % 2:
        data += b"\0"
    if not data or len(data) > LIMIT:
        sys.exit(f"{sys.argv[1]}: {len(data)} bytes, the board takes 2 to {LIMIT}")
    rows = []
    for i in range(0, len(data), 16):
        rows.append("\t" + ", ".join(f"0x{b:02x}" for b in data[i:i + 16]) + ",")
    text = ("// Generated from the demo's image by bin_to_cpp.py: do not edit.\n"
            '#include "app/demo/pgm_demo.h"\n\n'
            "const u8 pgm_demo_image[] = {\n" + "\n".join(rows) + "\n};\n"
            f"const size_t pgm_demo_image_size = {len(data)};\n")
    with open(sys.argv[2], "w") as out:
        out.write(text)


main()
