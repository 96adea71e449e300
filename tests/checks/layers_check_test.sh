#!/usr/bin/env bash
# The layering check passes includes down the layers and fails, naming the line, on
# each include against them.
#   tests/checks/layers_check_test.sh SOURCE_DIR
set -uo pipefail
src="$(cd "${1:-$(dirname "$0")/../..}" && pwd)"
dir="$(mktemp -d /tmp/qrb-layers-check.XXXXXX)"
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir"/{base,platform/pc,kit/session,comm,doors/qrbpager,tools,tests/support}
printf '#pragma once\n' >"$dir/base/text.h"
printf '#include "base/text.h"\n#include "local.h"\n#include <vector>\n' >"$dir/platform/pc/machine.h"
printf '#include "platform/pc/machine.h"\n#include "comm/port.h"\n' >"$dir/kit/session/door.cpp"
printf '#include "kit/session/door.h"\n' >"$dir/doors/qrbpager/pager.cpp"
printf '#include "tests/support/test_host.h"\n#include "doors/qrbpager/pager.h"\n' >"$dir/tests/support/x.cpp"
fail=0
out="$("$src/scripts/check-layers.py" "$dir")" || { echo "FAIL includes down the layers refused: $out"; fail=1; }
# Each wrong way once: the platform into the system, base into the platform, the
# system into a door, a program into a door, the program into the tests.
printf '#include "kit/session/door.h"\n' >>"$dir/platform/pc/machine.h"
printf '\n#include "platform/pc/machine.h"\n' >>"$dir/base/text.h"
printf '#include "doors/qrbpager/pager.h"\n' >>"$dir/comm/port.cpp"
printf '#include "doors/qrbpager/pager.h"\n' >"$dir/tools/hostfile.cpp"
printf '#include "tests/support/test_host.h"\n' >>"$dir/doors/qrbpager/pager.cpp"
out="$("$src/scripts/check-layers.py" "$dir")"
status=$?
[ "$status" -eq 1 ] || { echo "FAIL includes against the layers passed (status $status)"; fail=1; }
for want in "platform/pc/machine.h:4: platform includes kit/session/door.h" \
            "base/text.h:3: base includes platform/pc/machine.h" \
            "comm/port.cpp:1: comm includes doors/qrbpager/pager.h" \
            "tools/hostfile.cpp:1: tools includes doors/qrbpager/pager.h" \
            "doors/qrbpager/pager.cpp:2: doors includes tests/support/test_host.h"; do
  grep -qF "$want" <<<"$out" || { echo "FAIL not named: $want"; fail=1; }
done
grep -q "5 includes against the layers" <<<"$out" || { echo "FAIL count: $out"; fail=1; }
[ "$fail" -eq 0 ] && echo "layers check: names each of the five wrong-way includes"
exit $fail
