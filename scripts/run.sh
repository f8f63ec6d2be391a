#!/usr/bin/env bash
# Builds the project and runs the main job against the emulated box.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/run" normal
exec "$root/build/run/bin/fenmora-demo" "$@"
