#!/usr/bin/env bash
# Cross-compiles for 64-bit Windows with mingw-w64 (cmake/mingw-w64-x86_64.cmake).
#
#     scripts/windows-cross-build.sh [--tests] [build folder]      (default: build/windows)
#
# Always: the Direct3D 12 back end of the render hardware interface and its check program
# (renderer/rhi/win32), then a check that scripts/install-deps.sh installs everything that build
# used. Nothing runs that result: this machine has no Direct3D 12; the back end's logic is tested
# natively by the main build.
#
# With --tests, also the Windows build of the project itself (the libraries ported so far and
# their test programs) in <build folder>/program: its dependencies are built from Debian's source
# packages first (scripts/windows-deps.sh, cached), and its test programs run under Wine, in a
# fresh Wine prefix, through CTest as in the Linux build (scripts/test.sh): each program once,
# whole and shuffled.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

tests=0
build=$root/build/windows
for argument in "$@"; do
    case $argument in
    --tests) tests=1 ;;
    -*)
        echo "windows-cross-build.sh: unknown option $argument" >&2
        exit 2
        ;;
    *) build=$argument ;;
    esac
done
build=$(realpath -m "$build")

if [ "$tests" -eq 1 ]; then
    "$root/scripts/install-deps.sh" --windows
else
    "$root/scripts/install-deps.sh"
fi

# shellcheck source=scripts/compiler-cache.sh
source "$root/scripts/compiler-cache.sh"
cmake -S "$root/renderer/rhi/win32" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "${launcher[@]}" >/dev/null
cmake --build "$build"
python3 "$root/scripts/check-deps.py" "$build"

[ "$tests" -eq 1 ] || exit 0

prefixes=$("$root/scripts/windows-deps.sh" --print-prefixes)
program=$build/program
wine=/usr/lib/wine/wine64
wineprefix=$program/wineprefix
# Every Wine process starts without address-space randomisation (setarch -R, which the processes
# it starts inherit). Debian's Wine has no preloader to keep its fixed addresses free, and the
# kernel places the program break of its loader (linked at 0x7d000000) anywhere in the 1 GiB
# above it: about once in several thousand starts the new heap covers the page at 0x7ffe0000 that
# Wine maps in every process, and the process ends with status 1 in its start-up ("failed to map
# the shared user data", an error WINEDEBUG=-all hides). A program started by the run then ends
# with no output, and a CreateProcess in a test fails: a death test's (gtest's) aborts the test
# program with status 3, its message lost in the error stream gtest captures meanwhile. Without
# randomisation the heap starts right after the loader, far below that page.
no_randomisation=(setarch "$(uname -m)" -R)
# Wine's own log is silenced; the .NET and HTML components it would offer to install are not
# needed by the test programs.
wine_environment=(WINEPREFIX="$wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=")
emulator="$(
    IFS=';'
    echo "${no_randomisation[*]};env;${wine_environment[*]}"
);$wine"
cmake -S "$root" -B "$program" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DPLIXO_WINDOWS_DEPS="$prefixes" -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" \
    "${launcher[@]}" >/dev/null

# A fresh prefix for every run, so that nothing a former run left in it changes this one. It
# reports Windows 10, the oldest system the program runs on, and a program that crashes (a death
# test's child) just ends: Wine's debugger would start and print its dump. One Wine server
# serves the whole run, the build's own Wine programs (the shader build tool, the listing of the
# test programs' cases) and the tests, and is ended with it: with a server of their own, the
# build's programs started side by side, and one that came while the last one's server was going
# away failed ("recvmsg: Connection reset by peer").
# (The program's runs copy it into prefixes of their own beside it: wineprefix.run.*.)
rm -rf "$wineprefix" "$wineprefix".run.*
export "${wine_environment[@]}"
started=$(date +%s)
# One X server for the whole Wine session: Wine's desktop process, which starts with the first
# program of a server, opens the display every later window of the session is made on (one started
# without a display leaves every later program unable to make a window). It is started as every
# test's X server is, and so never resets when the desktop process of one Wine server has left and
# the next has not yet come.
# shellcheck source=scripts/on-x-server.sh
source "$root/scripts/on-x-server.sh"
start_x_server 1280x1024x24 || { echo "windows-cross-build.sh: Xvfb did not start" >&2; exit 1; }
trap 'stop_x_server || true' EXIT
"${no_randomisation[@]}" "$wine" winecfg -v win10 >/dev/null 2>&1
"${no_randomisation[@]}" "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f \
    >/dev/null 2>&1
# The server of the set-up ends a few seconds after its last program; then one that stays up
# serves the build and the tests, so that no program starts while a server is going away.
/usr/lib/wine/wineserver64 -w
/usr/lib/wine/wineserver64 -p
trap '/usr/lib/wine/wineserver64 -k 2>/dev/null || true; stop_x_server || true' EXIT
# Wine's own service programs start with the first program and stay while the server does.
# Started here, they hold none of the pipes through which Ninja and CTest read a program's
# output (they would wait for those pipes to close).
"${no_randomisation[@]}" "$wine" cmd /c exit 0 >/dev/null 2>&1 </dev/null
echo "Wine prefix ready in $(($(date +%s) - started)) s"

"${no_randomisation[@]}" cmake --build "$program" -j "${PLIXO_WINDOWS_BUILD_JOBS:-3}"

# As in the Linux build: slow tests carry the label "slow"; each test program runs once, whole and
# shuffled (<program>.shuffled), and its cases one by one carry the label "case" (ctest -R
# <Suite.Case> in $program runs one alone). The cases that need a Vulkan device or a window run
# apart, as <program>.device with the label "device", on lavapipe through Wine's vulkan-1.dll.
# (CTest runs under setarch -R too, for the program sessions, whose run script starts Wine itself.)
cd "$program"
"${no_randomisation[@]}" ctest --output-on-failure -j "${PLIXO_WINDOWS_TEST_JOBS:-2}" -LE '^(slow|case)$'
