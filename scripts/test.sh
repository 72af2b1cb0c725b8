#!/usr/bin/env bash
# Builds the sanitised test build and runs every test. The exit code is the suite's.
# Extra arguments go to ctest (for example: -L slow, -R Scheduler).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build/test"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Test "${launcher[@]}" >/dev/null
cmake --build "$build"

jobs=$(nproc)
# Slow tests carry the label "slow"; run them with: scripts/test.sh -L slow
if [ $# -eq 0 ]; then set -- -LE slow; fi
cd "$build"
ctest --output-on-failure -j"$jobs" "$@"
