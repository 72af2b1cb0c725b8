#!/usr/bin/env bash
# Builds the release build and starts the program with the given arguments: its launcher opens,
# where the player selects the ROM of the game (once; it is kept in the data folder) and starts it.
#
# The program needs a display for its window; without one this script says so and stops.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build/release"
# shellcheck source=scripts/compiler-cache.sh
source "$root/scripts/compiler-cache.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" --target PellonaPlixoiled
program="$build/src/main/PellonaPlixoiled"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); the program needs one for its window." >&2
    exit 1
fi

exec "$program" "$@"
