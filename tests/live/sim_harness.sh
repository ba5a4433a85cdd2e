# Shared by the scripts that run the emulated reader as a process beside an application:
# a scratch folder, the simulators started and stopped, and what the settings file holds.
# The sourcing script sets `sim` (the qvreader-sim binary) and calls harness_start first.

sim_pids=()
# Runs on exit after the simulators have been stopped; a script may set it.
harness_extra_cleanup=:

harness_cleanup() {
    local pid
    $harness_extra_cleanup
    for pid in "${sim_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$dir"
}

# harness_start PREFIX: makes the scratch folder `dir` and removes it, and every simulator
# still running, however the script ends.
harness_start() {
    dir=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX") || exit 1
    trap harness_cleanup EXIT
    trap 'exit 1' INT TERM HUP
}

fail() {
    echo "FAIL: $*"
    local log
    for log in "$dir"/*.log; do
        [[ -s $log ]] && { echo "--- $log"; cat "$log"; }
    done
    exit 1
}

# harness_devices: every device name the library could reach, and its settings folder, lie in the
# scratch folder: no real port is opened and no machine-wide settings are written.
harness_devices() {
    local n
    for n in 1 2 3 4; do export "QVREADER_COM$n=$dir/com$n"; done
    for n in 0 1 2 3; do export "QVREADER_USB$n=$dir/usb$n"; done
    export QVREADER_WINDIR=$dir
}

started_pid=
# start_sim MODE PATH [OPTION...]: runs the simulator on PATH and waits, at most 5 s, for PATH
# to appear.
start_sim() {
    local mode=$1 path=$2
    shift 2
    "$sim" "$mode" "$path" --trace "$@" 2>"$dir/sim-${path##*/}.log" &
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

# stored_rate FILE KEY: the rate the settings file holds for a key in section [Speed], blanks
# and CR ignored; nothing when there is none.
stored_rate() {
    [[ -f $1 ]] || return 0
    awk -v key="$2" '
        { sub(/\r$/, "") }
        /^[ \t]*\[/ { s = $0; gsub(/[ \t\[\]]/, "", s); in_speed = (tolower(s) == "speed"); next }
        in_speed {
            k = $0; sub(/=.*/, "", k); gsub(/[ \t]/, "", k)
            if (toupper(k) == key && index($0, "=")) {
                v = substr($0, index($0, "=") + 1); gsub(/[ \t]/, "", v); print v; exit
            }
        }' "$1"
}

# expect_stored_rate FILE KEY RATE WHEN
expect_stored_rate() {
    local rate
    rate=$(stored_rate "$1" "$2")
    [[ $rate == "$3" ]] || fail "$4: [Speed] $2 is '${rate}', want $3"
    echo "ok: $4: [Speed] $2=$3"
}

# unheard_count LOG: the frames a serial reader's trace shows as sent at a rate other than its
# own.
unheard_count() {
    grep -c ' unheard ' "$1"
}
