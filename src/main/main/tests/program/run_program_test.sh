#!/usr/bin/env bash
# Starts the test build of the program as a player would, under Xvfb, and checks how it ends.
#   run_program_test.sh <program> <rom writer> boot|boot-without-sound|no-rom
# boot:   the mini-game's ROM is stored; autostart launches it, its code is translated, it
#         boots and runs, its graphics task reaches the recording renderer, which checks the
#         game's result block and quits the program with status 0.
# boot-without-sound: the same on a machine without a sound device, with the audio driver
#         left to SDL: the program warns once and runs the game on SDL's silent driver.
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
if [ "$scenario" = boot-without-sound ]; then
    # No sound device, whatever this machine has: ALSA without a configured device, and no
    # PulseAudio or PipeWire server to reach.
    unset SDL_AUDIODRIVER
    : >"$work/asound.conf"
    export ALSA_CONFIG_PATH="$work/asound.conf" PULSE_SERVER="unix:$work/no-pulse" PIPEWIRE_REMOTE="$work/no-pipewire"
fi
unset QX_PROF QX_DUMP_DL QX_LOG_LOADS
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
data="$XDG_DATA_HOME/PellonaPlixoiled"
mkdir -p "$HOME" "$data"
if [ "$scenario" != no-rom ]; then
    "$rom_writer" "$data/qx.minigame.z64" || { echo "could not write the mini-game's ROM"; exit 1; }
fi

timeout 45 xvfb-run -a "$program" >"$work/terminal.txt" 2>&1
status=$?

failed=0
expect() {
    if ! grep -qE -- "$1" "$QX_LOG"; then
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
refuse "AddressSanitizer|LeakSanitizer|ThreadSanitizer|runtime error:|Exiting with exit status"
refuse "Failed to load controller mappings"
sound_warnings=$(grep -c "^\[WARN\] Could not open the audio device (.*); the game runs without sound$" "$QX_LOG")
case "$scenario" in
boot-without-sound) [ "$sound_warnings" -eq 1 ] || { echo "$sound_warnings audio device warnings, expected 1"; failed=1; } ;;
*) [ "$sound_warnings" -eq 0 ] || { echo "the audio device did not open on the dummy driver"; failed=1; } ;;
esac
case "$scenario" in
boot | boot-without-sound)
    expect "^\[qx\] live plixoiled [0-9]+ functions"                              # standard error
    expect "^\[qx\] boot: main decompressed \(0x[0-9A-F]+ bytes\), entering 0x80031000"
    expect "^\[qx\] code segment rom 0x[0-9A-F]+ -> 0x80280000"                   # the TLB segment
    expect "^\[test\] graphics task delivered: type 1, data 0x80500000 \(48 bytes\)"
    expect "^\[test\] mini-game result block checked: 12 words as expected"       # standard output
    expect "^\[test\] renderer stopped"
    refuse "result block wrong|Could not prepare the game code"
    ;;
no-rom)
    expect "^\[ERROR\] The game cannot start by itself: no valid ROM of it is stored yet\."
    refuse "Error opening stored ROM|graphics task delivered|live plixoiled"
    ;;
esac

if [ "$failed" -ne 0 ]; then
    echo "---- log"; cat "$QX_LOG"
    echo "---- terminal"; cat "$work/terminal.txt"
fi
exit "$failed"
