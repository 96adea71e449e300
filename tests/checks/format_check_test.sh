#!/usr/bin/env bash
# The format check passes a file laid out as .clang-format says and fails, naming it,
# on one that is not.
#   tests/checks/format_check_test.sh SOURCE_DIR
set -uo pipefail
src="$(cd "${1:-$(dirname "$0")/../..}" && pwd)"
dir="$(mktemp -d /tmp/qrb-format-check.XXXXXX)"
trap 'rm -rf "$dir"' EXIT
cp "$src/.clang-format" "$dir/"
printf 'int Twice(int x) {\n  return 2 * x;\n}\n' >"$dir/good.cpp"
printf 'int  Twice( int x ){return 2*x;}\n' >"$dir/bad.cpp"
fail=0
out="$("$src/scripts/check-format.sh" "$dir" good.cpp)" || { echo "FAIL a formatted file was refused: $out"; fail=1; }
out="$("$src/scripts/check-format.sh" "$dir" good.cpp bad.cpp)"
status=$?
[ "$status" -eq 1 ] || { echo "FAIL a misformatted file passed (status $status)"; fail=1; }
grep -qx "misformatted: bad.cpp" <<<"$out" || { echo "FAIL bad.cpp not named: $out"; fail=1; }
grep -q "good.cpp" <<<"$out" && { echo "FAIL good.cpp named: $out"; fail=1; }
[ "$fail" -eq 0 ] && echo "format check: passes good.cpp, names bad.cpp"
exit $fail
