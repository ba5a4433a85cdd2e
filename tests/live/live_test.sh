#!/usr/bin/env bash
# The shared library against the emulated reader process, in real time: a serial reader on a
# pseudo-terminal (opened twice: first from 9600 up to 115200, then found at 115200 through the
# rate the settings file remembers), and a USB reader on a packet socket.
# usage: live_test.sh SIMULATOR CLIENT
set -u

sim=${1:?usage: live_test.sh SIMULATOR CLIENT}
client=${2:?usage: live_test.sh SIMULATOR CLIENT}

dir=$(mktemp -d "${TMPDIR:-/tmp}/qvlive.XXXXXX") || exit 1
sim_pids=()

cleanup() {
    local pid
    for pid in "${sim_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
    echo "FAIL: $*"
    local log
    for log in "$dir"/*.log; do
        [[ -s $log ]] && { echo "--- $log"; cat "$log"; }
    done
    exit 1
}

# Every device name the library could reach lies in the scratch folder: no real port is opened.
for n in 1 2 3 4; do export "QVREADER_COM$n=$dir/com$n"; done
for n in 0 1 2 3; do export "QVREADER_USB$n=$dir/usb$n"; done
export QVREADER_WINDIR=$dir

started_pid=
# start_sim MODE PATH: runs the simulator on PATH and waits, at most 5 s, for PATH to appear.
start_sim() {
    local mode=$1 path=$2
    "$sim" "$mode" "$path" --trace 2>"$dir/sim-${path##*/}.log" &
    started_pid=$!
    sim_pids+=("$started_pid")
    local i
    for ((i = 0; i < 100; i++)); do
        [[ -L $path || -S $path ]] && return 0
        kill -0 "$started_pid" 2>/dev/null || fail "qvreader-sim $mode $path ended at start"
        sleep 0.05
    done
    fail "qvreader-sim made no $path within 5 s"
}

# stop_sim PID PATH: SIGTERM; the simulator ends cleanly and takes its link or socket away.
stop_sim() {
    local pid=$1 path=$2 rc
    kill -TERM "$pid" || fail "qvreader-sim $pid is gone before SIGTERM"
    wait "$pid"
    rc=$?
    local rest=() p
    for p in "${sim_pids[@]}"; do [[ $p == "$pid" ]] || rest+=("$p"); done
    sim_pids=("${rest[@]}")
    ((rc == 0)) || fail "qvreader-sim on $path ended with status $rc after SIGTERM"
    [[ -e $path || -L $path ]] && fail "$path is still there after the simulator ended"
    echo "ok: qvreader-sim on ${path##*/} ended and removed it"
}

# run_client PORT LABEL: the C session against the port; its output goes to the test's log.
run_client() {
    echo "== $2"
    "$client" "$1" || fail "$2: the session failed (exit $?)"
}

# The rate the settings file holds for a key in section [Speed], blanks and CR ignored.
stored_rate() {
    [[ -f $dir/tarvo50.ini ]] || return 0
    awk -v key="$1" '
        { sub(/\r$/, "") }
        /^[ \t]*\[/ { s = $0; gsub(/[ \t\[\]]/, "", s); in_speed = (tolower(s) == "speed"); next }
        in_speed {
            k = $0; sub(/=.*/, "", k); gsub(/[ \t]/, "", k)
            if (toupper(k) == key && index($0, "=")) {
                v = substr($0, index($0, "=") + 1); gsub(/[ \t]/, "", v); print v; exit
            }
        }' "$dir/tarvo50.ini"
}

# Frames the serial reader's trace shows as sent at a rate other than its own.
unheard_count() {
    grep -c ' unheard ' "$dir/sim-com1.log"
}

expect_stored_rate() {
    local rate
    rate=$(stored_rate COM1)
    [[ $rate == 115200 ]] || fail "$1: [Speed] COM1 is '${rate}', want 115200"
    echo "ok: $1: [Speed] COM1=115200"
}

# 1. Serial reader: it starts at 9600 and there is no settings file yet.
start_sim --serial "$dir/com1"
serial_pid=$started_pid
[[ -e $dir/tarvo50.ini ]] && fail "a settings file exists before the first open"
run_client 1 "COM1, reader at 9600, no settings file"
expect_stored_rate "after the first open"
(($(unheard_count) == 0)) || fail "the reader missed frames while host and reader moved together"
# The reader stays at 115200 and the file says so: the open finds it there.
run_client 1 "COM1, reader left at 115200"
expect_stored_rate "after the second open"
# Only the link reset at 9600 can have missed the reader; without it the second open would not
# have shown that the remembered rate reaches a reader left at 115200.
(($(unheard_count) > 0)) || fail "the second open never spoke at 9600 to the reader at 115200"

# 2. USB reader.
start_sim --usb "$dir/usb0"
usb_pid=$started_pid
run_client 5 "USB reader 0"

# 3. Both simulators end on SIGTERM.
stop_sim "$serial_pid" "$dir/com1"
stop_sim "$usb_pid" "$dir/usb0"
echo "PASS"
