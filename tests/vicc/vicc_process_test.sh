#!/usr/bin/env bash
# The emulator's waits for a vicc card are bounded: a vicc that never connects, one that never
# answers, one that answers the ATR and then nothing, one whose answer is longer than any
# card's, and a second vicc on a slot that has one. qvcard on the emulator's pseudo-terminal
# gets the reader's report each time (under timeout: a hang fails), and the emulator lets the
# faulty vicc go.
#
# usage: vicc_process_test.sh SIMULATOR QVCARD
set -u
sim=${1:?usage: vicc_process_test.sh SIMULATOR QVCARD}
qvcard=${2:?usage: vicc_process_test.sh SIMULATOR QVCARD}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
source "$here/../live/sim_harness.sh"
[[ -x /usr/bin/vicc ]] || { echo "SKIP: vicc is missing (apt-get install vsmartcard-vpicc)"; exit 77; }
harness_start qvvicc
harness_devices
log=$dir/sim-com1.log

ok() { echo "ok: $*"; }

# wait_log TEXT [COUNT]: the emulator's log holds TEXT on COUNT lines (default 1) within 5 s.
wait_log() {
    local i
    for ((i = 0; i < 100; i++)); do
        (($(grep -cF -- "$1" "$log") >= ${2:-1})) && return 0
        sleep 0.05
    done
    fail "the emulator's log shows '$1' on fewer than ${2:-1} lines within 5 s"
}
connections=0

# run_qvcard STATUS NEEDLE ARGS...: qvcard on slot 1 ends within 10 s with STATUS, and its
# output holds NEEDLE.
run_qvcard() {
    local want=$1 needle=$2 out status
    shift 2
    out=$(timeout 10 "$qvcard" --slot 1 "$@" 2>&1)
    status=$?
    [[ $status == "$want" ]] && grep -qF -- "$needle" <<<"$out" ||
        fail "qvcard $*: status $status (want $want), no '$needle' in: $out"
}

# start_fake MODE: a misbehaving vicc on the slot's port, connected.
fake_pid=
start_fake() {
    "$python" "$here/fake_vicc.py" "$port" "$1" >"$dir/fake-$1.log" 2>&1 &
    fake_pid=$!
    sim_pids+=("$fake_pid")
    wait_log "slot 1: vicc connected" $((++connections))
}
# The fake ends by itself once the emulator has let it go.
expect_let_go() {
    local i
    for ((i = 0; i < 100; i++)); do
        kill -0 "$fake_pid" 2>/dev/null || break
        sleep 0.05
    done
    grep -q 'let go' "$dir/fake-$1.log" || fail "the $1 vicc was not let go"
}

start_sim --serial "$dir/com1" --card1 vicc:0 --card2 none --vicc-wait 300
sim1_pid=$started_pid
port=$(sed -n 's/.*slot 1 waits for vicc on 127.0.0.1 port \([0-9]*\)$/\1/p' "$log")
[[ -n $port ]] || fail "the emulator named no port for vicc"

run_qvcard 0 "slot 1: no card" status
run_qvcard 1 "70 02: no card in the slot" atr
ok "no vicc: the slot is empty and the power-up is answered 'no card'"

start_fake silent
run_qvcard 1 "power-up failed" atr
grep -qF "slot 1: vicc gave no answer within 300 ms" "$log" || fail "no mute card in the log"
expect_let_go silent
run_qvcard 0 "slot 1: no card" status
ok "a vicc that never answers: the power-up fails within the bound, the vicc is let go"

start_fake atr-only
run_qvcard 1 "exchange failed: the reader reports 70 02: no card" apdu 00A4000C023F00
grep -c "vicc gave no answer within 300 ms" "$log" | grep -qx 2 || fail "no second mute card in the log"
expect_let_go atr-only
ok "a vicc that goes mute after its ATR: the APDU fails within the bound, the vicc is let go"

start_fake oversized
run_qvcard 1 "power-up failed" atr
wait_log "slot 1: vicc sent an answer longer than any card's"
expect_let_go oversized
ok "a vicc whose answer is longer than any card's is let go"

"$python" "$here/run_vicc.py" -P "$port" >"$dir/vicc.log" 2>&1 &
sim_pids+=($!)
wait_log "slot 1: vicc connected" $((++connections))
"$python" "$here/fake_vicc.py" "$port" silent >"$dir/fake-second.log" 2>&1 &
sim_pids+=($!)
wait_log "slot 1 already has its vicc; a second one refused"
run_qvcard 0 "SW 90 00" apdu 00A4000C023F00
ok "a second vicc is refused and the first one goes on answering"
# A hand takes the card out and puts it back, vicc connected all along.
kill -USR1 "$sim1_pid"
wait_log "slot 1 is empty"
run_qvcard 0 "slot 1: no card" status
kill -USR1 "$sim1_pid"
wait_log "slot 1 holds its card again"
run_qvcard 0 "SW 90 00" apdu 00A4000C023F00
ok "a vicc card taken out by hand and put back answers again"
# Both slots with a vicc card each, on ports of their own, T=1 in one and T=0 in the other.
start_sim --serial "$dir/com2" --card1 vicc:0 --card2 vicc:0 --atr2 3B15138073FF0100
for slot in 1 2; do
    p=$(sed -n "s/.*slot $slot waits for vicc on 127.0.0.1 port \([0-9]*\)$/\1/p" "$dir/sim-com2.log")
    [[ -n $p ]] || fail "the emulator named no port for slot $slot"
    "$python" "$here/run_vicc.py" -P "$p" >"$dir/vicc-$slot.log" 2>&1 &
    sim_pids+=($!)
done
log=$dir/sim-com2.log
wait_log "vicc connected" 2
for slot in 1 2; do
    out=$(timeout 10 "$qvcard" --device "$dir/com2" --slot $slot apdu 00A4000C023F00 2>&1)
    grep -q "SW 90 00" <<<"$out" || fail "slot $slot of two vicc slots: $out"
done
grep -q "(T=0)" <<<"$out" || fail "slot 2 does not speak the T=0 of its given ATR: $out"
ok "a vicc card in each slot"

# Rows "STATUS | MESSAGE | OPTIONS": the emulator refuses to start with the message.
while IFS='|' read -r want message args; do
    [[ -z $want ]] && continue
    want=${want// /} message=${message# } message=${message% }
    eval "set -- $args"
    out=$(timeout 10 "$sim" --serial "$dir/refused" "$@" 2>&1)
    status=$?
    [[ $status == "$want" && $out == *"qvreader-sim: $message"* ]] ||
        fail "qvreader-sim $args: status $status (want $want): $out"
    [[ -e $dir/refused ]] && fail "qvreader-sim $args made its link all the same"
done <<EOF_TABLE
2 | --card1: vicc:PORT needs a port from 0 to 65535: vicc:65536 | --card1 vicc:65536
2 | --card2: vicc:PORT needs a port from 0 to 65535: vicc: | --card2 vicc:
2 | --card1: vicc:PORT needs a port from 0 to 65535: vicc:12a | --card1 vicc:12a
2 | --card1: not a card: viccs | --card1 viccs
2 | --vicc-wait: from 1 to 60000 ms: 0 | --card1 vicc --vicc-wait 0
2 | --vicc-wait: from 1 to 60000 ms: 60001 | --vicc-wait 60001
2 | --card1 and --card2: two vicc slots on one port 4000 | --card1 vicc:4000 --card2 vicc:4000
1 | slot 2: vicc port 127.0.0.1:$port: Address already in use (give another port: --card2 vicc:PORT) | --card2 vicc:$port
EOF_TABLE
ok "the vicc options it refuses, each with its message"
echo "PASS"
