#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
#   scripts/install-deps.sh          everything ./test.sh uses
#   scripts/install-deps.sh door     only what building the door needs (./run.sh)
set -euo pipefail
# The door and its tools: the compiler, CMake, gzip for the manual pages, and the
# speaker's header (the sound library itself is loaded at run time).
packages=(cmake make g++ gzip libasound2-dev)
if [ "${1:-all}" != door ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev tmux)
  # The fuzz build (fuzz/run.sh): clang with libFuzzer and the sanitizer runtimes.
  packages+=(clang-14 libclang-rt-14-dev)
  # The rules' tools: the format check and clang-tidy.
  packages+=(clang-format-14 clang-tidy-14)
  # Real callers for the serial line tests: a pty pair and socket relay, a telnet client,
  # a serial terminal.
  packages+=(socat telnet picocom)
  # systemd-socket-activate, which runs the shipped socket units without a running systemd.
  packages+=(systemd)
  # The stand-in BBS hosts of the recipe tests.
  packages+=(python3)
  # Installing: the manual pages read, the Debian package made (dpkg-shlibdeps finds
  # its dependencies) and checked as Debian checks it.
  packages+=(man-db dpkg-dev file lintian)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
