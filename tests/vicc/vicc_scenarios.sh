# The scenarios with a vicc card behind the emulated reader, through the real pcscd and the
# driver. Sourced by tests/pcsc/pcsc_test.sh for a scenario vicc-CLIENT-PROTOCOL (PROTOCOL t0
# or t1), in its namespace and scratch folder, with its pcscd, checks and clean-up.
#
# The slot-1 card is vicc's ISO 7816 card, started through run_vicc.py: on T=1 with vicc's
# own ATR, on T=0 with a T=0 ATR given over it (the same historical bytes). vicc connects to
# a port the emulator picked, so that runs side by side never meet.
vicc_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
vicc_protocol=${scenario##*-}
vicc_client=${scenario#vicc-}
vicc_client=${vicc_client%-*}
vicc_reader="qvreader 00 00"
vicc_atr_t0=3B15138073FF0100

[[ -x /usr/bin/vicc ]] || { echo "SKIP: vicc is missing (apt-get install vsmartcard-vpicc)"; exit 77; }
"$python" -c 'import Cryptodome' 2>/dev/null ||
    { echo "SKIP: pycryptodome is missing (apt-get install python3-pycryptodome)"; exit 77; }

# vicc_start: the emulator with the vicc card in slot 1 and none in slot 2, vicc connected to
# it, pcscd listing the reader. The card gets PIN 1234.
vicc_start() {
    local atr=() port="" i
    [[ $vicc_protocol == t0 ]] && atr=(--atr1 "$vicc_atr_t0")
    start_sim --serial "$dir/com1" --card1 vicc:0 --card2 none "${atr[@]}"
    sim_pid=$started_pid
    for ((i = 0; i < 100; i++)); do
        port=$(sed -n 's/.*slot 1 waits for vicc on 127.0.0.1 port \([0-9]*\)$/\1/p' "$dir/sim-com1.log")
        [[ -n $port ]] && break
        sleep 0.05
    done
    [[ -n $port ]] || fail "the emulator named no port for vicc within 5 s"
    "$python" "$vicc_here/run_vicc.py" -P "$port" -vvv >"$dir/vicc.log" 2>&1 &
    sim_pids+=($!)
    for ((i = 0; i < 100; i++)); do
        grep -q 'slot 1: vicc connected' "$dir/sim-com1.log" && break
        sleep 0.05
    done
    ((i < 100)) || fail "vicc did not connect within 5 s"
    # OpenSC has no driver of its own for this card: its default driver for unknown cards.
    printf 'app default {\n  enable_default_driver = true;\n}\n' >"$dir/opensc.conf"
    export OPENSC_CONF=$dir/opensc.conf
    reader qvreader "$dir/com1" >"$dir/conf/qvreader"
    start_pcscd 2
}

# card_files WHAT: the card's files written and read back through pyscard (card_files.py).
card_files() {
    local out
    out=$(timeout 120 "$python" "$vicc_here/card_files.py" "$vicc_reader" "$1" 2>&1)
    echo "$out"
    grep -q '^FAIL' <<<"$out" && fail "card_files.py $1"
    grep -q '^ok: EF' <<<"$out" || fail "card_files.py $1 checked nothing"
    vicc_known+=$(grep '^KNOWN' <<<"$out")
}
vicc_known=""

vicc_start
case $vicc_client in
opensc)
    card_files text
    out=$(timeout 30 opensc-tool --reader 0 --verbose --name 2>&1)
    expect "$out" "opensc-tool -n names the card" "Using card driver Default driver for unknown cards" \
        "Card name: Unsupported card"
    out=$(timeout 30 opensc-tool --reader 0 \
        --send-apdu 00A4000002010100 --send-apdu 00B0000018 \
        --send-apdu 002000810431323334 --send-apdu 002000810439393939 --send-apdu 00200081 \
        --send-apdu 002000810431323334 --send-apdu 00200081 2>&1)
    echo "$out"
    # Each answer in order: the file's control information, its text, and VERIFY right,
    # wrong (two tries left), asked for its state, right again, asked again.
    answers=$(grep -o 'SW1=0x.., SW2=0x..' <<<"$out" | tr '\n' ' ')
    want="SW1=0x90, SW2=0x00 SW1=0x90, SW2=0x00 SW1=0x90, SW2=0x00 SW1=0x63, SW2=0xC2 SW1=0x63, SW2=0xC2 SW1=0x90, SW2=0x00 SW1=0x90, SW2=0x00 "
    [[ $answers == "$want" ]] || fail "opensc-tool -s: answered $answers, not $want"
    expect "$out" "opensc-tool -s: SELECT, READ BINARY, VERIFY right and wrong" \
        "6F 15 83 02 01 01" "71 76 72 65 61 64 65 72 20 61 6E 64 20 61 20 76 qvreader and a v"
    printf 'cat 0101\nquit\n' >"$dir/explorer.script"
    out=$(timeout 30 opensc-explorer --reader 0 "$dir/explorer.script" 2>&1)
    echo "$out"
    expect "$out" "opensc-explorer reads the file" \
        "00000000: 71 76 72 65 61 64 65 72 20 61 6E 64 20 61 20 76 qvreader and a v" \
        "00000010: 69 63 63 20 63 61 72 64                         icc card"
    ;;
pyscard)
    card_files bytes
    ;;
pkcs15)
    card_files pkcs15
    out=$(timeout 60 pkcs15-tool --reader 0 --dump 2>&1)
    echo "$out"
    expect "$out" "pkcs15-tool -D lists the layout" "PKCS#15 Card [qvreader vicc token]" \
        "Serial number  : 0102030405060708" "Manufacturer ID: qvreader" "PIN [User PIN]" \
        "Reference      : 129 (0x81)" "Type           : ascii-numeric"
    ;;
*)
    fail "unknown vicc scenario"
    ;;
esac
stop_pcscd
if [[ -n $vicc_known ]]; then
    echo "XFAIL: all passed but for the trailing Le on T=1 case-3 commands (QV_VICC_TRAILING_LE)"
    exit 0
fi
