#!/usr/bin/env bash
# Installs what the build needs when it is missing (Debian packages). With --fuzz (the fuzz
# script's step, not the normal build's) also clang with its sanitizer and libFuzzer runtimes.
set -euo pipefail
need=()
if [ "${1:-}" = "--fuzz" ]; then
  command -v clang++ >/dev/null 2>&1 || need+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    need+=(libclang-rt-dev)
fi
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
command -v pkg-config >/dev/null 2>&1 || need+=(pkg-config)
# FFmpeg: tests decode what the box emits, as a player would.
for lib in libavcodec libavformat libavutil; do
  pkg-config --exists "$lib" 2>/dev/null || need+=("$lib-dev")
done
# The program's terminal front end draws with ncursesw; its tests read the screen they are
# shown through libvterm, as a terminal would.
pkg-config --exists ncursesw 2>/dev/null || need+=(libncurses-dev)
pkg-config --exists vterm 2>/dev/null || need+=(libvterm-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${need[@]}"
fi
