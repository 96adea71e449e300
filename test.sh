#!/usr/bin/env bash
# Builds and runs every test twice: the normal build and the sanitizer build, with
# warnings as errors; then builds and installs the door as a user would. Everything
# it builds stays in build-test/ (`rm -rf build-test` removes it).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
jobs="${QRB_JOBS:-$(nproc)}"
# Not in the tests' environment: the door's page command shows every QRB_ variable.
unset QRB_JOBS
builds="$here/build-test"
status=0
# Every C++ file as .clang-format lays it out.
echo "== format"
"$here/scripts/check-format.sh" "$here" || status=1
for kind in normal sanitize; do
  dir="$builds/$kind"
  flags=(-DQRB_WERROR=ON)
  # The benchmarks are built (not run) so that they keep compiling.
  [ "$kind" = normal ] && flags+=(-DQRB_BENCH=ON)
  [ "$kind" = sanitize ] && flags+=(-DQRB_SANITIZE=ON)
  echo "== $kind build"
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  (cd "$dir" && ctest --output-on-failure --timeout 600 -j"$jobs") || status=1
done
# Installing: Release with g++ and clang, into a temporary prefix and as a Debian
# package, and the installed door used from there.
echo "== install"
QRB_JOBS="$jobs" "$here/tests/install/install_test.sh" "$builds" || status=1
# The kit as a package: installed, a door built outside the tree against it.
echo "== kit package"
QRB_JOBS="$jobs" "$here/tests/install/kit_package_test.sh" "$builds" || status=1
# Fuzzing: every target for a short fixed time, failing on any finding.
echo "== fuzz"
QRB_JOBS="$jobs" QRB_FUZZ_BUILD="${QRB_FUZZ_BUILD:-$builds/fuzz}" \
  "$here/fuzz/run.sh" "${QRB_FUZZ_SECONDS:-20}" || status=1
echo "The builds are in $builds ($(du -sh "$builds" | cut -f1)); rm -rf build-test removes them."
exit $status
