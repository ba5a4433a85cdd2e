# The scenarios with a vicc card behind the emulated reader, through the real pcscd and the
# driver. Sourced by tests/pcsc/pcsc_test.sh for a scenario vicc-CLIENT-PROTOCOL (PROTOCOL t0
# or t1), in its namespace and scratch folder, with its pcscd, checks and clean-up.
#
# The slot-1 card is vicc's ISO 7816 card, or for the OpenPGP client our OpenPGP card
# application (openpgp_card.py), started through run_vicc.py: on T=1 with the card's own ATR,
# on T=0 with a T=0 ATR given over it (the same historical bytes). vicc connects to a port the
# emulator picked, so that runs side by side never meet.
vicc_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
vicc_protocol=${scenario##*-}
vicc_client=${scenario#vicc-}
vicc_client=${vicc_client%-*}
vicc_reader="qvreader 00 00"
vicc_atr_t0=3B15138073FF0100
vicc_card=()
if [[ $vicc_client == openpgp ]]; then
    # Our OpenPGP card application; on T=0 its historical bytes after TA1 11.
    vicc_card=(--openpgp)
    vicc_atr_t0=3B18110073800000059000
fi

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
    "$python" "$vicc_here/run_vicc.py" "${vicc_card[@]}" -P "$port" -vvv >"$dir/vicc.log" 2>&1 &
    sim_pids+=($!)
    # The OpenPGP card makes its key pairs first.
    for ((i = 0; i < 600; i++)); do
        grep -q 'slot 1: vicc connected' "$dir/sim-com1.log" && break
        sleep 0.05
    done
    ((i < 600)) || fail "vicc did not connect within 30 s"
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
}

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
openpgp)
    command -v gpg >/dev/null && [[ -x /usr/lib/gnupg/scdaemon ]] ||
        { echo "SKIP: gpg or scdaemon is missing (apt-get install gnupg scdaemon)"; exit 77; }
    # GnuPG's scdaemon on PC/SC alone (no CCID of its own), with a GNUPGHOME of the scratch
    # folder; the PINs come from pinentry.py. gpg-agent and scdaemon end by their sockets.
    export GNUPGHOME=$dir/gnupg
    mkdir -m 700 "$GNUPGHOME"
    printf 'disable-ccid\nlog-file %s\ndebug-level guru\n' "$dir/scdaemon.log" \
        >"$GNUPGHOME/scdaemon.conf"
    printf 'scdaemon-program /usr/lib/gnupg/scdaemon\npinentry-program %s\nlog-file %s\n' \
        "$vicc_here/pinentry.py" "$dir/gpg-agent.log" >"$GNUPGHOME/gpg-agent.conf"
    vicc_stop_gnupg() { gpgconf --kill all 2>/dev/null; stop_everything; }
    harness_extra_cleanup=vicc_stop_gnupg
    out=$(timeout 60 gpg --card-status 2>&1)
    echo "$out"
    expect "$out" "gpg --card-status reads the card through the reader" \
        "Reader ...........: qvreader 00 00" \
        "Application ID ...: D276000124010304FFFE000000010000" "Version ..........: 3.4" \
        "Key attributes ...: rsa2048 rsa2048 rsa2048" "Signature key ....: [none]"
    out=$(timeout 120 "$python" "$vicc_here/gpg_card_edit.py" admin generate 2>&1)
    echo "$out"
    grep -q '^FAIL' <<<"$out" && fail "gpg --card-edit generate"
    fpr=$(sed -n 's/^\[GNUPG:\] KEY_CREATED B \([0-9A-F]\{40\}\)$/\1/p' <<<"$out")
    [[ -n $fpr ]] || fail "gpg made no key on the card"
    ok "gpg generated a key on the card: $fpr"
    counter() { timeout 60 gpg --card-status 2>&1 | sed -n 's/^Signature counter : \([0-9]*\)$/\1/p'; }
    out=$(timeout 60 gpg --card-status 2>&1)
    expect "$out" "the card holds the new signature key" \
        "Signature key ....: $(sed 's/..../& /g; s/ $//; s/\(\([^ ]* \)\{4\}[^ ]*\) /\1  /' <<<"$fpr")"
    before=$(counter)
    echo "a message for the card to sign" >"$dir/message"
    timeout 60 gpg --batch --local-user "$fpr" --output "$dir/message.gpg" --sign "$dir/message" ||
        fail "gpg --sign with the card's key"
    out=$(timeout 60 gpg --batch --verify "$dir/message.gpg" 2>&1)
    echo "$out"
    expect "$out" "gpg verifies the card's signature" \
        'Good signature from "Card Holder <holder@example.org>"' "using RSA key $fpr"
    after=$(counter)
    [[ -n $before && $after == $((before + 1)) ]] ||
        fail "the card's signature counter went from '$before' to '$after', not up by one"
    ok "the card made the signature (its counter went from $before to $after)"
    gpgconf --kill all
    ;;
*)
    fail "unknown vicc scenario"
    ;;
esac
stop_pcscd
# The verdict is this file's: pcsc_test.sh fails a scenario whose file returns to it.
echo "PASS"
exit 0
