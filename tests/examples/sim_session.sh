# Sourced by the tests that run a program against qvreader-sim as a process: a scratch folder
# that holds every device name and the settings, the simulators started in it, and a cleanup
# that ends them and removes the folder however the test ends.
# After sourcing: $scratch, start_sim SIM MODE PATH [ARGS...], stop_sims.

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qvsim.XXXXXX") || exit 1
sim_pids=()

stop_sims() {
    local pid
    for pid in "${sim_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    sim_pids=()
}
trap 'stop_sims; rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM HUP

# No name the library could reach leads out of the scratch folder: no real port is opened and
# no machine-wide settings are written.
for n in 1 2 3 4; do export "QVREADER_COM$n=$scratch/com$n"; done
for n in 0 1 2 3; do export "QVREADER_USB$n=$scratch/usb$n"; done
export QVREADER_WINDIR=$scratch

# start_sim SIM MODE PATH [ARGS...]: runs the simulator and waits, at most 5 s, for PATH.
start_sim() {
    local sim=$1 mode=$2 path=$3
    shift 3
    "$sim" "$mode" "$path" "$@" 2>>"$scratch/sim.log" &
    local pid=$!
    sim_pids+=("$pid")
    local i
    for ((i = 0; i < 100; i++)); do
        [[ -L $path || -S $path ]] && return 0
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "FAIL: qvreader-sim $mode $path $* ended at start:"
            cat "$scratch/sim.log"
            exit 1
        fi
        sleep 0.05
    done
    echo "FAIL: qvreader-sim made no $path within 5 s"
    exit 1
}
