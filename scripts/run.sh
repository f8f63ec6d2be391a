#!/usr/bin/env bash
# Builds the project and starts the program in this terminal against the emulated box, ready to
# capture. Arguments go to the program (--machine DIR: the machine folder to keep it in).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/run" normal
exec "$root/build/run/bin/Lunetka" "$@"
