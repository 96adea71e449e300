#!/usr/bin/env bash
# Builds the door and starts it in this terminal; arguments go to the door.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target qrbpager >/dev/null
cd "$here/demo"
exec "$here/build/qrbpager" "$@"
