#!/usr/bin/env bash
# Starts the test build of the program as a player would, under Xvfb, and checks how it ends.
#   run_program_test.sh <program> <rom writer> boot|no-rom
# boot:   a stored test ROM; the game boots, its graphics task reaches the renderer, exit 0.
# no-rom: nothing stored; autostart shows the error and the program quits with status 0
#         without trying to boot.
set -u
program=$1
rom_writer=$2
scenario=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data"
export QX_AUTOSTART=1 QX_LOG="$work/program.log" SDL_AUDIODRIVER=dummy
unset QX_PROF QX_DUMP_DL
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
data="$XDG_DATA_HOME/PellonaPlixoiled"
mkdir -p "$HOME" "$data"
if [ "$scenario" = boot ]; then
    "$rom_writer" "$data/qx.test.z64" || { echo "could not write the test ROM"; exit 1; }
fi

timeout 45 xvfb-run -a "$program" >"$work/terminal.txt" 2>&1
status=$?

failed=0
expect() {
    if ! grep -qF -- "$1" "$QX_LOG"; then
        echo "missing from the log: $1"
        failed=1
    fi
}
refuse() {
    if grep -qE -- "$1" "$QX_LOG" "$work/terminal.txt"; then
        echo "unexpected in the output: $1"
        failed=1
    fi
}

[ "$status" -eq 0 ] || { echo "exit status $status"; failed=1; }
expect "SDL Video Driver: x11"                   # standard output
refuse "AddressSanitizer|LeakSanitizer|runtime error:|Exiting with exit status"
case "$scenario" in
boot)
    expect "[test] graphics task delivered: type 1, display list 0x80301000"
    expect "[test] renderer stopped"             # standard error
    ;;
no-rom)
    expect "[ERROR] The game cannot start by itself: no valid ROM of it is stored yet."
    refuse "Error opening stored ROM|graphics task delivered"
    ;;
esac

if [ "$failed" -ne 0 ]; then
    echo "---- log"; cat "$QX_LOG"
    echo "---- terminal"; cat "$work/terminal.txt"
fi
exit "$failed"
