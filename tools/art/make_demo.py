#!/usr/bin/env python3
"""Draws the pager's intro screens, demo/DEMO.ANS (ANSI, code page 437) and
demo/DEMO.ASC (plain text). Run it again after changing the drawing."""
import os

FONT = {
    'Q': [" ### ", "#   #", "# # #", "#  # ", " ## #"],
    'R': ["#### ", "#   #", "#### ", "#  # ", "#   #"],
    'B': ["#### ", "#   #", "#### ", "#   #", "#### "],
    'P': ["#### ", "#   #", "#### ", "#    ", "#    "],
    'A': [" ### ", "#   #", "#####", "#   #", "#   #"],
    'G': [" ####", "#    ", "# ###", "#   #", " ### "],
    'E': ["#####", "#    ", "#### ", "#    ", "#####"],
    ' ': ["   ", "   ", "   ", "   ", "   "],
}
WORD = "QRB PAGER"
ESC = "\x1b"
FULL, SHADE, RULE = b"\xdb", b"\xb0", b"\xc4"
# ANSI colours per logo row: bright red, red, bright yellow, yellow (brown), bright white
ROW_COLOURS = ["1;31", "0;31", "1;33", "0;33", "1;37"]


def logo_rows():
    rows = []
    for r in range(5):
        rows.append("  ".join(FONT[c][r] for c in WORD))
    return rows


def ansi():
    out = bytearray()
    width = len(logo_rows()[0])
    pad = (79 - width) // 2
    out += f"{ESC}[0;1;30m".encode() + b" " + RULE * 77 + b"\r\n"
    for r, row in enumerate(logo_rows()):
        out += f"{ESC}[{ROW_COLOURS[r]}m".encode() + b" " * pad
        for ch in row:
            out += FULL if ch == "#" else b" "
        out += f"{ESC}[0;1;30m".encode() + SHADE + b"\r\n"
    out += f"{ESC}[0;1;30m".encode() + b" " * (pad + 1) + SHADE * width + b"\r\n"
    out += b"\r\n"
    text = "the sysop pager for pc-express boards"
    out += f"{ESC}[0;36m".encode() + b" " * ((79 - len(text)) // 2) + text.encode() + b"\r\n"
    text = "tell the sysop why you call - the speaker does the rest"
    out += f"{ESC}[0;37m".encode() + b" " * ((79 - len(text)) // 2) + text.encode() + b"\r\n"
    out += f"{ESC}[0;1;30m".encode() + b" " + RULE * 77 + f"{ESC}[0m".encode() + b"\r\n"
    return bytes(out)


def ascii_art():
    lines = [" " + "-" * 77]
    width = len(logo_rows()[0])
    pad = (79 - width) // 2
    for row in logo_rows():
        lines.append(" " * pad + row.rstrip())
    lines.append("")
    for text in ["the sysop pager for pc-express boards",
                 "tell the sysop why you call - the speaker does the rest"]:
        lines.append(" " * ((79 - len(text)) // 2) + text)
    lines.append(" " + "-" * 77)
    return ("\r\n".join(lines) + "\r\n").encode()


here = os.path.dirname(os.path.abspath(__file__))
demo = os.path.join(here, "..", "..", "demo")
with open(os.path.join(demo, "DEMO.ANS"), "wb") as f:
    f.write(ansi())
with open(os.path.join(demo, "DEMO.ASC"), "wb") as f:
    f.write(ascii_art())
