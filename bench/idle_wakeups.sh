#!/usr/bin/env bash
# How often the tray program wakes: its context switches (voluntary and involuntary, from
# /proc/PID/task/*/status) per second over a measuring window, for the whole process (the
# threads alive at both ends of the window, except the demo's own mail server, "loopback",
# which stands for the user's server) and for its main thread alone. Measured on a private
# X display (Xvfb) and a private session bus, on both kinds of notification area:
#   xembed   trayer on the display
#   sni      sni_host on the bus, a StatusNotifierWatcher and host that reads the item's
#            properties whenever the item says they changed, as a panel does
# and in two states:
#   idle       no account: the settings window that opens at start-up is put away with
#              Escape, and the tray icon stands still
#   animating  after the first check of a mailbox with news (blinking_profile: the demo's
#              mailbox and profile, with no window, balloon or melody of its own): the new-mail
#              icon blinks until the news is looked at
#
#   bench/idle_wakeups.sh PROGRAM [SECONDS=40] [BENCH_BUILD]
#
# BENCH_BUILD is the bench preset's bench folder (build/bench/bench) with sni_host and
# blinking_profile. The window is shorter than a minute because the profile checks its mailbox
# every minute, which is no part of the blinking. DRELVAN_TRAYS and DRELVAN_STATES pick fewer
# cases ("xembed sni", "idle animating").
set -euo pipefail
program=$(realpath "$1")
window_s=${2:-40}
bench_build=${3:-$(dirname "$0")/../build/bench/bench}
settle_s=3
pids=()
work=
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    pids=()
    sleep 1
    [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT

# One line per thread of $1: its id and its context switches so far.
switches() {
    local t
    for t in /proc/"$1"/task/*; do
        awk -v id="${t##*/}" '/^(voluntary|nonvoluntary)_ctxt_switches/{s += $2} END{print id, s + 0}' \
            "$t/status" 2>/dev/null || true
    done | sort
}

# Puts away the program's top-level windows titled "Drelvan" with Escape, once one shows;
# the tray icon's window sits inside the notification area and is left alone.
escape_window() {
    local display=$1 deadline=$((SECONDS + 30)) w parent root
    root=$(DISPLAY=$display xwininfo -root | awk '/Window id/{print $4}')
    while [ $SECONDS -lt $deadline ]; do
        for w in $(DISPLAY=$display xdotool search --onlyvisible --name '^Drelvan$' 2>/dev/null); do
            parent=$(DISPLAY=$display xwininfo -children -id "$w" | awk '/Parent window id/{print $4}')
            [ "$parent" = "$root" ] || continue
            DISPLAY=$display xdotool windowfocus --sync "$w" key Escape
            return 0
        done
        sleep 0.2
    done
    echo "no window to close" >&2
    return 1
}

measure() {
    local tray=$1 state=$2 display args before after
    work=$(mktemp -d)
    display=:$((RANDOM % 400 + 100))
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    read -r bus busPid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -sd' ')
    pids+=("$busPid")
    sleep 1
    if [ "$tray" = xembed ]; then
        DISPLAY=$display trayer --expand true --widthtype request >/dev/null 2>&1 &
        pids+=($!)
        sleep 1
    else
        DBUS_SESSION_BUS_ADDRESS=$bus "$bench_build/sni_host" >"$work/host" 2>&1 &
        pids+=($!)
        for _ in $(seq 50); do grep -q ready "$work/host" && break; sleep 0.1; done
    fi
    local home=$work
    if [ "$state" = animating ]; then
        HOME=$work "$bench_build/blinking_profile" >"$work/profile" &
        pids+=($!)
        for _ in $(seq 50); do grep -q '^HOME=' "$work/profile" && break; sleep 0.1; done
        home=$(sed -n 's/^HOME=//p' "$work/profile")
        [ -n "$home" ] || { echo "no mailbox with news" >&2; return 1; }
    fi
    HOME=$home XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
        XDG_CACHE_HOME=$home/.cache DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus QT_QPA_PLATFORM=xcb \
        "$program" -NUC >/dev/null 2>&1 &
    local pid=$!
    pids+=("$pid")
    # Without an account the settings window opens; the profile with news opens none.
    [ "$state" = animating ] || escape_window "$display"
    sleep "$settle_s"
    switches "$pid" >"$work/before"
    sleep "$window_s"
    switches "$pid" >"$work/after"
    # A thread that ended meanwhile (an idle pool thread expires) takes its count with it.
    join "$work/before" "$work/after" | awk -v s="$window_s" -v main="$pid" -v tray="$tray" -v state="$state" \
        '{all += $3 - $2} $1 == main {own = $3 - $2}
         END{printf "%-7s %-10s process %6.2f/s   main thread %6.2f/s\n", tray, state, all / s, own / s}'
    cleanup
    work=
}

echo "wake-ups over ${window_s} s (after ${settle_s} s to settle)"
for tray in ${DRELVAN_TRAYS:-xembed sni}; do
    for state in ${DRELVAN_STATES:-idle animating}; do
        measure "$tray" "$state"
    done
done
