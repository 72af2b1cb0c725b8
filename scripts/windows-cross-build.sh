#!/usr/bin/env bash
# Cross-compiles the Direct3D 12 back end of the render hardware interface for 64-bit Windows
# with mingw-w64 and links its check program (renderer/rhi/win32), then checks that
# scripts/install-deps.sh installs everything that build used. Nothing runs the result: this
# machine has no Direct3D 12; the back end's logic is tested natively by the main build.
#
#     scripts/windows-cross-build.sh [build folder]      (default: build/windows)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/windows}
"$root/scripts/install-deps.sh"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root/renderer/rhi/win32" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "${launcher[@]}" >/dev/null
cmake --build "$build"
python3 "$root/scripts/check-deps.py" "$build"
