#!/usr/bin/env python3
"""Fails when a file includes a header against the layers:
base <- platform <- system (kit, comm, exec) <- the doors; the programs in tools/ stand
on the system, and nothing outside tests/, fuzz/ and bench/ includes those three.

    scripts/check-layers.py [ROOT]"""

import pathlib
import re
import sys

SYSTEM = {"base", "platform", "kit", "comm", "exec"}
# What each folder may include, by the include's first folder.
ALLOWED = {
    "base": {"base"},
    "platform": {"base", "platform"},
    "kit": SYSTEM,
    "comm": SYSTEM,
    "exec": SYSTEM,
    "doors": SYSTEM | {"doors", "tamrix"},
    "tools": SYSTEM,
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
root = root.resolve()
wrong = []
checked = 0
for folder, allowed in sorted(ALLOWED.items()):
    for f in sorted((root / folder).rglob("*")):
        if f.suffix not in (".cpp", ".h") or not f.is_file():
            continue
        checked += 1
        for n, line in enumerate(f.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            top = target.split("/")[0] if "/" in target else None
            # A bare name is a header beside the file; anything else names its folder.
            if top is not None and top not in allowed:
                wrong.append("%s:%d: %s includes %s, above it or beside the layers"
                             % (f.relative_to(root), n, folder, target))

for w in wrong:
    print(w)
print("%d files checked, %d includes against the layers" % (checked, len(wrong)))
sys.exit(1 if wrong else 0)
