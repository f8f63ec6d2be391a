#!/usr/bin/env bash
# Runs the whole test suite several times on a machine kept busy by loops of its own, and prints
# the tests that failed, by name, with how often.
#
#   scripts/stress.sh [-n LOOPS] [-r ROUNDS] [-j JOBS] [-b BUILD_DIR] [-v normal|asan|tsan] [-- CTEST_ARGS]
#
#   -n  busy loops to start (default: one per core)
#   -r  rounds of the whole suite (default: 10)
#   -j  tests run at once by ctest (default: one per core)
#   -b  build directory (default: build/test-<variant>); built when missing
#   -v  the variant to build there when it is missing (default: normal)
# Extra arguments after -- go to ctest (e.g. -L e2e). The logs of failing rounds stay in
# BUILD_DIR/stress/. Exits non-zero when any round failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cores=$(nproc)
loops=$cores
rounds=10
jobs=$cores
variant=normal
dir=""
usage() { sed -n '5,13p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
while getopts "n:r:j:b:v:h" opt; do
  case $opt in
    n) loops=$OPTARG ;;
    r) rounds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    b) dir=$OPTARG ;;
    v) variant=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ "${1:-}" = "--" ] && shift
case $variant in normal | asan | tsan) ;; *) usage ;; esac
for n in "$loops" "$rounds" "$jobs"; do [[ $n =~ ^[0-9]+$ ]] || usage; done
[ -n "$dir" ] || dir="$root/build/test-$variant"

if [ ! -f "$dir/CTestTestfile.cmake" ]; then
  bash "$root/scripts/setup.sh"
  echo "=== building $variant into $dir"
  bash "$root/scripts/build.sh" "$dir" "$variant"
fi
source "$root/scripts/test_env.sh"

pids=()
stop_loops() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}
trap stop_loops EXIT
trap 'stop_loops; exit 130' INT TERM
for ((i = 0; i < loops; i++)); do
  bash -c 'while :; do :; done' &
  pids+=($!)
done
echo "=== $loops busy loops, $rounds rounds of ctest -j$jobs in $dir"

logs="$dir/stress"
mkdir -p "$logs"
declare -A failures=()
failed_rounds=0
failed_list="$dir/Testing/Temporary/LastTestsFailed.log"
for ((r = 1; r <= rounds; r++)); do
  rm -f "$failed_list"
  log="$logs/round-$r.log"
  if ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@" >"$log" 2>&1; then
    echo "round $r: clean ($(grep -Eo '[0-9]+% tests passed.*' "$log" || true))"
    rm -f "$log"
    continue
  fi
  failed_rounds=$((failed_rounds + 1))
  names=()
  if [ -f "$failed_list" ]; then
    while IFS= read -r line; do names+=("${line#*:}"); done <"$failed_list"
  fi
  [ ${#names[@]} -gt 0 ] || names=("(ctest itself failed, see $log)")
  for n in "${names[@]}"; do failures[$n]=$((${failures[$n]:-0} + 1)); done
  echo "round $r: ${#names[@]} failed (log: $log)"
done
stop_loops

echo "=== $((rounds - failed_rounds)) of $rounds rounds clean"
if [ ${#failures[@]} -gt 0 ]; then
  echo "failures (rounds failed / name):"
  for n in "${!failures[@]}"; do printf '%6d  %s\n' "${failures[$n]}" "$n"; done | sort -rn
  exit 1
fi
