#!/usr/bin/env bash
# Builds the door as a user or a packager would (Release, g++ and clang, warnings
# not errors, no tests), installs each build into a temporary prefix and uses the
# installed door from there; then makes the Debian package from the g++ build and
# tries it (deb_test.sh).
#   tests/install/install_test.sh [BUILD_ROOT]    build folders under BUILD_ROOT (build-test/)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
builds="${1:-$root/build-test}"
jobs="${QRB_JOBS:-$(nproc)}"
status=0
for cxx in g++ clang++; do
  dir="$builds/install-$cxx"
  echo "-- Release with $cxx"
  mkdir -p "$dir"
  if ! { cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
      -DBUILD_TESTING=OFF -DQRB_WERROR=OFF && cmake --build "$dir" -j"$jobs"; } >"$dir/build.log" 2>&1; then
    tail -30 "$dir/build.log"
    echo "install_test: the $cxx Release build failed (all of it in $dir/build.log)" >&2
    status=1
    continue
  fi
  prefix="$(mktemp -d /tmp/qrbpager-prefix.XXXXXX)"
  cmake --install "$dir" --prefix "$prefix" >/dev/null
  "$here/installed_door.py" "$prefix" || status=1
  rm -rf "$prefix"
done
if [ -d "$builds/install-g++" ]; then
  echo "-- Debian package"
  rm -f "$builds/install-g++"/qrbpager_*.deb
  if (cd "$builds/install-g++" && cpack -G DEB >cpack.log 2>&1); then
    "$here/deb_test.sh" "$builds/install-g++"/qrbpager_*.deb || status=1
  else
    cat "$builds/install-g++/cpack.log"
    status=1
  fi
fi
exit $status
