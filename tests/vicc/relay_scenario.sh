# A card in a PC/SC reader behind the emulated reader: pcscd with vsmartcard's vpcd driver and a
# vicc card in it, then qvreader-sim --card1 pcsc and qvcard on the emulator's line: power-up,
# SELECT and READ BINARY through the relay, on T=0 (an ATR given over the card's) and on T=1
# (the card's own ATR), and the card taken out of the PC/SC reader gives the reader's no-card
# report. The scenario's DRIVER argument is qvcard. Sourced by tests/pcsc/pcsc_test.sh for a scenario relay-PROTOCOL, in its namespace
# and scratch folder, with its checks and clean-up.
relay_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
relay_protocol=${scenario##*-}
[[ -x /usr/bin/vicc ]] || { echo "SKIP: vicc is missing (apt-get install vsmartcard-vpicc)"; exit 77; }
vpcd=$(ls "$dir"/libifdvpcd.so* 2>/dev/null | head -n 1)
[[ -n $vpcd ]] || { echo "SKIP: vpcd is missing (apt-get install vsmartcard-vpcd)"; exit 77; }
"$python" -c 'import Cryptodome' 2>/dev/null ||
    { echo "SKIP: pycryptodome is missing (apt-get install python3-pycryptodome)"; exit 77; }

# vpcd listens for vicc on a port of its own: one picked at random, so that runs side by side
# do not meet.
port=$((20000 + RANDOM % 30000))
printf 'FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:%d\nLIBPATH %s\n\n' "$port" "$vpcd" \
    >"$dir/conf/vpcd"
pcscd --foreground --debug --apdu --auto-exit --config "$dir/conf" >"$dir/pcscd.log" 2>&1 &
pcscd_pid=$!
"$python" "$relay_here/run_vicc.py" -P "$port" -vvv >"$dir/vicc.log" 2>&1 &
vicc_pid=$!
sim_pids+=("$vicc_pid")
for ((i = 0; i < 100; i++)); do
    kill -0 "$pcscd_pid" 2>/dev/null || fail "pcscd ended at start"
    [[ -S $PCSCLITE_CSOCK_NAME ]] &&
        timeout 10 opensc-tool --list-readers 2>/dev/null | grep -q 'Yes .*Virtual PCD' && break
    sleep 0.1
done
((i < 100)) || fail "pcscd did not show vicc's card in Virtual PCD within 10 s"
ok "pcscd shows vicc's card in its vpcd reader"

# The card's file, written straight through PC/SC, to be read back through the relay.
out=$(timeout 60 "$python" "$relay_here/card_files.py" "$(timeout 10 pcsc_scan -r 2>/dev/null |
    sed -n 's/^ *[0-9]*: \(Virtual PCD.*\)$/\1/p' | head -n 1)" text 2>&1)
grep -q '^ok: EF' <<<"$out" || { echo "$out"; fail "the card's file could not be written"; }

atr=()
[[ $relay_protocol == t0 ]] && atr=(--atr1 3B15138073FF0100)
start_sim --serial "$dir/com1" --card1 "pcsc:Virtual PCD" --card2 none "${atr[@]}"
# run_qvcard STATUS ARGS...: qvcard on slot 1 within 20 s; its output.
run_qvcard() {
    local want=$1 out status
    shift
    out=$(timeout 20 "$qvcard" --device "$dir/com1" --slot 1 "$@" 2>&1)
    status=$?
    [[ $status == "$want" ]] || { echo "$out"; fail "qvcard $*: status $status, want $want"; }
    printf '%s\n' "$out"
}
# pcsc_test.sh's DRIVER argument is qvcard here: no driver of ours takes part.
qvcard=$driver
want_protocol="T=1"
[[ $relay_protocol == t0 ]] && want_protocol="T=0"
out=$(run_qvcard 0 apdu 00A40000020101 00B0000018)
expect "$out" "power-up, SELECT and READ BINARY through the relay on $want_protocol" \
    "($want_protocol)" "< 71 76 72 65 61 64 65 72 20 61 6E 64 20 61 20 76 69 63 63 20 63 61 72 64" \
    "< SW 90 00"
if [[ $relay_protocol == t1 ]]; then
    card_atr=$(timeout 10 opensc-tool --reader 0 --atr 2>/dev/null | tr 'a-f:' 'A-F ')
    [[ -n $card_atr ]] || fail "opensc-tool gave no ATR of the card in Virtual PCD"
    expect "$out" "the slot's ATR is the card's" "ATR: $card_atr (T=1)"
fi
grep -q 'pcsc.*APDU\|APDU' "$dir/pcscd.log" || fail "pcscd's log shows no APDU"

# The card taken out of the PC/SC reader: vicc goes, vpcd has no card.
kill -TERM "$vicc_pid"
wait "$vicc_pid" 2>/dev/null
for ((i = 0; i < 200; i++)); do
    timeout 10 opensc-tool --list-readers 2>/dev/null | grep -q 'No .*Virtual PCD' && break
    sleep 0.1
done
((i < 200)) || fail "pcscd still showed a card in Virtual PCD 20 s after vicc went"
out=$(run_qvcard 1 atr)
expect "$out" "the card gone from the PC/SC reader: the reader's no-card report" "70 02"
kill -TERM "$pcscd_pid"
wait "$pcscd_pid" 2>/dev/null
pcscd_pid=
echo "PASS"
exit 0
