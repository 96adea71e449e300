#!/usr/bin/env bash
# Fails when a C++ file differs from .clang-format, naming each one.
#   scripts/check-format.sh [ROOT [FILE...]]
# Without files: every .cpp and .h git tracks (or finds) below ROOT. To format the tree:
#   git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i
set -euo pipefail
root="$(cd "${1:-$(dirname "$0")/..}" && pwd)"
shift || true
format="$(command -v clang-format-14 || command -v clang-format || true)"
if [ -z "$format" ]; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh)" >&2
  exit 2
fi
cd "$root"
if (($#)); then
  files=("$@")
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find . -name '*.cpp' -o -name '*.h' | sort)
fi
# One run over all of them; each difference is a warning naming its file.
mapfile -t bad < <("$format" --style=file --dry-run "${files[@]}" 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if ((${#bad[@]})); then
  printf 'misformatted: %s\n' "${bad[@]}"
  echo "${#bad[@]} of ${#files[@]} files differ from .clang-format; format them with: $format -i FILE..."
  exit 1
fi
echo "${#files[@]} files formatted"
