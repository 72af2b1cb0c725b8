#!/usr/bin/env bash
# Builds the sanitised test build, checks that scripts/install-deps.sh installs every package
# the build used (scripts/check-deps.py), builds the Windows program's build with mingw-w64 and
# runs its test programs under Wine (scripts/windows-cross-build.sh --tests, build/windows), runs
# the threading suites again under ThreadSanitizer (build/tsan) and runs every test. The exit code
# is the suite's, or 1 when the Windows run failed.
# Extra arguments go to ctest (for example: -L slow, -R Scheduler) and skip the cross build and
# the TSan pass; --tsan runs only the TSan pass.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"

# shellcheck source=scripts/compiler-cache.sh
source "$root/scripts/compiler-cache.sh"

# Test programs and the gtest filters of their suites that exercise host threads (the list is
# scripts/tsan-suites.txt, from which the Tsan build also takes what to compile).
tsan_suites=()
tsan_window_suites=()
while read -r first second third; do
    case $first in
    '' | '#'*) ;;
    window) tsan_window_suites+=("$second:$third") ;;
    *) tsan_suites+=("$first:$second") ;;
    esac
done <"$root/scripts/tsan-suites.txt"

run_tsan() {
    local build="$root/build/tsan" entry program targets=()
    for entry in "${tsan_suites[@]}" "${tsan_window_suites[@]}"; do
        program=${entry%%:*}
        targets+=("$(basename "$program")")
    done
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Tsan "${launcher[@]}" >/dev/null
    cmake --build "$build" --target "${targets[@]}"
    for entry in "${tsan_suites[@]}"; do
        program=${entry%%:*}
        TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$build/$program" --gtest_filter="${entry#*:}" --gtest_brief=1
    done
    for entry in "${tsan_window_suites[@]}"; do
        program=${entry%%:*}
        # On an X server started as every window test's is (PLIXO_XVFB_RUN).
        TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$root/scripts/on-x-server.sh" \
            "$build/$program" --gtest_filter="${entry#*:}" --gtest_brief=1
    done
}

if [ "${1:-}" = "--tsan" ]; then
    run_tsan
    exit 0
fi
tsan=0
if [ $# -eq 0 ]; then tsan=1; fi

build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Test "${launcher[@]}" >/dev/null
cmake --build "$build"
# Everything the build read or ran must come from a package that install-deps.sh installs, or
# a fresh machine stops where this one did not.
python3 "$root/scripts/check-deps.py" "$build"
# The Windows build: its test programs run under Wine. A failure there is reported at the end,
# after the Linux tests have run too.
windows_failed=0
if [ $# -eq 0 ]; then
    PLIXO_WINDOWS_BUILD_JOBS=${PLIXO_WINDOWS_BUILD_JOBS:-$(nproc)} PLIXO_WINDOWS_DEPS_JOBS=${PLIXO_WINDOWS_DEPS_JOBS:-$(nproc)} \
        "$root/scripts/windows-cross-build.sh" --tests || windows_failed=1
fi

# The TSan pass runs first so that ctest's summary is the last thing printed.
if [ "$tsan" -eq 1 ]; then
    run_tsan
fi

jobs=$(nproc)
# Slow tests carry the label "slow"; run them with: scripts/test.sh -L slow. Each test program
# runs once, whole and shuffled; its cases one by one carry the label "case" (scripts/test.sh -R
# <Suite.Case> runs one alone).
if [ $# -eq 0 ]; then set -- -LE '^(slow|case)$'; fi
cd "$build"
status=0
ctest --output-on-failure -j"$jobs" "$@" || status=$?
if [ "$windows_failed" -eq 1 ]; then
    echo "test.sh: the Windows build or its tests under Wine failed (output above)" >&2
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"
