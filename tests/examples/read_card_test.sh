#!/usr/bin/env bash
# The example program against qvreader-sim on a pseudo-terminal and a packet socket: each case
# with the reader it meets, the exit status it must give and a line its output must hold.
# usage: read_card_test.sh SIMULATOR READ_CARD
set -u
sim=${1:?usage: read_card_test.sh SIMULATOR READ_CARD}
read_card=${2:?usage: read_card_test.sh SIMULATOR READ_CARD}
source "$(dirname "${BASH_SOURCE[0]}")/../live/sim_harness.sh"
harness_start qvexample
harness_devices

# check NAME WANT_EXIT PATTERN SIM_MODE SIM_ARGS READ_CARD_ARGS: one run on a fresh simulator
# (mode "none": no simulator at all).
check() {
    local name=$1 want=$2 pattern=$3 mode=$4 simArgs=$5 args=$6 path=
    case $mode in
        --serial) path=$dir/com1 ;;
        --usb) path=$dir/usb0 ;;
    esac
    # shellcheck disable=SC2086  # the arguments are words
    [[ -n $path ]] && start_sim "$mode" "$path" $simArgs
    local out status
    # shellcheck disable=SC2086
    out=$("$read_card" $args 2>&1)
    status=$?
    [[ -n $path ]] && stop_sim "$started_pid" "$path" >/dev/null
    if [[ $status != "$want" ]] || ! grep -qE -- "$pattern" <<<"$out"; then
        sed 's/^/    /' <<<"$out"
        fail "$name: exit $status (wanted $want, and a line matching '$pattern')"
    fi
    echo "ok: $name"
}

challenge='data:( [0-9A-F]{2}){8}$'
check "T=0 card on COM1" 0 "$challenge" --serial "" ""
check "T=1 card on COM1" 0 "$challenge" --serial "--card1 t1" "1"
check "the card's status word" 0 "status word: 90 00" --serial "" ""
check "the ATR and the reader's status apart" 0 "reader status: 90 00" --serial "" ""
check "USB reader" 0 "$challenge" --usb "" "5"
# The seventh frame the reader hears is the APDU (after the link reset, two set-baud commands,
# the card status, the power-up and the activate command): the card leaves just before it.
check "a card pulled out: the reader's report" 1 "reader report: 70 02" --serial \
    "--fault removed=1@7:0" ""
check "no card in the slot" 1 "read_card: no card in the slot" --serial "--card1 none" ""
check "a memory card takes no APDU" 1 "read_card: a memory card" --serial \
    "--card1 memory:A2131091" ""
check "no reader" 1 "cannot open the reader on port 1" none "" ""
check "a port out of range" 2 "usage: read_card" none "" "9"
check "extra arguments" 2 "usage: read_card" none "" "1 2"
echo "PASS"
