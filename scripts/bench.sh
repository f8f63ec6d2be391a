#!/usr/bin/env bash
# Builds the benchmarks in a Release build (build/bench, or $FENMORA_BENCH_DIR) and runs them.
# Extra arguments go to the benchmark binary (e.g. --benchmark_filter=CaptureToDiscard).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
dir=${FENMORA_BENCH_DIR:-"$root/build/bench"}
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "$(nproc)" --target capture_bench fenmora_sys
"$dir/bin/capture_bench" --benchmark_counters_tabular=true "$@"
