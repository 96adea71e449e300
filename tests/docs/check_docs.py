#!/usr/bin/env python3
"""The sysop's documents against the code: every TAMRIX_ setting the programs read is in
the README's settings and in qrbpager(1); the manual pages format without a warning;
every relative link of the README and docs/ names a file that exists.

    tests/docs/check_docs.py SOURCE_DIR"""

import os
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
failures = []

names = set()
for folder in ("doors", "kit", "comm", "exec", "platform", "tools"):
    for f in (root / folder).rglob("*.cpp"):
        names.update(re.findall(r'"(TAMRIX_[A-Z0-9_]+)', f.read_text(errors="replace")))
readme = (root / "README.md").read_text()
settings = readme[readme.find("## Settings"):]
settings = settings[:settings.find("\n## ", 4)]
manual = (root / "docs/man/qrbpager.1").read_text().replace("\\-", "-").replace("\\fR", "")
for name in sorted(names):
    # Names built with a suffix ("TAMRIX_COM" + n, "TAMRIX_DRIVE_" + letter) are
    # documented with one; the COM ports as the range TAMRIX_COM1 .. TAMRIX_COM8.
    wanted = ["TAMRIX_COM1", "TAMRIX_COM8"] if re.fullmatch(r"TAMRIX_COM[1-8]", name) else [name]
    if not all(w in settings for w in wanted):
        failures.append("the README's settings miss " + name)
    if not all(w in manual for w in wanted):
        failures.append("qrbpager(1) misses " + name)

env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
for page in sorted((root / "docs/man").glob("*.1")):
    r = subprocess.run(["man", "--warnings", "-l", str(page)], capture_output=True, text=True,
                       env=env)
    if r.returncode != 0 or r.stderr.strip():
        failures.append("%s: %s" % (page.name, r.stderr.strip() or "man failed"))

for doc in [root / "README.md"] + sorted((root / "docs").glob("*.md")):
    for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", doc.read_text()):
        if re.match(r"[a-z]+:", target):
            continue
        if not (doc.parent / target).exists():
            failures.append("%s links to %s, which does not exist" % (doc.relative_to(root), target))

for f in failures:
    print("FAIL " + f)
print("%d settings checked, %d failures" % (len(names), len(failures)))
sys.exit(1 if failures else 0)
