#!/usr/bin/env bash
# Resident memory of the idle tray program: starts it with the demo profile on a private X
# display with an XEmbed tray (Xvfb + trayer) and a private D-Bus session, waits, and prints
# the process's memory from /proc/PID/smaps_rollup and status, and the largest mappings.
#
#   bench/idle_memory.sh PROGRAM [SECONDS=30] [heaptrack]
#
# The demo profile has every notice on, so its first check opens the window of new mail:
# that window is closed with Escape as soon as it shows (DRELVAN_KEEP_WINDOWS=1 leaves it
# open), and the figures are those of the tray alone. With "heaptrack" the program runs
# under heaptrack and its profile is written to the current folder. DRELVAN_MAPPINGS sets
# how many of the largest mappings are listed (40).
set -euo pipefail
program=$(realpath "$1")
wait_s=${2:-30}
profiler=${3:-}
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    sleep 1
    rm -rf "$work"
}
trap cleanup EXIT

display=:$((RANDOM % 400 + 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
DISPLAY=$display trayer --expand true --widthtype request >/dev/null 2>&1 &
pids+=($!)
read -r bus busPid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -sd' ')
pids+=("$busPid")
sleep 1

export HOME=$work XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work/config DISPLAY=$display
export DBUS_SESSION_BUS_ADDRESS=$bus QT_QPA_PLATFORM=xcb
if [ "$profiler" = heaptrack ]; then
    heaptrack -o "$PWD/drelvan-idle" "$program" ${DRELVAN_ARGS:---demo -NUC} >/dev/null 2>&1 &
else
    "$program" ${DRELVAN_ARGS:---demo -NUC} >/dev/null 2>&1 &
fi
launcher=$!
pids+=("$launcher")
started=$SECONDS
closed=0
if [ "${DRELVAN_KEEP_WINDOWS:-0}" != 1 ]; then
    # Top-level windows only: the tray icon is a child of trayer's panel.
    while [ $((SECONDS - started)) -lt "$wait_s" ] && [ "$closed" = 0 ]; do
        sleep 1
        for w in $(DISPLAY=$display xdotool search --onlyvisible --name '^Drelvan$' 2>/dev/null); do
            parent=$(DISPLAY=$display xwininfo -children -id "$w" | awk '/Parent window id/{print $4}')
            root=$(DISPLAY=$display xwininfo -root | awk '/Window id/{print $4}')
            [ "$parent" = "$root" ] || continue
            DISPLAY=$display xdotool windowfocus --sync "$w" key Escape && closed=$((closed + 1))
        done
    done
fi
sleep $((wait_s - (SECONDS - started) > 0 ? wait_s - (SECONDS - started) : 0))
echo "windows closed: $closed"
pid=$(pgrep -n -P "$launcher" drelvan || echo "$launcher")
[ "$profiler" = heaptrack ] || pid=$launcher
echo "pid $pid after ${wait_s}s"
grep -E '^(Rss|Pss|Pss_Anon|Pss_File|Anonymous|Private_Dirty|Shared_Clean)' "/proc/$pid/smaps_rollup"
grep -E '^(VmRSS|RssAnon|RssFile|RssShmem|VmHWM|Threads)' "/proc/$pid/status"
echo "largest mappings (Rss kB):"
awk '/^[0-9a-f]+-[0-9a-f]+ /{name=$6; if (name == "") name = "[anon]"}
     /^Rss:/{rss[name] += $2}
     END{for (n in rss) if (rss[n] > 0) printf "%8d %s\n", rss[n], n}' "/proc/$pid/smaps" | sort -rn | head -${DRELVAN_MAPPINGS:-40}
