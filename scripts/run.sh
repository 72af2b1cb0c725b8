#!/usr/bin/env bash
# Builds the release build and starts the program with the given arguments.
#
# The program needs a display for its window; without one this script says so and stops. A
# missing ROM is only noted here: the program itself tells the player.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build/release"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" --target PellonaPlixoiled
program="$build/src/main/PellonaPlixoiled"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); the program needs one for its window." >&2
    exit 1
fi

# The data folder, as the program chooses it: its own folder when "portable.txt" lies there,
# else PellonaPlixoiled in the user's data folder.
program_folder=$(dirname "$program")
if [ -e "$program_folder/portable.txt" ]; then
    data="$program_folder"
elif [ -n "${XDG_DATA_HOME:-}" ] && [ "${XDG_DATA_HOME#/}" != "$XDG_DATA_HOME" ]; then
    data="$XDG_DATA_HOME/PellonaPlixoiled"
else
    data="${HOME:-}/.local/share/PellonaPlixoiled"
fi
if [ ! -f "$data/qx.n64.us.z64" ]; then
    echo "run.sh: no ROM of the game is stored in $data (expected qx.n64.us.z64); the program will say so." >&2
fi

# There is no launcher menu yet to start the game from, so the game starts by itself.
export QX_AUTOSTART="${QX_AUTOSTART:-1}"
exec "$program" "$@"
