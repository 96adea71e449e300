#!/usr/bin/env bash
# Builds the door (Release, without the tests, in build-run/) and starts it in this
# terminal; arguments go to the door. Installs only what building it needs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh" door
build="$here/build-run"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qrbpager >/dev/null
cd "$here/demo"
exec "$build/qrbpager" "$@"
