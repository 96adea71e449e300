#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for SECONDS
# (default 20, as the test command does), a few at a time. Every target starts
# from its seeds (fuzz/corpus/TARGET) and what earlier runs found
# (build-fuzz/corpus/TARGET, kept between runs). Fails when any target finds
# anything: the input is left in build-fuzz/findings/ and its log is shown.
#   fuzz/run.sh 1800             half an hour each, for a release
#   QRB_FUZZ_TARGETS="keys_fuzz" QRB_FUZZ_PARALLEL=8 fuzz/run.sh 600
#   QRB_FUZZ_BUILD=/tmp/long fuzz/run.sh 1800   another build folder, for a run beside work
set -euo pipefail
seconds="${1:-20}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${QRB_FUZZ_BUILD:-$root/build-fuzz}"
parallel="${QRB_FUZZ_PARALLEL:-4}"
cxx="${QRB_FUZZ_CXX:-$(command -v clang++-14 || command -v clang++ || true)}"
if [ -z "$cxx" ]; then
  echo "fuzz/run.sh: no clang++ (scripts/install-deps.sh installs clang-14 and libclang-rt-14-dev)" >&2
  exit 2
fi

mkdir -p "$build"
if ! { cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build "$build" -j"${QRB_JOBS:-8}"; } >"$build/build.log" 2>&1; then
  tail -40 "$build/build.log"
  echo "fuzz/run.sh: the fuzz build failed (all of it in $build/build.log)" >&2
  exit 2
fi

targets=()
if [ -n "${QRB_FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$QRB_FUZZ_TARGETS"
else
  for src in "$here"/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

mkdir -p "$build/logs" "$build/findings"
run_one() {
  local t="$1" corpus="$build/corpus/$1"
  mkdir -p "$corpus"
  local seeds=()
  [ -d "$here/corpus/$t" ] && seeds+=("$here/corpus/$t")
  # New inputs go to the first folder only: the seeds in the tree stay as they are.
  "$build/$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=8192 \
    -dict="$here/ansi.dict" -print_final_stats=1 -artifact_prefix="$build/findings/$t-" \
    "$corpus" "${seeds[@]}" >"$build/logs/$t.log" 2>&1
}

echo "== fuzzing ${#targets[@]} targets for ${seconds} s each, $parallel at a time"
pids=() names=() failed=()
wait_one() {
  local pid="${pids[0]}" name="${names[0]}"
  pids=("${pids[@]:1}") names=("${names[@]:1}")
  if ! wait "$pid"; then failed+=("$name"); fi
}
for t in "${targets[@]}"; do
  [ -x "$build/$t" ] || { echo "no such target: $t" >&2; exit 2; }
  run_one "$t" &
  pids+=($!) names+=("$t")
  ((${#pids[@]} < parallel)) || wait_one
done
while ((${#pids[@]})); do wait_one; done

for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  execs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || true)"
  cov="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)"
  printf '%-20s %10s runs  %s\n' "$t" "${execs:-?}" "${cov:-}"
done
if ((${#failed[@]})); then
  for t in "${failed[@]}"; do
    echo "== finding in $t (input: $(ls "$build/findings/$t-"* 2>/dev/null | head -1))"
    grep -v '^"' "$build/logs/$t.log" | grep -E -m1 -A12 'check failed|ERROR|runtime error|SUMMARY' || tail -20 "$build/logs/$t.log"
  done
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
