#!/usr/bin/env bash
# scripts/build.sh <dir> [normal|asan|tsan]: configures and builds one variant.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
variant=${2:-normal}
san=""
[ "$variant" = normal ] || san=$variant
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENMORA_SANITIZE="$san" >/dev/null
cmake --build "$dir" -j "$(nproc)"
