#!/usr/bin/env bash
# Record, then replay: qvcard --record and QVREADER_RECORD against the emulated reader, the
# recordings played back by qvreader-sim --replay in both timings, a reply edited by hand, a
# host that sends another frame, and recordings the replay refuses.
# usage: replay_test.sh SIMULATOR QVCARD CLIENT FUZZ_TARGETS_DIR
set -u

usage="usage: replay_test.sh SIMULATOR QVCARD CLIENT FUZZ_TARGETS_DIR"
sim=${1:?$usage}
qvcard=${2:?$usage}
client=${3:?$usage}
fuzz=${4:?$usage}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

source "$(dirname "${BASH_SOURCE[0]}")/../live/sim_harness.sh"
harness_start qvreplay
harness_devices

apdus=(00A4040007F0515653494D01 00A40000020101 00B0000010)

# end_sim PID PATH STATUS PATTERN: ends the simulator (SIGTERM unless it has ended by itself),
# which must exit with STATUS and have said PATTERN.
end_sim() {
    local pid=$1 path=$2 want=$3 pattern=$4 rc i
    for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
    kill -TERM "$pid" 2>/dev/null
    wait "$pid"
    rc=$?
    local rest=() p
    for p in "${sim_pids[@]}"; do [[ $p == "$pid" ]] || rest+=("$p"); done
    sim_pids=("${rest[@]}")
    ((rc == want)) || fail "qvreader-sim on $path ended with status $rc, want $want"
    grep -qF -- "$pattern" "$dir/sim-${path##*/}.log" || fail "qvreader-sim did not say: $pattern"
    echo "ok: qvreader-sim ended with $rc: $pattern"
}

# 1. qvcard records a session with the emulated reader.
start_sim --serial "$dir/com1"
pid=$started_pid
"$qvcard" --record "$dir/t0.rec" apdu "${apdus[@]}" >"$dir/emulated.out" 2>&1 ||
    fail "qvcard against the emulator: $(cat "$dir/emulated.out")"
stop_sim "$pid" "$dir/com1"
for want in '# qvreader wire recording 1' '# port COM1 opened at ' "# device $dir/com1" \
    '# settings rate none'; do
    grep -qF -- "$want" "$dir/t0.rec" || fail "the recording has no line '$want'"
done
grep -qE '^> [0-9]+ 9600 F0 00 04 B0 E1 00 00 85 02$' "$dir/t0.rec" ||
    fail "the recording has no link reset at 9600"
grep -qE '^< [0-9]+ 115200 01 00 12 51 56 53 49 4D ' "$dir/t0.rec" ||
    fail "the recording has no READ BINARY reply at 115200"
echo "ok: the recording names the port, its device and the stored rate"

# 2. Played back in both timings: qvcard says the same, and every frame came as recorded.
for timing in recorded fast; do
    rm -f "$dir/tarvo50.ini"  # as at the recording's start: no rate stored
    start_sim --serial "$dir/com1" --replay "$dir/t0.rec" --timing "$timing"
    pid=$started_pid
    "$qvcard" apdu "${apdus[@]}" >"$dir/replayed.out" 2>&1 ||
        fail "qvcard against the $timing replay: $(cat "$dir/replayed.out")"
    diff "$dir/emulated.out" "$dir/replayed.out" || fail "the $timing replay answered otherwise"
    end_sim "$pid" "$dir/com1" 0 "came as recorded"
done

# 3. The card's answer to READ BINARY edited by hand into 6A 82 (its sum made again).
read_line=$(grep -n ' 10 00 05 00 B0 00 00 10 D5 00$' "$dir/t0.rec" | cut -d: -f1)
[[ -n $read_line ]] || fail "no READ BINARY frame in the recording"
awk -v n=$((read_line + 1)) 'NR == n { $0 = $1 " " $2 " " $3 " 01 00 02 6A 82 EF 00" } { print }' \
    "$dir/t0.rec" >"$dir/edited.rec"
rm -f "$dir/tarvo50.ini"
start_sim --serial "$dir/com1" --replay "$dir/edited.rec"
pid=$started_pid
"$qvcard" apdu "${apdus[@]}" >"$dir/edited.out" 2>&1
grep -q '^< SW 6A 82' "$dir/edited.out" || fail "the edited reply did not show: $(cat "$dir/edited.out")"
end_sim "$pid" "$dir/com1" 0 "came as recorded"

# 4. A host that sends another frame: the replay ends by itself at that frame's line.
rm -f "$dir/tarvo50.ini"
start_sim --serial "$dir/com1" --replay "$dir/t0.rec" --timing fast
pid=$started_pid
"$qvcard" apdu 00A4040007F0515653494D01 00A40000020101 00B0000008 >"$dir/other.out" 2>&1 &&
    fail "qvcard succeeded against a replay that stopped"
end_sim "$pid" "$dir/com1" 3 "line $read_line: the host sent another frame than the recording holds"
grep -qF 'differs:  data byte 5 (10 recorded, 08 sent)' "$dir/sim-com1.log" ||
    fail "the replay did not say what differs"

# 5. A program on the exports, recorded through QVREADER_RECORD on USB, and replayed.
start_sim --usb "$dir/usb0"
pid=$started_pid
QVREADER_RECORD=$dir/usb.rec "$client" 5 >"$dir/client-emulated.out" ||
    fail "the program against the emulator: $(cat "$dir/client-emulated.out")"
stop_sim "$pid" "$dir/usb0"
grep -qE '^> [0-9]+ usb 09 F0 00 04 B0 E1 00 00 85 02 00$' "$dir/usb.rec" ||
    fail "the USB recording has no link reset packet"
start_sim --usb "$dir/usb0" --replay "$dir/usb.rec"
pid=$started_pid
"$client" 5 >"$dir/client-replayed.out" || fail "the program against the replay: $(cat "$dir/client-replayed.out")"
diff "$dir/client-emulated.out" "$dir/client-replayed.out" || fail "the USB replay answered otherwise"
end_sim "$pid" "$dir/usb0" 0 "came as recorded"

# 6. A replay ended before the host has sent every frame of the recording says so: here the
# recording's last exchange is there twice.
{ cat "$dir/t0.rec"; grep -E '^[<>] ' "$dir/t0.rec" | tail -2; } >"$dir/longer.rec"
rm -f "$dir/tarvo50.ini"
start_sim --serial "$dir/com1" --replay "$dir/longer.rec"
pid=$started_pid
"$qvcard" apdu "${apdus[@]}" >/dev/null 2>&1 || fail "qvcard against the longer recording"
end_sim "$pid" "$dir/com1" 4 "the next is at line $(($(wc -l <"$dir/t0.rec") + 1))"

# 7. What the replay refuses, before it makes its line.
printf '> 0 9600 F0 00 04 B0 E1 00 00 85 02\n< 9 9600 0F 00 zz\n' >"$dir/bad.rec"
while IFS='|' read -r mode file message; do
    out=$("$sim" $mode "$dir/refused" --replay "$dir/$file" 2>&1)
    rc=$?
    ((rc == 2)) || fail "--replay $file $mode: status $rc, want 2"
    grep -qF -- "$message" <<<"$out" || fail "--replay $file $mode said: $out"
    [[ -e $dir/refused ]] && fail "--replay $file made its line although it refused"
    echo "ok: refused: $message"
done <<EOF2
--serial|bad.rec|bad.rec: line 2: what came back is bytes in hex
--serial|usb.rec|usb.rec is a recording of a USB reader: replay it with --usb PATH
--usb|t0.rec|t0.rec is a recording of a serial reader: replay it with --serial PATH
--serial|missing.rec|missing.rec: cannot be read
EOF2
out=$("$sim" --serial "$dir/refused" --replay "$dir/t0.rec" --card1 t1 2>&1)
(($? == 2)) && grep -qF -- '--card1 configures the emulated ones' <<<"$out" ||
    fail "--replay with --card1: $out"

# 8. qvcard never records through a link, and says so before it opens anything.
ln -s "$dir/elsewhere" "$dir/link.rec"
out=$("$qvcard" --record "$dir/link.rec" apdu 00A4040007F0515653494D01 2>&1)
(($? == 2)) && grep -qF -- "--record $dir/link.rec: cannot record the wire into it: it is a symbolic link" <<<"$out" ||
    fail "qvcard --record onto a link: $out"
[[ -e $dir/elsewhere ]] && fail "the recording went through the link"
echo "ok: no recording through a link"

# 9. The recordings as fuzz seeds, which the targets read and pass.
for rec in t0 usb; do
    out=$(python3 "$here/../../fuzz/recording_seeds.py" "$dir/$rec.rec" "$dir/seeds" "$rec" 2>&1) ||
        fail "recording_seeds.py $rec.rec: $out"
done
for target in t0_exchange power_up; do
    n=$(ls "$dir/seeds/$target" | wc -l)
    ((n >= 2)) || fail "only $n $target seeds from the recordings"
    out=$("$fuzz/fuzz_$target" "$dir/seeds/$target" 2>&1) || fail "fuzz_$target on the seeds: $out"
    echo "ok: $n $target seeds from the recordings pass the target"
done
echo "PASS"
