#!/usr/bin/env python3
"""Writes the seed corpora (fuzz/corpus/TARGET/) from the unit tests' own inputs:
the string literals of the tests that feed each input path, packed in the layout
the target reads, plus the shipped DEMO screens. Run it again after the tests grow."""
import hashlib
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def unescape(body):
    out, i = bytearray(), 0
    simple = {"n": 10, "r": 13, "t": 9, "a": 7, "b": 8, "f": 12, "v": 11, "e": 27, "0": 0,
              "\\": 92, '"': 34, "'": 39, "?": 63}
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("latin-1", "replace")
            i += 1
            continue
        n = body[i + 1]
        if n == "x":
            m = re.match(r"[0-9a-fA-F]{1,2}", body[i + 2:])
            out.append(int(m.group(0), 16))
            i += 2 + len(m.group(0))
        elif n in "01234567" and re.match(r"[0-7]{1,3}", body[i + 1:]):
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        else:
            out.append(simple.get(n, ord(n)))
            i += 2
    return bytes(out)


def literals(*paths):
    found = []
    for p in paths:
        text = open(os.path.join(ROOT, p), encoding="utf-8").read()
        # Adjacent literals ("a" "b") are one string in C++.
        for m in re.finditer(r'(?:"(?:[^"\\\n]|\\.)*"\s*)+', text):
            found.append(b"".join(unescape(b) for b in LITERAL.findall(m.group(0))))
    return [s for s in found if s]


def put(target, data):
    d = os.path.join(OUT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def chunks(texts):
    return b"".join(bytes([len(t[:255])]) + t[:255] for t in texts)


def patch(at, data):
    return at.to_bytes(2, "little") + bytes([len(data)]) + data


def record(base, patches):
    return bytes([base, len(patches)]) + b"".join(patches)


def event(kind, a, b, pause=2):
    return bytes([pause << 3 | kind, a, b])


def typed(s, pause=2):
    return b"".join(event(0, c, 0x1C if c == 13 else 0, pause) for c in s)


def remote(s, pause=2):
    return b"".join(event(2, c, 0, pause) for c in s)


demo = [open(os.path.join(ROOT, "demo", n), "rb").read() for n in ("DEMO.ANS", "DEMO.ASC")]

# Writer: the emulator's, writer's and colour codes' test texts, in groups of a few,
# on each screen height with a spread of the option bits.
screen_texts = [s for s in literals("tests/kit/output/ansi_emulator_test.cpp",
                                    "tests/kit/output/writer_test.cpp",
                                    "tests/kit/output/color_codes_test.cpp")
                if any(c in s for c in b"\x1b|@\x07\r\n") or len(s) > 3]
for i in range(0, len(screen_texts), 4):
    group = screen_texts[i:i + 4]
    put("writer_fuzz", bytes([i // 4 % 3, (i // 4) & 0x3F | 1]) + chunks(group))
for n, art in enumerate(demo):
    put("writer_fuzz", bytes([n, 1]) + chunks([art[j:j + 200] for j in range(0, len(art), 200)]))

# Code passes: the macros test's texts, over records that name the caller oddly.
macro_texts = [s for s in literals("tests/kit/output/macros_test.cpp") if b"@" in s or b"|" in s]
drop_patches = [patch(0, b"@CLS@"), patch(31, b"@X1FHelsinki"), patch(1315, b"\x07"),
                patch(1159, b"\x02\x00"), patch(1155, b"\x09\x00")]
config_patches = [patch(501, b"Cave BBS|14"), patch(1232 + 32, b"Amiga@USERNAME@")]
for i in range(0, len(macro_texts), 6):
    put("codes_fuzz", record(0, drop_patches[i % 5:]) + record(0, config_patches) +
        (718 * 7).to_bytes(2, "little") + record(0x41, [patch(718 * 6, b"Tech talk\x00")]) +
        bytes([139]) + record(0, [patch(0, b"\x10\x27\x00\x00")]) + chunks(macro_texts[i:i + 6]))

# Switches: the switch test's arguments, with host files for a few nodes.
args = [s for s in literals("tests/kit/session/switches_test.cpp")
        if s[:1] in (b"-", b"/") or s in (b"x", b"bad", b"notaswitch")]
for i in range(0, len(args), 3):
    put("switches_fuzz", (0b101 << (i % 8)).to_bytes(2, "little") + bytes([i % 8 | 4]) +
        b"C:\\\x00" + b"\x00".join(args[i:i + 3]))

# Host files: each record key, with and without -T, right and wrong sizes.
for flags in (0x20, 0x30, 0x21, 0x26, 0x2A, 0x00):
    keys = b"".join(event(7, k, 0) for k in range(10)) + event(4, 61, 0)
    put("hostfile_fuzz", bytes([flags, 0x81, 2]) + record(7, [patch(1143, b"\x64\x00")]) +
        record(9, []) + keys)

# Key decoder: the decoder test's byte strings, whole and with pauses inside.
sequences = [s for s in literals("tests/platform/host/terminal/key_decoder_test.cpp") if len(s) > 1]
for i, s in enumerate(sequences):
    put("key_decoder_fuzz", b"\x00" + s)
    put("key_decoder_fuzz", b"\x02" + bytes([1, 40, len(s) - 1, 10]) + s)

# Keys: the line editor's and the pager's typing, from both sides, in each mode.
line_texts = [s for s in literals("tests/kit/console/line_editor_test.cpp") if len(s) < 40]
for mode in range(4):
    for n, s in enumerate(line_texts[:12]):
        script = typed(s + b"\r") if n % 2 else remote(s + b"\r")
        script += event(1, 0x2E, 0) + remote(b"Hi\r") + typed(b"\x1b")
        put("keys_fuzz", bytes([mode, n, 10 + n, n * 8 + 3, 20, 0]) + script)

# File display: the DEMO screens and a long file, with and without the More prompt.
for n, art in enumerate(demo + [b"".join(b"line %d\r\n" % i for i in range(60))]):
    script = typed(b"y", 4) * 3 + remote(b"n", 4)
    put("file_display_fuzz", bytes([n << 4 | 0x0E, n, 24]) + len(art).to_bytes(2, "little") +
        art + script)

print("seeds written to", OUT, file=sys.stderr)

# Line codecs: the codec tests' byte strings, as telnet input (split and whole, with
# and without the door's offer) and as code page 437 text for the UTF-8 trip.
for n, s in enumerate(literals("tests/platform/host/lines/line_codecs_test.cpp",
                               "tests/platform/host/lines/descriptor_line_test.cpp")):
    put("line_codec_fuzz", bytes([1, n & 1, 2, 1, len(s) // 2]) + s)
    put("line_codec_fuzz", b"\x00" + s)
put("line_codec_fuzz", b"\x00" + bytes(range(256)))
put("line_codec_fuzz", b"\x00" + demo[0])

# UART: each chip, ring sizes near the marks, each flow setting of the driver's tests,
# a flood from the caller with reads, writes, peeks and delimited reads between.
traffic = bytes([0, 200, 3, 8, 1, 50, 2, 40, 3, 8, 7, 3, 8, 10, 4, 0, 5, 0, 3, 4, 5, 3,
                 0, 255, 3, 15, 1, 255, 6, 1, 2, 20, 6, 0, 3, 8])
for chip in range(8):
    for hw, sw in ((0, 0), (0x02, 0), (0x01, 0), (0x03, 0), (0x0A, 0), (0, 1), (0, 3), (0x0A, 2)):
        put("uart_fuzz", bytes([chip, 20, 10, hw, sw]) + (60).to_bytes(2, "little") +
            (20).to_bytes(2, "little") + bytes([chip * 32]) + traffic)

# Modem: the modem tests' answers, in words and in digits, with an error-correction mark.
for s in literals("tests/comm/modem_test.cpp"):
    if len(s) < 60:
        put("modem_fuzz", b"\x00" + s)
        put("modem_fuzz", b"\x11\x03ARQ" + s)

# Foreign drop files: the four files of the conversion tests, with DOS and Linux line
# ends, written back with other minutes and security levels.
text = open(os.path.join(ROOT, "tests/kit/foreign/foreign_drop_files_test.cpp"), encoding="utf-8").read()
for kind, name in enumerate(("kDoor32", "kDoorSys", "kDorInfo", "kChain")):
    block = re.search(r"%s = \{(.*?)\};" % name, text, re.S).group(1)
    lines = [unescape(b) for b in LITERAL.findall(block)]
    for end, minutes, security in ((b"\r\n", 30, 100), (b"\n", 0xFFF6, 255), (b"\r\n", 999, 0)):
        put("foreign_drop_fuzz", bytes([kind]) + minutes.to_bytes(2, "little") +
            security.to_bytes(2, "little") + b"".join(l + end for l in lines))

# FOSSIL: the resident driver with and without RTS/CTS flow under a flood with reads,
# writes, peeks and counts between; a random interrupt 14h with the driver tests'
# answers (a carrier status, the info block of 2400 8N1) under every call.
flood = bytes([0, 255, 3, 8, 1, 20, 2, 40, 6, 0, 7, 0, 5, 0, 0, 255, 3, 15, 1, 255, 7, 0,
               5, 3, 2, 200, 3, 8, 4, 0, 6, 0, 1, 255])
for setup in range(8):
    put("fossil_fuzz", bytes([0, setup]) + flood)
block = bytes(18) + b"\xa3\x00\x00"
answers = bytes([3, 0x00, 0x88, 0x60, 0x03, 0x89, 0x61, 0x02, 0x41, 0x00])
calls = b"".join(bytes([op, 0x41, arg]) for op in range(12) for arg in (0, 3))
for signature in (0, 1):
    put("fossil_fuzz", bytes([1, signature, 0x54, 0x19, 0x1B, 0x05, len(block)]) + block +
        answers + bytes([1]) + calls)
    put("fossil_fuzz", bytes([1, signature, 0x54, 0x19, 0x1B, 0x05, 0, 0, 0]) +
        b"".join(bytes([op | 0x80, 0xFF, 0xFF]) for op in range(12)))

# Redirections: the test's command lines.
for s in literals("tests/exec/command_search_test.cpp"):
    if b"<" in s or b">" in s or s.startswith(b"/C"):
        put("redirection_fuzz", s)


# CheckPath: the test's folder (DIR with FOO.EXE and a read-only NOTES.TXT, a batch
# file at the top) and its names, as a file search and a program search, with PATH.
def dos_name(s):
    alphabet = b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    return bytes([len(s)]) + bytes(alphabet.index(c) for c in s)


folder = (bytes([1]) + dos_name(b"DIR") + bytes([3]) + bytes([0x0A]) + dos_name(b"FOO") +
          bytes([0x8C]) + dos_name(b"NOTES") + bytes([3]) + dos_name(b"RUN"))
for s in literals("tests/exec/command_search_test.cpp"):
    if (b"\\" in s or b":" in s) and len(s) < 80 and b"=" not in s:
        for flags in (0, 1):
            put("checkpath_fuzz", folder + bytes([flags]) + b"C:\\DIR\0" + s)
put("checkpath_fuzz", folder + b"\x01\0" + b"C:\\" + b"A" * 70 + b"\\X.EXE")
put("checkpath_fuzz", folder + b"\x00C:\\..;..\\..\0..\\..\\..\\ETC\\PASSWD")
