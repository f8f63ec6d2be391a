#!/usr/bin/env bash
# Builds the libFuzzer targets over an instrumented stack (every library, the driver module and
# the harness compiled by clang with libFuzzer's coverage, ASan and UBSan) and runs one target
# for a time.
#   scripts/fuzz.sh [target] [seconds] [libFuzzer options...]
#   targets: property response descriptor firmware registry stream (default: property), or
#            "list"; seconds default 60.
# The corpus grows in build/fuzz/corpus/<target>, crashes land in build/fuzz/crashes/<target>.
# FUZZ_JOBS sets the build's parallelism (default 6).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-property}
seconds=${2:-60}
shift $(( $# > 2 ? 2 : $# ))
targets="property response descriptor firmware registry stream"
if [ "$target" = list ]; then
  echo "$targets"
  exit 0
fi
case " $targets " in
  *" $target "*) ;;
  *) echo "unknown target '$target' (one of: $targets)" >&2; exit 2 ;;
esac

# What a fuzz build needs beyond the normal one: clang and its sanitizer and fuzzer runtimes.
bash "$root/scripts/setup.sh" --fuzz

dir="$root/build/fuzz"
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DFENMORA_SANITIZE=fuzz -DFENMORA_BENCH=OFF
fi
cmake --build "$dir" -j "${FUZZ_JOBS:-6}" --target "${target}_fuzzer"

corpus="$dir/corpus/$target"
crashes="$dir/crashes/$target"
mkdir -p "$corpus" "$crashes"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A whole-stack run takes about a second: those targets take inputs of any length at once
# instead of growing them slowly.
growth=()
case "$target" in
  property) len=96 ;;
  stream) len=256 ;;
  descriptor) len=128; growth=(-len_control=0) ;;
  *) len=768; growth=(-len_control=0) ;;
esac
cd "$crashes"
exec "$dir/bin/${target}_fuzzer" -max_total_time="$seconds" -max_len="$len" -timeout=120 \
  -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$crashes/" "${growth[@]}" "$@" "$corpus"
