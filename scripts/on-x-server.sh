#!/usr/bin/env bash
# The X server of every test that needs one (CMake's PLIXO_XVFB_RUN names this script):
#   on-x-server.sh [--screen <width>x<height>x<depth>] <command> [<argument>...]
# runs the command with DISPLAY naming an X server of its own (Xvfb; screen 1280x1024x24 unless
# given), ends the server after it and exits with the command's status. Sourced, it defines
# start_x_server, stop_x_server and on_x_server for scripts that keep a server up or run a shell
# function on one.
#
# The server picks a free display itself (-displayfd), so that tests started side by side never
# race for one (as xvfb-run -a's do). It never resets (-noreset): an X server resets when its last
# client leaves, and refuses a connection made meanwhile, so that a program started right after
# another one ended (or a test window opened right after the last one closed) found no X server,
# and SDL fell back to a driver without windows or Vulkan.

# start_x_server <screen>: starts a server in the background; exports DISPLAY and sets
# x_server_pid. Fails when the server is not up within 30 s.
start_x_server() {
    local display_file
    display_file=$(mktemp) || return 1
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
    x_server_pid=$!
    local _
    for _ in $(seq 300); do
        [ -s "$display_file" ] && break
        kill -0 "$x_server_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$display_file" ]; then
        echo "Xvfb did not start" >&2
        rm -f "$display_file"
        stop_x_server
        return 1
    fi
    DISPLAY=":$(cat "$display_file")"
    export DISPLAY
    rm -f "$display_file"
}

# stop_x_server: ends the server start_x_server started, and waits for it (also under set -e).
stop_x_server() {
    [ -n "${x_server_pid:-}" ] || return 0
    kill "$x_server_pid" 2>/dev/null || true
    wait "$x_server_pid" 2>/dev/null || true
    x_server_pid=""
}

# on_x_server <screen> <command>...: the command (a program or a shell function) on a server of
# its own, in a subshell; returns the command's status.
on_x_server() {
    local screen=$1
    shift
    (
        start_x_server "$screen" || exit 1
        trap stop_x_server EXIT
        "$@"
    )
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    screen=1280x1024x24
    if [ "${1:-}" = --screen ]; then
        screen=$2
        shift 2
    fi
    [ $# -gt 0 ] || { echo "usage: $0 [--screen <width>x<height>x<depth>] <command> [<argument>...]" >&2; exit 2; }
    on_x_server "$screen" "$@"
fi
