#!/usr/bin/env bash
# The PC/SC driver under the real pcscd, with real clients, against the emulated reader.
#
# Each run is one scenario in a private mount namespace of its own: /run is a scratch folder
# there (pcscd always puts its socket and pid file under /run/pcscd), pcscd's folder of USB
# drivers is empty (no reader of the machine is taken), pcscd runs in the foreground on a
# configuration of its own, HOME and XDG_CACHE_HOME are scratch folders, every device name the
# library could reach lies in the scratch folder, every client runs under timeout, and pcscd
# and the emulators are stopped by their process ids from this shell, whatever happens. The
# clients' output is checked, not their exit codes.
#
# usage: pcsc_test.sh SCENARIO SIMULATOR DRIVER [CLIENT]
#   SCENARIO: scan | opensc | scriptor | pyscard | silent | devices | after, one of removal |
#   sessions | emptyslot | late | comeback followed by -last or -main: the reader's card status
#   speaks for the slot last powered up, or for slot 1 always (qvreader-sim --status-slot), or
#   a vicc card's scenario (tests/vicc/vicc_scenarios.sh), relay-t0 | relay-t1: a card in a
#   PC/SC reader (vpcd and vicc) behind the emulated reader (tests/vicc/relay_scenario.sh), or
#   qvcard's (qvcard-ours, qvcard-vpcd: tests/qvcard/pcsc_scenarios.sh)
#   CLIENT: a program on the 47 exports (tests/live's), for `after`; qvcard, for qvcard's
set -u
shopt -s execfail

scenario=${1:?usage: pcsc_test.sh SCENARIO SIMULATOR DRIVER [CLIENT]}
sim=${2:?usage: pcsc_test.sh SCENARIO SIMULATOR DRIVER [CLIENT]}
driver=${3:?usage: pcsc_test.sh SCENARIO SIMULATOR DRIVER [CLIENT]}
client=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
reading=
case $scenario in
*-last | *-main) reading=${scenario##*-} ;;
esac
python=/usr/bin/python3

missing=""
need() { command -v "$1" >/dev/null 2>&1 || missing+=" $2"; }
need pcscd pcscd
need pcsc_scan pcsc-tools
need scriptor pcsc-tools
need opensc-tool opensc
need unshare util-linux
need timeout coreutils
[[ -x $python ]] && "$python" -c 'import smartcard' 2>/dev/null || missing+=" python3-pyscard"
if [[ -n $missing ]]; then
    echo "FAIL: the PC/SC tests need:$missing (make deps installs them; or apt-get install$missing)"
    exit 1
fi

if [[ -z ${QV_PCSC_NAMESPACE:-} ]]; then
    # As root a mount namespace alone; else (or where that is not allowed) in a user namespace.
    ns=(unshare --mount --propagation private)
    if [[ $(id -u) != 0 ]] || ! "${ns[@]}" true 2>/dev/null; then
        ns=(unshare --user --map-root-user --mount --propagation private)
    fi
    "${ns[@]}" true || {
        echo "FAIL: cannot enter a private mount namespace with unshare (it needs root, or user namespaces)"
        exit 1
    }
    # vpcd listens on a TCP port of its own: in a network of the scenario's own, where no other
    # run meets it.
    [[ $scenario == qvcard-vpcd ]] && ns+=(--net)
    QV_PCSC_NAMESPACE=$(readlink /proc/self/ns/mnt) exec "${ns[@]}" bash "$0" "$@"
    echo "FAIL: cannot enter a private mount namespace with unshare"
    exit 1
fi
# The mounts below go over /run: only ever in a namespace of our own, never the machine's (an
# inherited variable proves nothing).
if [[ $(readlink /proc/self/ns/mnt) == "$QV_PCSC_NAMESPACE" ]]; then
    echo "FAIL: still in the mount namespace that started the test; refusing to mount over /run"
    exit 1
fi

source "$here/../live/sim_harness.sh"
harness_start qvpcsc
mkdir -p "$dir/run" "$dir/conf" "$dir/home" "$dir/cache" "$dir/drivers"
pcscd_pid=

# Before the harness stops the emulators and removes the scratch folder: pcscd, by its id, and
# any emulator left stopped.
stop_everything() {
    local pid i
    if [[ -n $pcscd_pid ]]; then
        kill -TERM "$pcscd_pid" 2>/dev/null
        for ((i = 0; i < 50; i++)); do kill -0 "$pcscd_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pcscd_pid" 2>/dev/null
        wait "$pcscd_pid" 2>/dev/null
    fi
    for pid in "${sim_pids[@]}"; do kill -CONT "$pid" 2>/dev/null; done
    umount /usr/lib/pcsc/drivers 2>/dev/null
    umount /run 2>/dev/null
}
harness_extra_cleanup=stop_everything

show_logs() {
    local log
    for log in "$dir"/*.log; do
        [[ -s $log ]] || continue
        echo "--- ${log##*/} (last 60 lines)"
        tail -n 60 "$log"
    done
}

fail() {
    echo "FAIL: $scenario: $*"
    show_logs
    exit 1
}

ok() { echo "ok: $*"; }

# expect TEXT WHAT NEEDLE...: every needle is a line part of TEXT.
expect() {
    local text=$1 what=$2 needle
    shift 2
    for needle in "$@"; do
        grep -qF -- "$needle" <<<"$text" || { echo "$text"; fail "$what: no '$needle'"; }
    done
    ok "$what"
}

# vpcd's driver stands among pcscd's drivers, which are hidden below: the scenarios on vpcd's
# reader (the relay's PC/SC reader, qvcard's PC/SC mode on another reader) take a copy along.
if [[ $scenario == relay-* || $scenario == qvcard-vpcd ]]; then
    cp /usr/lib/pcsc/drivers/serial/libifdvpcd.so* "$dir/" 2>/dev/null
fi
mount --bind "$dir/run" /run || fail "cannot bind a scratch folder on /run"
if [[ -d /usr/lib/pcsc/drivers ]]; then
    mount --bind "$dir/drivers" /usr/lib/pcsc/drivers || fail "cannot hide pcscd's USB drivers"
fi
export HOME=$dir/home XDG_CACHE_HOME=$dir/cache QVREADER_WINDIR=$dir
for n in 1 2 3 4; do export "QVREADER_COM$n=$dir/com$n"; done
for n in 0 1 2 3; do export "QVREADER_USB$n=$dir/usb$n"; done
export PCSCLITE_CSOCK_NAME=$dir/run/pcscd/pcscd.comm
# The pyscard scripts share a module beside them: nothing is compiled into the source tree.
export PYTHONDONTWRITEBYTECODE=1

# A driver built with the sanitizers needs their runtimes in pcscd from the start. pcscd's own
# leaks at its end are not the driver's to report.
preload=$(ldd "$driver" 2>/dev/null | awk '/lib(asan|ubsan)\.so/ { printf "%s ", $3 }')

# reader FRIENDLYNAME DEVICENAME: one reader block of the configuration.
reader() {
    printf 'FRIENDLYNAME "%s"\nDEVICENAME %s\nLIBPATH %s\n\n' "$1" "$2" "$driver"
}

# start_pcscd SLOTS [NAME]: pcscd on $dir/conf/qvreader; waits until it lists SLOTS readers
# whose names begin with NAME (default qvreader).
start_pcscd() {
    local slots=$1 name=${2:-qvreader} i listed
    env ${preload:+LD_PRELOAD="$preload"} ASAN_OPTIONS=detect_leaks=0 \
        pcscd --foreground --debug --apdu --auto-exit --config "$dir/conf" >"$dir/pcscd.log" 2>&1 &
    pcscd_pid=$!
    for ((i = 0; i < 100; i++)); do
        kill -0 "$pcscd_pid" 2>/dev/null || fail "pcscd ended at start"
        if [[ -S $PCSCLITE_CSOCK_NAME ]]; then
            listed=$(timeout 10 pcsc_scan -r 2>&1 | grep -c "^ *[0-9]*: $name")
            ((listed == slots)) && return 0
        fi
        sleep 0.1
    done
    fail "pcscd did not list $slots slots of the reader within 10 s"
}

# The daemon is still there, its log holds no sanitizer report, and it stops when told.
stop_pcscd() {
    kill -0 "$pcscd_pid" 2>/dev/null || fail "pcscd is gone"
    if grep -qE 'ERROR: AddressSanitizer|runtime error:' "$dir/pcscd.log"; then
        fail "the sanitizers reported in pcscd's log"
    fi
    kill -TERM "$pcscd_pid"
    wait "$pcscd_pid"
    pcscd_pid=
    ok "pcscd kept running and ended on SIGTERM"
}

# The ATRs of the emulator's default cards, as pcsc_scan and opensc-tool print them.
atr_t0="3B 95 11 40 0A 51 56 2D 54 30"
atr_t1="3B D5 11 FF 81 B1 FE 45 1F 03 51 56 2D 54 31 E3"
colons() { tr 'A-F ' 'a-f:' <<<"$1"; }

# The card state lines pcsc_scan printed for one reader, in order.
scan_states() {
    awk -v reader="$2" '
        /^ *Reader [0-9]+: / { current = ($0 ~ (": " reader "$")) }
        current && /Card state: / { sub(/^ *Card state: */, ""); print }' "$1"
}

# The slots opensc-tool shows holding a card.
cards_shown() {
    timeout 30 opensc-tool --list-readers 2>&1 | grep -c 'Yes .*qvreader 00 0[01]'
}

# wait_cards N WHAT: opensc-tool shows N cards within 20 s.
wait_cards() {
    local i
    for ((i = 0; i < 40; i++)); do
        (($(cards_shown) == $1)) && { ok "$2"; return 0; }
        sleep 0.5
    done
    fail "$2: opensc-tool shows $(cards_shown) slots with a card, not $1, after 20 s"
}

# logged_once TEXT WHAT: pcscd's log holds TEXT on exactly one line.
logged_once() {
    local n
    n=$(grep -cF -- "$1" "$dir/pcscd.log")
    ((n == 1)) || fail "$2: pcscd's log has $n lines with '$1', not one"
    ok "$2"
}

# An APDU through each slot gives 90 00.
apdu_each_slot() {
    local r out
    for r in 0 1; do
        out=$(timeout 60 opensc-tool -c default --reader $r --send-apdu 00EE000004 2>&1)
        expect "$out" "$1: an APDU through slot $((r + 1))" "Received (SW1=0x90, SW2=0x00)"
    done
}

one_reader() {
    start_sim --serial "$dir/com1" ${reading:+--status-slot "$reading"} "$@"
    sim_pid=$started_pid
    reader qvreader "$dir/com1" >"$dir/conf/qvreader"
    start_pcscd 2
}

case ${scenario%-"$reading"} in
scan)
    one_reader
    out=$(timeout 30 pcsc_scan -n -t 2 2>&1)
    expect "$out" "pcsc_scan lists both slots" "0: qvreader 00 00" "1: qvreader 00 01"
    expect "$out" "pcsc_scan shows each card's ATR" "ATR: $atr_t0" "ATR: $atr_t1"
    stop_pcscd
    ;;
opensc)
    one_reader
    out=$(timeout 30 opensc-tool --list-readers 2>&1)
    expect "$out" "opensc-tool lists both slots with a card" "qvreader 00 00" "qvreader 00 01"
    (($(grep -c 'Yes .*qvreader 00 0[01]' <<<"$out") == 2)) || fail "a slot without its card: $out"
    expect "$(timeout 30 opensc-tool --reader 0 --atr 2>&1)" "the T=0 card's ATR" "$(colons "$atr_t0")"
    expect "$(timeout 30 opensc-tool --reader 1 --atr 2>&1)" "the T=1 card's ATR" "$(colons "$atr_t1")"
    for r in 0 1; do
        out=$(timeout 60 opensc-tool --reader $r --send-apdu 00A4040C07F0515653494D01 \
            --send-apdu 00EE000010 2>&1)
        expect "$out" "opensc-tool --send-apdu on slot $((r + 1))" "Received (SW1=0x90, SW2=0x00)" \
            "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
        out=$(timeout 60 opensc-tool -c default --reader $r --send-apdu 00EE0000FF 2>&1)
        expect "$out" "a 255-byte answer on slot $((r + 1))" "Received (SW1=0x90, SW2=0x00)" \
            "F8 F9 FA FB FC FD FE"
    done
    out=$(timeout 60 opensc-tool -c default --reader 0 --send-apdu 00A4040C06F0515653494D 2>&1)
    expect "$out" "the card's own status word comes back" "SW1=0x6A, SW2=0x82"
    stop_pcscd
    ;;
scriptor)
    one_reader
    printf '%s\n' "# the application, its identity file, a challenge" \
        "00 A4 04 0C 07 F0 51 56 53 49 4D 01" "00 A4 02 0C 02 01 01" "00 B0 00 00 10" \
        "00 84 00 00 08" >"$dir/script"
    for r in "qvreader 00 00" "qvreader 00 01"; do
        out=$(timeout 60 scriptor -r "$r" "$dir/script" 2>&1)
        (($(grep -c ': Normal processing' <<<"$out") == 4)) ||
            { echo "$out"; fail "scriptor on $r: not four answers 90 00"; }
        ok "scriptor ran the script on $r"
    done
    stop_pcscd
    ;;
pyscard)
    one_reader
    out=$(timeout 120 "$python" "$here/pyscard_check.py" "qvreader 00" 2>&1)
    echo "$out"
    expect "$out" "pyscard on both slots" "PASS"
    grep -q '^FAIL' <<<"$out" && { echo "$out"; fail "pyscard"; }
    stop_pcscd
    ;;
removal)
    one_reader
    timeout 60 pcsc_scan -n -t 40 >"$dir/scan.log" 2>&1 &
    scan_pid=$!
    # wait_state SLOT STATE COUNT: pcsc_scan has shown the slot in STATE COUNT times.
    wait_state() {
        local i
        for ((i = 0; i < 200; i++)); do
            (($(scan_states "$dir/scan.log" "qvreader 00 0$(($1 - 1))" | grep -c "$2") >= $3)) &&
                return 0
            sleep 0.1
        done
        kill "$scan_pid" 2>/dev/null
        fail "pcsc_scan did not show '$2' for slot $1 (time $3) within 20 s"
    }
    # SIGUSR1 takes slot 1's card out or puts it back, SIGUSR2 slot 2's.
    for slot in 1 2; do
        wait_state $slot "Card inserted" 1
        kill -USR$slot "$sim_pid"
        wait_state $slot "Card removed" 1
        ok "pcsc_scan saw slot $slot's card taken out"
        kill -USR$slot "$sim_pid"
        wait_state $slot "Card inserted" 2
        ok "pcsc_scan saw slot $slot's card put back"
    done
    kill "$scan_pid" 2>/dev/null
    wait "$scan_pid" 2>/dev/null
    for r in 0 1; do
        out=$(timeout 60 opensc-tool -c default --reader $r --send-apdu 00EE000004 2>&1)
        expect "$out" "the next connect to slot $((r + 1)) works" "Received (SW1=0x90, SW2=0x00)"
    done
    stop_pcscd
    ;;
sessions)
    # Applications hold both slots, slot 2 powered up last; each slot's card in turn is taken
    # out and put back.
    one_reader
    for pulled in 1 2; do
        out=$(timeout 60 "$python" "$here/pyscard_removal.py" "qvreader 00" "$sim_pid" $pulled 2>&1)
        echo "$out"
        expect "$out" "slot $pulled's card taken out and put back under sessions" "PASS"
        grep -q '^FAIL' <<<"$out" && fail "slot $pulled's card taken out under sessions"
    done
    stop_pcscd
    ;;
emptyslot)
    # Slot 2 holds no card: it is never shown with one, nor while slot 1's card is in use.
    one_reader --card2 none
    # slot_cards: the card column of opensc-tool's list, slot 1's then slot 2's.
    slot_cards() {
        timeout 30 opensc-tool --list-readers 2>&1 |
            awk '/qvreader 00 0[01]$/ { printf "%s ", $2 }'
    }
    for round in 1 2 3; do
        out=$(slot_cards)
        [[ $out == "Yes No " ]] || fail "round $round: slot cards '$out', want 'Yes No '"
        out=$(timeout 60 opensc-tool -c default --reader 0 --send-apdu 00EE000004 2>&1)
        expect "$out" "round $round: slot 1's card answers" "Received (SW1=0x90, SW2=0x00)"
        out=$(timeout 30 opensc-tool -c default --reader 1 --atr 2>&1)
        grep -qiE 'card not present|no card' <<<"$out" ||
            { echo "$out"; fail "round $round: slot 2 not refused for want of a card"; }
        sleep 1
    done
    ok "slot 2 was shown empty throughout"
    stop_pcscd
    ;;
silent)
    one_reader
    out=$(timeout 170 "$python" "$here/pyscard_silent.py" "qvreader 00" "$sim_pid" 2>&1)
    echo "$out"
    expect "$out" "a silent reader" "PASS"
    grep -q '^FAIL' <<<"$out" && { echo "$out"; fail "silent reader"; }
    grep -qE 'qvreader reader 0 slot [12]: .* failed: result [0-9]+ \(' "$dir/pcscd.log" ||
        fail "no failure with its result code and meaning in pcscd's log"
    ok "pcscd's log names the failure with its result code and meaning"
    stop_pcscd
    ;;
devices)
    # Four readers of this kind at once: a tty by its path, the USB reader's packet socket by
    # its path, a port by the library's name (QVREADER_COM2 leads it to the emulator), and a
    # port by its InitCom number alone (CHANNELID 3: COM3).
    start_sim --serial "$dir/com1"
    start_sim --usb "$dir/usb0"
    start_sim --serial "$dir/com2" --card1 t1 --card2 t0
    start_sim --serial "$dir/com3"
    { reader "qvreader serial" "$dir/com1"
      reader "qvreader usb" "$dir/usb0"
      reader "qvreader com2" "qvreader:COM2"
      printf 'FRIENDLYNAME "qvreader channel"\nCHANNELID 3\nLIBPATH %s\n\n' "$driver"
    } >"$dir/conf/qvreader"
    start_pcscd 8
    out=$(timeout 30 pcsc_scan -n -t 2 2>&1)
    expect "$out" "pcsc_scan lists the eight slots" "qvreader serial 00 00" "qvreader serial 00 01" \
        "qvreader usb 01 00" "qvreader usb 01 01" "qvreader com2 02 00" "qvreader com2 02 01" \
        "qvreader channel 03 00" "qvreader channel 03 01"
    for r in 0 1 2 3 4 5 6 7; do
        out=$(timeout 60 opensc-tool -c default --reader $r --send-apdu 00EE000008 2>&1)
        expect "$out" "an APDU through slot $r of the four readers" \
            "Received (SW1=0x90, SW2=0x00)" "00 01 02 03 04 05 06 07"
    done
    stop_pcscd
    ;;
relay-t0 | relay-t1)
    source "$here/../vicc/relay_scenario.sh"
    fail "the relay scenario ended without its verdict"
    ;;
vicc-*)
    # That file gives the verdict and ends the run; coming back here is a fault of its own.
    source "$here/../vicc/vicc_scenarios.sh"
    fail "the vicc scenario ended without its verdict"
    ;;
qvcard-*)
    # The same: qvcard's PC/SC mode, on this reader's driver or on vpcd's.
    source "$here/../qvcard/pcsc_scenarios.sh"
    fail "the qvcard scenario ended without its verdict"
    ;;
late)
    # The adapter is plugged in after pcscd started: the reader is there all the same, with no
    # card, until its device appears.
    reader qvreader qvreader:COM1 >"$dir/conf/qvreader"
    start_pcscd 2
    wait_cards 0 "both slots listed, no card, while the device is missing"
    logged_once "no reader on qvreader:COM1 ($dir/com1): result 133 (the device cannot be opened): No such file or directory; trying again every 2 s" \
        "the log names the device the port resolved to and the reason, once"
    start_sim --serial "$dir/com1" ${reading:+--status-slot "$reading"}
    wait_cards 2 "both cards seen once the device is there"
    apdu_each_slot "the late reader"
    logged_once "the reader answers on qvreader:COM1 ($dir/com1)" "its coming is logged once"
    stop_pcscd
    ;;
comeback)
    # A reader named by its device goes away (unplugged) and comes back on the same path.
    one_reader
    apdu_each_slot "at the start"
    stop_sim "$sim_pid" "$dir/com1"
    wait_cards 0 "no card while the device is gone"
    sleep 2.5  # retries of the open that find nothing again are not logged again
    logged_once "no reader on $dir/com1: result 133 (the device cannot be opened): No such file or directory" \
        "its going is logged once, with the reason"
    start_sim --serial "$dir/com1" ${reading:+--status-slot "$reading"}
    wait_cards 2 "both cards seen again once the device is back"
    apdu_each_slot "the reader back"
    logged_once "the reader answers on $dir/com1" "its coming back is logged once"
    stop_pcscd
    ;;
after)
    # The next program after pcscd: the driver left the reader at 9600 and stored that, so a
    # program on the 47 exports (its own rate stored under COM1, not under the device) opens
    # it with its first link reset.
    [[ -x $client ]] || fail "no client program on the exports given"
    one_reader
    apdu_each_slot "through pcscd"
    stop_pcscd
    key="DEVICE:${dir^^}/COM1"
    rate=$(stored_rate "$dir/tarvo50.ini" "$key")
    [[ $rate == 9600 ]] || fail "the driver stored '$rate' for the reader, not 9600"
    ok "the driver stored 9600 for the reader's device at its close"
    unheard=$(unheard_count "$dir/sim-com1.log")
    out=$(QVREADER_COM1=$dir/com1 timeout 60 "$client" 1 2>&1)
    rc=$?
    echo "$out"
    grep -qE '^InitCom +-> 0 ' <<<"$out" || fail "a program on the exports did not open the reader after pcscd"
    ((rc == 0)) || fail "the program's session on the reader failed (exit $rc)"
    ok "a program on the exports opens the reader after pcscd"
    (($(unheard_count "$dir/sim-com1.log") == unheard)) ||
        fail "the program's open spoke to the reader at a rate it was not at"
    ok "the program's first link reset was heard"
    ;;
*)
    fail "unknown scenario"
    ;;
esac
echo "PASS"
