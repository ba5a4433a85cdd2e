# qvcard's PC/SC mode through the real pcscd: on this reader's driver (qvcard-ours) and on
# another PC/SC reader, vsmartcard's vpcd with a vicc card (qvcard-vpcd). Sourced by
# tests/pcsc/pcsc_test.sh for a scenario qvcard-*, in its namespace and scratch folder, with its
# pcscd, checks and clean-up; qvcard is its CLIENT argument.
qvcard=${client:?the qvcard scenarios need qvcard as the CLIENT argument}
qv_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# run NAME STATUS ARGS...: qvcard with ARGS (standard input empty) exits with STATUS; its
# output (both streams) is left in $out.
run() {
    local name=$1 want=$2 status
    shift 2
    out=$(timeout 60 "$qvcard" "$@" </dev/null 2>&1)
    status=$?
    [[ $status == "$want" ]] || { echo "$out"; fail "$name: qvcard $* exited $status, not $want"; }
}

# has TEXT...: each TEXT is a whole line of $out.
has() {
    local line
    for line in "$@"; do
        grep -qxF -- "$line" <<<"$out" || { echo "$out"; fail "no line '$line'"; }
    done
}

# watch_start ARGS...: qvcard watch --plain in the background, its output in $dir/watch.out.
watch_start() {
    : >"$dir/watch.out"
    "$qvcard" "$@" watch --plain >"$dir/watch.out" 2>&1 &
    watch_pid=$!
    sim_pids+=("$watch_pid")
}

# watch_wait LINE [COUNT]: the watch has shown LINE COUNT times (default once), within 20 s.
watch_wait() {
    local i count=${2:-1}
    for ((i = 0; i < 200; i++)); do
        (($(grep -cxF -- "$1" "$dir/watch.out") >= count)) && return 0
        sleep 0.1
    done
    cat "$dir/watch.out"
    fail "the watch did not show '$1' $count times within 20 s"
}

# watch_end: Ctrl-C ends the watch with exit status 0.
watch_end() {
    local status
    kill -INT "$watch_pid"
    wait "$watch_pid"
    status=$?
    ((status == 0)) || { cat "$dir/watch.out"; fail "the watch ended with $status on Ctrl-C, not 0"; }
}

case ${scenario#qvcard-} in
ours)
    one_reader
    r0="qvreader 00 00" r1="qvreader 00 01"
    run "list" 0 list
    grep -qE "^0 +$r0 +card present, ATR $atr_t0\$" <<<"$out" &&
        grep -qE "^1 +$r1 +card present, ATR $atr_t1\$" <<<"$out" ||
        { echo "$out"; fail "list shows no PC/SC reader with its card"; }
    # The port pcscd holds names it, and the way through it.
    grep -qE "^1 +COM1 +$dir/com1 +busy: pcscd \\(pid $pcscd_pid\\) has it open and locked; pcscd holds the reader for its PC/SC driver: use --pcsc" <<<"$out" ||
        { echo "$out"; fail "list does not name pcscd as the holder of COM1"; }
    ok "list shows both slots as PC/SC readers, and COM1 held by pcscd"
    run "the port without --pcsc" 1 atr
    grep -qF "busy: pcscd (pid $pcscd_pid) has it open and locked" <<<"$out" ||
        { echo "$out"; fail "a run without --pcsc does not name pcscd"; }
    ok "a run without --pcsc names pcscd as the holder"

    # The reader by index, by whole name, by a part of its name.
    run "atr by index" 0 --pcsc 0 atr
    has "ATR: $atr_t0" "  TC2 = 0A  WI 10"
    run "atr by name" 0 --pcsc "$r1" atr
    has "ATR: $atr_t1" "Protocol: T=1, as the reader's driver set it up"
    run "atr by a part of the name" 0 --pcsc=01 atr
    has "ATR: $atr_t1"
    run "no reader given: the first with a card" 0 --pcsc status
    has "$r0: card present"
    ok "the reader chosen by index, name or part of a name, as opensc-tool -r takes it"

    # APDUs, a script with reset, the shell from a pipe, on both slots.
    for r in 0 1; do
        run "apdu on $r" 0 --pcsc $r apdu 00A4040C07F0515653494D01 00EE000000
        has "< SW 90 00: success"
        grep -qE '^< 00 01 02 .* FC FD FE FF$' <<<"$out" || { echo "$out"; fail "no 256 bytes on $r"; }
    done
    ok "APDUs through both slots, a 256-byte answer among them"
    printf '00A4040C07F0515653494D01 -> 9000\nreset\n00A4040C06F0515653494D -> 6A82\n' >"$dir/script"
    run "script" 0 --pcsc 1 script "$dir/script"
    (($(grep -c '^ATR: ' <<<"$out") == 2)) || { echo "$out"; fail "the script's reset gave no second ATR"; }
    out=$(printf '00EE000004\nhelp\n00EE000008 -> 9000\n' | timeout 60 "$qvcard" --pcsc 0 shell 2>&1)
    has "< 00 01 02 03 04 05 06 07" "< SW 90 00: success"
    ok "a script with reset and the shell from a pipe"

    # What needs the wire says why it is not there; a reader that is not there, likewise.
    run "--trace" 2 --pcsc 0 --trace atr
    has "qvcard: --trace: tracing shows the frames on the reader's own wire; in PC/SC mode pcscd's driver alone speaks to the reader (leave out --pcsc to use a reader of ours directly, where pcscd does not hold it)"
    run "info" 2 --pcsc 0 info
    has "qvcard: info asks the reader for its information reply over its own wire; in PC/SC mode pcscd's driver alone speaks to the reader (leave out --pcsc to use a reader of ours directly, where pcscd does not hold it)"
    run "--slot" 2 --pcsc 0 --slot 2 atr
    has "qvcard: --slot: in PC/SC mode each slot of a reader is a reader of its own: choose it with --pcsc READER (qvcard list shows them)"
    run "no reader 7" 1 --pcsc 7 atr
    has "qvcard: --pcsc: no PC/SC reader 7: the readers are 0 '$r0', 1 '$r1'"
    run "a part of two names" 1 --pcsc qvreader atr
    has "qvcard: --pcsc: 'qvreader' is part of the names of 2 readers: give the whole name or the index; the readers are 0 '$r0', 1 '$r1'"
    out=$(printf 'trace on\nslot 2\ninfo\nstatus\natr\n' | timeout 60 "$qvcard" --pcsc 0 shell 2>&1)
    status=$?
    ((status == 1)) || { echo "$out"; fail "the shell's wire words in PC/SC mode exited $status, not 1"; }
    has "qvcard: <stdin>:1: tracing shows the frames on the reader's own wire; in PC/SC mode pcscd's driver alone speaks to the reader (leave out --pcsc to use a reader of ours directly, where pcscd does not hold it)" \
        "qvcard: <stdin>:2: in PC/SC mode each slot of a reader is a reader of its own: choose it with --pcsc READER (qvcard list shows them)" \
        "qvcard: <stdin>:3: info asks the reader for its information reply over its own wire; in PC/SC mode pcscd's driver alone speaks to the reader (leave out --pcsc to use a reader of ours directly, where pcscd does not hold it)" \
        "$r0: card present" "  TC2 = 0A  WI 10"
    ok "the wire's features and unknown readers refused with the reason, also in the shell"

    # Slot 2's card taken out and put back under a watch; status says 3 while it is out.
    watch_start --pcsc 1
    watch_wait "$r1: card present, ATR $atr_t1"
    kill -USR2 "$sim_pid"
    watch_wait "$r1: card removed"
    run "status of the empty slot" 3 --pcsc 1 status
    has "$r1: no card"
    kill -USR2 "$sim_pid"
    watch_wait "$r1: card inserted, ATR $atr_t1"
    watch_end
    run "status again" 0 --pcsc 1 status
    ok "watch saw slot 2's card taken out and put back; status exits 3 for the empty slot"

    # Every reader, until the first change.
    "$qvcard" --pcsc watch --once >"$dir/once.out" 2>&1 &
    once_pid=$!
    sim_pids+=("$once_pid")
    for ((i = 0; i < 100; i++)); do
        (($(grep -c ': card present' "$dir/once.out") == 2)) && break
        sleep 0.1
    done
    kill -USR1 "$sim_pid"
    wait "$once_pid"
    status=$?
    out=$(cat "$dir/once.out")
    ((status == 0)) && has "$r0: card present, ATR $atr_t0" "$r1: card present, ATR $atr_t1" \
        "$r0: card removed" || { echo "$out"; fail "watch --once on every reader (exit $status)"; }
    kill -USR1 "$sim_pid"
    ok "watch --once on every reader ends at the first change"
    stop_pcscd
    ;;
vpcd)
    [[ -x /usr/bin/vicc ]] || { echo "SKIP: vicc is missing (apt-get install vsmartcard-vpicc)"; exit 77; }
    # pcsc_test.sh kept a copy of vpcd's driver before it hid pcscd's drivers.
    vpcd_driver=$dir/libifdvpcd.so
    [[ -e $vpcd_driver ]] || { echo "SKIP: vpcd is missing (apt-get install vsmartcard-vpcd)"; exit 77; }
    command -v ip >/dev/null || fail "the vpcd scenario needs ip (iproute2) for its own loopback"
    ip link set lo up || fail "cannot bring up the scenario's own loopback"
    # vpcd listens on its usual port, in this scenario's network alone.
    port=35963
    printf 'FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:%s\nLIBPATH %s\nCHANNELID %s\n' \
        "$port" "$vpcd_driver" "$port" >"$dir/conf/vpcd"
    # vpcd gives two readers, a vicc card each, on that port and the next.
    start_pcscd 2 "Virtual PCD"
    v="$(timeout 10 pcsc_scan -r 2>&1 | sed -n 's/^ *0: \(Virtual PCD.*\)$/\1/p')"
    [[ -n $v ]] || fail "pcsc_scan names no Virtual PCD reader"

    # vicc's ISO 7816 card, and what pcsc-tools' list of ATRs knows it as.
    vicc_atr="3B 95 13 81 01 80 73 FF 01 00 0B"
    start_vicc() {
        "$python" "$qv_here/../vicc/run_vicc.py" -P "$port" >>"$dir/vicc.log" 2>&1 &
        vicc_pid=$!
        sim_pids+=("$vicc_pid")
    }
    watch_start --pcsc "$v"
    watch_wait "$v: no card"
    start_vicc
    watch_wait "$v: card inserted, ATR $vicc_atr"
    run "atr" 0 --pcsc "$v" atr
    has "ATR: $vicc_atr" "  TD1 = 81  T=1" "Known as (/usr/share/pcsc/smartcard_list.txt):" \
        "    vsmartcard - iso7816 (Other)"
    run "apdu" 0 --pcsc 0 apdu 00A4000C023F00 00B0000000
    has "> 00 A4 00 0C 02 3F 00" "< SW 90 00: success"
    printf '00A4000C023F00 -> 9000\nreset\n00A4000C020000 -> 6A82\n' >"$dir/script"
    run "script" 0 --pcsc 0 script "$dir/script"
    out=$(printf '00A4000C023F00\n' | timeout 60 "$qvcard" --pcsc "PCD 00 00" shell 2>&1)
    has "< SW 90 00: success"
    run "status" 0 --pcsc 0 status
    has "$v: card present"
    kill -TERM "$vicc_pid"
    wait "$vicc_pid" 2>/dev/null
    watch_wait "$v: card removed"
    run "status without the card" 3 --pcsc 0 status
    start_vicc
    watch_wait "$v: card inserted, ATR $vicc_atr" 2
    watch_end
    run "list" 0 list
    grep -qE "^0 +$v +card present, ATR $vicc_atr\$" <<<"$out" || { echo "$out"; fail "list"; }
    kill -TERM "$vicc_pid"
    ok "atr, apdu, script, shell, status, list and watch (removal and insertion) on vpcd's reader"
    stop_pcscd
    ;;
*)
    fail "unknown qvcard scenario"
    ;;
esac
echo "PASS"
exit 0
