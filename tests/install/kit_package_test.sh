#!/usr/bin/env bash
# The kit as a door author gets it: this tree built and installed into a temporary
# prefix, the author's guide's example door built from a folder outside the tree
# with only find_package(tamrix), and run for a telnet caller.
#   tests/install/kit_package_test.sh [BUILD_ROOT]    the build under BUILD_ROOT (build-test/)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
builds="${1:-$root/build-test}"
jobs="${QRB_JOBS:-$(nproc)}"
dir="$builds/kit-package"
work="$(mktemp -d /tmp/tamrix-kit.XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "kit_package_test: $*" >&2; exit 1; }

mkdir -p "$dir"
{ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQRB_WERROR=OFF &&
  cmake --build "$dir" -j"$jobs" &&
  cmake --install "$dir" --prefix "$work/prefix"; } >"$dir/build.log" 2>&1 ||
  { tail -30 "$dir/build.log"; fail "the tree's build or install failed ($dir/build.log)"; }

# The installed headers stand on nothing of the platform.
if grep -rn '#include "platform/' "$work/prefix/include/tamrix"; then
  fail "an installed header includes the platform"
fi

# The guide's example, as an author copies it.
mkdir -p "$work/askdoor"
python3 - "$root/docs/door-authors.md" "$work/askdoor" <<'PY'
import re, sys, pathlib
guide = pathlib.Path(sys.argv[1]).read_text()
found = re.findall(r"<!-- example: (\S+) -->\n```\w*\n(.*?)```", guide, re.S)
assert {name for name, _ in found} == {"door.cpp", "CMakeLists.txt"}, found
for name, text in found:
    (pathlib.Path(sys.argv[2]) / name).write_text(text)
PY
{ cmake -S "$work/askdoor" -B "$work/askdoor/build" -DCMAKE_PREFIX_PATH="$work/prefix" &&
  cmake --build "$work/askdoor/build" -j"$jobs"; } >"$work/door.log" 2>&1 ||
  { cat "$work/door.log"; fail "the example door does not build against the package"; }
door="$work/askdoor/build/askdoor"

# The same door with the tree as a subfolder of its project: the kit alone is built.
mkdir -p "$work/subdir"
cp "$work/askdoor/door.cpp" "$work/subdir/"
sed "s|find_package(tamrix REQUIRED)|add_subdirectory($root tamrix)|" \
  "$work/askdoor/CMakeLists.txt" >"$work/subdir/CMakeLists.txt"
{ cmake -S "$work/subdir" -B "$work/subdir/build" -DCMAKE_BUILD_TYPE=Release &&
  cmake --build "$work/subdir/build" -j"$jobs"; } >"$work/subdir.log" 2>&1 ||
  { tail -30 "$work/subdir.log"; fail "the example door does not build with add_subdirectory"; }
[ -x "$work/subdir/build/askdoor" ] || fail "add_subdirectory: no askdoor"
[ ! -e "$work/subdir/build/tamrix/qrbpager" ] || fail "add_subdirectory built the pager too"
"$work/subdir/build/askdoor" --version | head -1 | grep -qx "askdoor 1.0" ||
  fail "add_subdirectory: --version"

"$door" --version | head -1 | grep -qx "askdoor 1.0" || fail "--version: $("$door" --version)"
"$door" --help | head -1 | grep -q "^Usage: askdoor \[SWITCH ...\] \[--\] \[TOPIC\]" ||
  fail "--help: $("$door" --help | head -1)"

# A telnet caller on a listening line, with the host files hostfile makes.
board="$work/board"
mkdir -p "$board"
"$work/prefix/bin/hostfile" create "$board/PCEDOOR.DA1" drop LocalFlag=0 AnsiFlag=1 TimeLeft=30 \
  CommPort=1 ScreenLength=25 "UserName=JOHN CALLER" >/dev/null
"$work/prefix/bin/hostfile" create "$board/EXPRESS.CF1" config "BoardName=Test Board" >/dev/null
python3 - "$door" "$board" <<'PY'
import os, re, socket, subprocess, sys, time
door, board = sys.argv[1], sys.argv[2]
env = {k: v for k, v in os.environ.items() if not k.startswith(("TAMRIX_", "PCEXPRESS"))}
env.update(PCEXPRESS=board, TAMRIX_COM1="listen:127.0.0.1:0,telnet", TAMRIX_CONSOLE="none",
           TAMRIX_SPEAKER="none")
p = subprocess.Popen([door, "-N1", "colour"], cwd=board, env=env, stderr=subprocess.PIPE)
port, err = None, b""
deadline = time.time() + 10
while port is None and time.time() < deadline:
    err += os.read(p.stderr.fileno(), 4096)
    m = re.search(rb"COM1 listening on 127\.0\.0\.1:(\d+)", err)
    port = int(m.group(1)) if m else None
assert port, err
assert err.startswith(b"askdoor: "), err
s = socket.create_connection(("127.0.0.1", port), timeout=10)
# The client reports its window, as telnet clients answer the door's DO NAWS.
s.sendall(b"\xff\xfb\x1f\xff\xfa\x1f\x00\x64\x00\x1e\xff\xf0")
got = b""
def wait(text):
    global got
    while text not in got:
        chunk = s.recv(4096)
        assert chunk, got
        got += chunk
wait(b"Your favourite colour: ")
assert b"JOHN CALLER" in got, got
assert b"Your screen is 100 by 30." in got, got
s.sendall(b"green\r")
wait(b"green it is.")
s.close()
assert p.wait(timeout=20) == 0
print("kit_package_test: the example door served a telnet caller")
PY
