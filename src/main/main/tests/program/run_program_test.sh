#!/usr/bin/env bash
# Starts the test build of the program as a player would, under Xvfb, and checks how it ends.
#   run_program_test.sh <program> <rom writer> boot|boot-without-sound|no-rom|data-folder-file
#   run_program_test.sh <program> <rom writer> session <name> rom|no-rom
#   run_program_test.sh <program> <rom writer> second-copy
# boot:   the mini-game's ROM is stored; autostart launches it, its code is translated, it
#         boots and runs, its graphics task reaches the recording renderer, which checks the
#         game's result block and quits the program with status 0.
# boot-without-sound: the same on a machine without a sound device, with the audio driver
#         left to SDL: the program warns once and runs the game on SDL's silent driver.
# no-rom: nothing stored; autostart shows the error and the program quits with status 0
#         without trying to boot.
# data-folder-file: a file stands where the data folder belongs: the program shows one error
#         box (the UI's, which a scripted session writes to the log) naming the folder it cannot
#         make and why, and ends with status 1.
# second-copy: two programs on one data folder. The first plays second_copy.script; once it has
#         written its settings and waits, a second program is started on the same folder: it
#         shows one box (the UI's, which a scripted session writes to the log) naming the folder
#         as in use and ends with status 1 before it reads or writes anything there, and the
#         first finds its files unchanged and goes on. Then the first is killed with SIGKILL, and
#         a new start (second_copy.2.script) runs as usual: a killed program keeps no one out.
#         Linux only.
# session: the program with its UI plays <name>.script from this folder (script_driver.h),
#         then <name>.2.script and so on, each a new start of the program on the same data
#         folder; rom stores the mini-game's ROM first, and <name>.setup.sh, when there is one,
#         is sourced in a subshell before the first run. Each run must end with the script
#         finished and status 0. Screenshots that differ from their goldens, and the logs of a
#         failed session, are kept in $QX_TEST_ARTIFACTS. QX_TEST_SCREEN sets Xvfb's screen
#         (default 800x600x24). With QX_TEST_SIGTERM_BOX=1 the first run shows real error boxes,
#         and once one is open it is sent SIGTERM: it must end at once, without waiting for its
#         orderly end (status 143), and within 10 s (it takes about half a second; the bound
#         allows for ASan on a loaded machine); the later runs go on as usual. With
#         QX_TEST_OWN_FOLDER=1 the program runs from a folder of its own that holds only what a
#         player gets beside it (its assets and the controller mappings), not the build folder.
# With QX_TEST_WINE naming Wine, the programs are the Windows build's: each runs under Wine in a
# Wine prefix of this test's own (a copy of QX_TEST_WINE_PREFIX when that holds one), whose
# server is ended with the program, so that the next program's server opens that program's X
# server; the data folder is the prefix's local application data folder. A first run with
# SIGTERM is for Linux programs only.
set -u
program=$1
rom_writer=$2
scenario=$3
here=$(cd "$(dirname "$0")" && pwd)
wine=${QX_TEST_WINE:-}

work=$(mktemp -d)
# Ends the Wine server of this test's prefix with every program it still serves.
end_wine() {
    [ -n "$wine" ] || return 0
    "$(dirname "$wine")/wineserver64" -k 2>/dev/null
    "$(dirname "$wine")/wineserver64" -w 2>/dev/null
    return 0
}
prefix_copy=""
trap 'end_wine; rm -rf "$work" ${prefix_copy:+"$prefix_copy"}' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data"
export QX_LOG="$work/program.log" SDL_AUDIODRIVER=dummy
# Sessions drive the launcher themselves: an autostart without a ROM would show its box at a
# moment of its own, and input that arrives while a box is open is dropped.
case $scenario in
session | second-copy) ;;
*) export QX_AUTOSTART=1 ;;
esac
if [ "$scenario" = boot-without-sound ]; then
    # No sound device, whatever this machine has: ALSA without a configured device, and no
    # PulseAudio or PipeWire server to reach.
    unset SDL_AUDIODRIVER
    : >"$work/asound.conf"
    export ALSA_CONFIG_PATH="$work/asound.conf" PULSE_SERVER="unix:$work/no-pulse" PIPEWIRE_REMOTE="$work/no-pipewire"
fi
unset QX_PROF QX_DUMP_DL QX_LOG_LOADS
data="$XDG_DATA_HOME/PellonaPlixoiled"
launch=()
if [ -n "$wine" ]; then
    if [ -f "${QX_TEST_WINE_PREFIX:-}/system.reg" ]; then
        # Beside the build's prefix, so that Wine's own libraries (most of its 700 MB), which no
        # program writes, can be linked; everything else is copied.
        prefix_copy=$(mktemp -d "$QX_TEST_WINE_PREFIX.run.XXXXXX") || exit 1
        export WINEPREFIX="$prefix_copy"
        system=drive_c/windows/system32
        # (The build's server may be saving the registry meanwhile: it writes a new file and
        # renames it, so the copy gets one or the other, whole.)
        (cd "$QX_TEST_WINE_PREFIX" && tar --exclude="./$system" -cf - .) | (cd "$WINEPREFIX" && tar -xf -) &&
            { cp -al "$QX_TEST_WINE_PREFIX/$system" "$WINEPREFIX/$system" 2>/dev/null ||
                cp -a "$QX_TEST_WINE_PREFIX/$system" "$WINEPREFIX/$system"; } ||
            { echo "could not copy the Wine prefix $QX_TEST_WINE_PREFIX"; exit 1; }
    else
        export WINEPREFIX="$work/wineprefix"
        "$wine" wineboot --init >"$work/wineboot.txt" 2>&1 </dev/null
        end_wine
    fi
    # The program's and the renderer's data folders start empty, whatever other test programs
    # left in the build's prefix.
    local_data="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"
    [ -d "$local_data" ] || { echo "no Wine prefix in $WINEPREFIX"; exit 1; }
    data="$local_data/PellonaPlixoiled"
    rm -rf "$data" "$local_data/vaelo"
fi
mkdir -p "$HOME" "$data"
if [ "${QX_TEST_OWN_FOLDER:-}" = 1 ]; then
    own="$work/program"
    build_folder=$(dirname "$program")
    mkdir -p "$own"
    for file in "$program" "$build_folder/assets" "$build_folder/plixocontrollerdb.txt"; do
        cp -rl "$file" "$own/" 2>/dev/null || cp -r "$file" "$own/" ||
            { echo "could not copy $file into the program's own folder"; exit 1; }
    done
    program="$own/$(basename "$program")"
fi

# Sets `launch`, the command in front of a program of this build: nothing, or under Wine, Wine
# with the paths the program reads from its environment written as it sees them (the Linux file
# system is its drive Z:).
set_launch() {
    launch=()
    [ -n "$wine" ] || return 0
    launch=(env)
    local name
    for name in QX_LOG QX_TEST_SCRIPT QX_TEST_GOLDENS QX_TEST_ARTIFACTS DATA WORK ROM FIXTURES; do
        [ -n "${!name:-}" ] && launch+=("$name=Z:${!name}")
    done
    launch+=("$wine")
}

# on_x_server <screen> <command>...: runs the command (a program or a function of this script) on
# an X server of its own, with a screen of <width>x<height>x<depth>, and ends the server after it.
# The server is started as every test's is (QX_TEST_X_SERVER, which CMake names): on a free
# display, and never reset, so that a program started right after the last one on it ended finds
# it.
[ -f "${QX_TEST_X_SERVER:-}" ] || { echo "QX_TEST_X_SERVER names no X server script"; exit 1; }
. "$QX_TEST_X_SERVER"

# The processes of the session <id> that have not ended (a zombie has), one "<pid> (<name>)" a
# line, read from /proc.
session_processes() {
    local stat line name fields
    for stat in /proc/[0-9]*/stat; do
        read -r line <"$stat" 2>/dev/null || continue
        name=${line#*(}
        name=${name%)*}
        # After the name: state, parent, process group, session, ...
        read -r -a fields <<<"${line##*) }"
        [ "${fields[3]}" = "$1" ] && [ "${fields[0]}" != Z ] && echo "${stat//[^0-9]/} ($name)"
    done
}

# Whether the process <pid> runs (a zombie, ended but not yet waited for, does not).
running() {
    local line
    read -r line <"/proc/$1/stat" 2>/dev/null || return 1
    line=${line##*) }
    [ "${line%% *}" != Z ]
}

# How many windows the X server on $DISPLAY shows at the top level.
top_level_windows() {
    xwininfo -root -children 2>/dev/null | sed -n 's/^ *\([0-9][0-9]*\) child.*/\1/p'
}

# sigterm_box_run <pid file> <problems file> <program>: the first run of a SIGTERM_BOX session, on
# its X server. The program runs in a session of its own, which its process id names, so that
# everything it started is found, the process in which SDL shows its message box included. Once a
# box is open (and that process and the windows are seen) it is sent SIGTERM: it must end at once,
# without waiting for its orderly end (status 143), within 10 s (it takes about half a second; the
# bound allows for ASan on a loaded machine), and leave nothing behind: no process of its session
# and no window on the X server. Writes what went wrong into the problems file, one line each;
# returns the program's exit status.
sigterm_box_run() {
    local pid_file=$1 problems=$2
    shift 2
    setsid -w sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$pid_file" "$@" &
    local starter=$!
    local pid="" before="" windows=0
    # Generous bounds: under ASan on a loaded machine a start takes minutes.
    for _ in $(seq 3000); do
        if [ -z "$pid" ] && grep -q "^\[test\] error box open" "$QX_LOG" 2>/dev/null && [ -s "$pid_file" ]; then
            pid=$(cat "$pid_file")
        fi
        if [ -n "$pid" ]; then
            before=$(session_processes "$pid")
            windows=$(top_level_windows)
            [ "$(wc -l <<<"$before")" -ge 2 ] && [ "${windows:-0}" -ge 1 ] && break
        fi
        kill -0 "$starter" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$pid" ]; then
        echo "no error box opened" >>"$problems"
        [ -s "$pid_file" ] && kill -KILL "$(cat "$pid_file")" 2>/dev/null
        wait "$starter"
        return
    fi
    echo "before SIGTERM, the program's session:"
    echo "$before"
    echo "and ${windows:-0} windows on the X server"
    [ "$(wc -l <<<"$before")" -ge 2 ] || echo "the box's own process was not seen" >>"$problems"
    [ "${windows:-0}" -ge 1 ] || echo "no window of the program was seen" >>"$problems"

    local sent
    sent=$(date +%s%N)
    kill -TERM "$pid"
    while running "$pid" && [ $(($(date +%s%N) - sent)) -lt 30000000000 ]; do
        sleep 0.05
    done
    local took_ms=$((($(date +%s%N) - sent) / 1000000))
    echo "run 1 ended ${took_ms} ms after SIGTERM"
    [ "$took_ms" -lt 10000 ] || echo "the program ran on ${took_ms} ms after SIGTERM" >>"$problems"
    kill -KILL "$pid" 2>/dev/null
    wait "$starter"
    local status=$?

    # What the program started ends with it; the X server lets go of the windows of a client once
    # the last process that holds its connection has ended.
    local left="" deadline=$(($(date +%s) + 20))
    while :; do
        left=$(session_processes "$pid")
        windows=$(top_level_windows)
        [ -z "$left" ] && [ "${windows:-0}" -eq 0 ] && break
        [ "$(date +%s)" -lt "$deadline" ] || break
        sleep 0.1
    done
    if [ -n "$left" ]; then
        echo "processes of the program remain: $(tr '\n' ' ' <<<"$left")" >>"$problems"
        # They would hold the next run's X server up.
        session_processes "$pid" | cut -d' ' -f1 | xargs -r kill -KILL 2>/dev/null
    fi
    [ "${windows:-0}" -eq 0 ] || echo "${windows} windows remain on the X server" >>"$problems"
    return "$status"
}

# write_rom <file>: the mini-game's ROM into <file>.
write_rom() {
    if [ -z "$wine" ]; then
        "$rom_writer" "$1"
        return
    fi
    "$wine" "$rom_writer" "Z:$1" >"$work/rom_writer.txt" 2>&1 </dev/null
    local status=$?
    end_wine
    [ "$status" -eq 0 ] || cat "$work/rom_writer.txt"
    return "$status"
}

# log_reached <log> <text> <pid>: waits until a line of the log holds the text (generously: under
# ASan on a loaded machine a start takes minutes); fails when the process <pid> ends first.
log_reached() {
    for _ in $(seq 3000); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        kill -0 "$3" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# second_copy_runs: the three starts of the second-copy scenario, on one X server. Each start's
# exit status goes into $work/status.<n> (the first's: 137 once it was killed).
second_copy_runs() {
    QX_TEST_SCRIPT="$here/second_copy.script" QX_LOG="$work/program.1.log" "$program" >"$work/terminal.1.txt" 2>&1 &
    local first=$!
    if log_reached "$work/program.1.log" 'wait-log "[test] second copy ended"' "$first"; then
        echo quit >"$work/unused.script"
        QX_TEST_SCRIPT="$work/unused.script" QX_LOG="$work/program.2.log" timeout 120 "$program" \
            >"$work/terminal.2.txt" 2>&1
        echo $? >"$work/status.2"
        # The first program's log is open for appending: this line lets its script go on.
        echo "[test] second copy ended" >>"$work/program.1.log"
        log_reached "$work/program.1.log" 'wait-log "[test] killed before this"' "$first"
    fi
    kill -KILL "$first" 2>/dev/null
    wait "$first"
    echo $? >"$work/status.1"
    [ -f "$work/status.2" ] || return 0
    QX_TEST_SCRIPT="$here/second_copy.2.script" QX_LOG="$work/program.3.log" timeout 420 "$program" \
        >"$work/terminal.3.txt" 2>&1
    echo $? >"$work/status.3"
}

if [ "$scenario" = second-copy ]; then
    artifacts=${QX_TEST_ARTIFACTS:-$work/artifacts}
    rm -rf "$artifacts"
    mkdir -p "$artifacts"
    export DATA="$data" WORK="$work" ROM="$work/minigame.z64" FIXTURES="$here"
    export QX_TEST_GOLDENS="$here/goldens" QX_TEST_ARTIFACTS="$artifacts"
    on_x_server "${QX_TEST_SCREEN:-800x600x24}" second_copy_runs
    failed=0
    problem() {
        echo "$1"
        failed=1
    }
    status_of() { cat "$work/status.$1" 2>/dev/null || echo none; }
    [ "$(status_of 1)" = 137 ] || problem "the first program did not run until it was killed (status $(status_of 1))"
    grep -q "^\[test\] script failed" "$work/program.1.log" && problem "the first program's script failed"
    [ "$(status_of 2)" = 1 ] || problem "the second program ended with status $(status_of 2), expected 1"
    boxes=$(grep -c "^\[test\] error box: " "$work/program.2.log" 2>/dev/null)
    [ "${boxes:-0}" -eq 1 ] || problem "the second program showed ${boxes:-0} error boxes, expected 1"
    grep -qF "[test] error box: The program is already running with the data folder \"$data\"." "$work/program.2.log" ||
        problem "the second program's box does not name the data folder as in use"
    grep -q "SDL Video Driver" "$work/program.2.log" && problem "the second program opened a window"
    [ "$(status_of 3)" = 0 ] || problem "the start after the kill ended with status $(status_of 3)"
    grep -q "^\[test\] script finished" "$work/program.3.log" 2>/dev/null ||
        problem "the start after the kill did not finish its script"
    grep -qE "AddressSanitizer|LeakSanitizer|ThreadSanitizer|runtime error:|Exiting with exit status" \
        "$work"/program.*.log "$work"/terminal.*.txt && problem "a sanitizer or fatal error report"
    if [ "$failed" -ne 0 ]; then
        for n in 1 2 3; do
            echo "---- log $n"; cat "$work/program.$n.log" 2>/dev/null
            echo "---- terminal $n"; cat "$work/terminal.$n.txt" 2>/dev/null
            cp "$work/program.$n.log" "$work/terminal.$n.txt" "$artifacts/" 2>/dev/null
        done
    fi
    exit "$failed"
fi

if [ "$scenario" = session ]; then
    name=$4
    rom=$5
    artifacts=${QX_TEST_ARTIFACTS:-$work/artifacts}
    rm -rf "$artifacts"
    mkdir -p "$artifacts"
    # What the scripts may name: the data folder, a scratch folder, the mini-game's ROM file
    # (outside the data folder) and this folder.
    export DATA="$data" WORK="$work" ROM="$work/minigame.z64" FIXTURES="$here"
    export QX_TEST_GOLDENS="$here/goldens" QX_TEST_ARTIFACTS="$artifacts"
    write_rom "$ROM" || { echo "could not write the mini-game's ROM"; exit 1; }
    if [ "$rom" = rom ]; then
        cp "$ROM" "$data/qx.minigame.z64"
    fi
    # A session's own preparation of the data folder, before the first start.
    if [ -f "$here/$name.setup.sh" ]; then
        (. "$here/$name.setup.sh") || { echo "$name.setup.sh failed"; exit 1; }
    fi
    failed=0
    run=1
    script="$here/$name.script"
    while [ -f "$script" ]; do
        export QX_TEST_SCRIPT="$script" QX_LOG="$work/program.$run.log"
        # By default a screen larger than the window, which sits in its top left corner. The
        # bounds are generous: under ASan on a loaded
        # machine one start takes two to four minutes, most of it lavapipe drawing the UI and
        # building the ubershader's pipelines, which the program's end waits for; two starts
        # stay inside the test's own 900 s.
        screen=${QX_TEST_SCREEN:-800x600x24}
        problem=""
        if [ "$run" -eq 1 ] && [ "${QX_TEST_SIGTERM_BOX:-}" = 1 ]; then
            : >"$work/problems"
            QX_TEST_ERROR_BOX=real on_x_server "$screen" sigterm_box_run "$work/pid" "$work/problems" "$program" \
                >"$work/terminal.$run.txt" 2>&1
            status=$?
            problem=$(tr '\n' ';' <"$work/problems" | sed 's/;$//; s/;/; /g')
            [ "$status" -eq 143 ] || problem="$problem; exit status $status"
            grep -q "^\[qx\] SIGTERM received" "$QX_LOG" || problem="$problem; SIGTERM was not reported"
            grep -q "^\[qx\] A box waits for the player" "$QX_LOG" || problem="$problem; the end waited for the box"
        else
            set_launch
            on_x_server "$screen" timeout 420 "${launch[@]}" "$program" >"$work/terminal.$run.txt" 2>&1
            status=$?
            end_wine
            [ "$status" -eq 0 ] || problem="exit status $status"
            grep -q "^\[test\] script finished" "$QX_LOG" || problem="$problem; the script did not finish"
            ! grep -q "^\[test\] script failed" "$QX_LOG" || problem="$problem; the script failed"
        fi
        if grep -qE "AddressSanitizer|LeakSanitizer|ThreadSanitizer|runtime error:|Exiting with exit status" \
            "$QX_LOG" "$work/terminal.$run.txt"; then
            problem="$problem; a sanitizer or fatal error report"
        fi
        # A program that needs nothing beside it says nothing of what is not there (on Windows the
        # shader compiler's libraries, which only a build with Direct3D 12 shaders loads).
        if [ "${QX_TEST_OWN_FOLDER:-}" = 1 ] && grep -qiE "dxil|dxcompiler|Dxc" "$QX_LOG" "$work/terminal.$run.txt"; then
            problem="$problem; a line about the shader compiler's libraries"
        fi
        if [ -n "$problem" ]; then
            echo "run $run ($(basename "$script")): ${problem#; }"
            grep -E "^\[test\] (script failed|screenshot)" "$QX_LOG"
            echo "---- log"; cat "$QX_LOG"
            echo "---- terminal"; cat "$work/terminal.$run.txt"
            cp "$QX_LOG" "$work/terminal.$run.txt" "$artifacts/" 2>/dev/null
            failed=1
            break
        fi
        run=$((run + 1))
        script="$here/$name.$run.script"
    done
    [ "$run" -gt 1 ] || [ "$failed" -ne 0 ] || { echo "no script $here/$name.script"; failed=1; }
    exit "$failed"
fi

case "$scenario" in
boot | boot-without-sound)
    write_rom "$data/qx.minigame.z64" || { echo "could not write the mini-game's ROM"; exit 1; }
    ;;
data-folder-file)
    rm -rf "$data"
    echo "not a folder" >"$data"
    # The script never starts; it only brings the UI's error box in.
    echo quit >"$work/unused.script"
    export QX_TEST_SCRIPT="$work/unused.script"
    ;;
esac

set_launch
on_x_server 1280x1024x24 timeout 45 "${launch[@]}" "$program" >"$work/terminal.txt" 2>&1
status=$?
end_wine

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

expected_status=0
[ "$scenario" != data-folder-file ] || expected_status=1
[ "$status" -eq "$expected_status" ] || { echo "exit status $status"; failed=1; }
if [ "$scenario" = data-folder-file ]; then
    :                                            # no window is made
elif [ -n "$wine" ]; then
    expect "SDL Video Driver: windows"           # standard output
else
    expect "SDL Video Driver: x11"
fi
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
data-folder-file)
    expect "^\[test\] error box: The folder \".*PellonaPlixoiled.mods\" cannot be created: [^ ]"
    boxes=$(grep -c "^\[test\] error box: " "$QX_LOG")
    [ "$boxes" -eq 1 ] || { echo "$boxes error boxes, expected 1"; failed=1; }
    refuse "terminate called|filesystem_error|Aborted|SDL Video Driver"
    ;;
esac

if [ "$failed" -ne 0 ]; then
    echo "---- log"; cat "$QX_LOG"
    echo "---- terminal"; cat "$work/terminal.txt"
fi
exit "$failed"
