#!/usr/bin/env bash
# Builds and runs every test: a normal build, then AddressSanitizer with
# UndefinedBehaviorSanitizer, then ThreadSanitizer. Extra arguments go to ctest (e.g. -L usb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
variants=${FENMORA_VARIANTS:-"normal asan tsan"}
source "$root/scripts/test_env.sh"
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
