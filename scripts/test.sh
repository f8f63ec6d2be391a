#!/usr/bin/env bash
# Builds and runs every test: a normal build, then AddressSanitizer with
# UndefinedBehaviorSanitizer, then ThreadSanitizer. Extra arguments go to ctest (e.g. -L usb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
variants=${FENMORA_VARIANTS:-"normal asan tsan"}
export GTEST_DEATH_TEST_STYLE=threadsafe
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
status=0
for v in $variants; do
  dir="$root/build/test-$v"
  echo "=== $v build"
  bash "$root/scripts/build.sh" "$dir" "$v"
  echo "=== $v tests"
  if ! ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "$@"; then
    status=1
  fi
done
exit $status
