#!/usr/bin/env bash
# Runs qvcard against its built-in emulator and checks each command's output and exit status.
set -u
qvcard=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QVREADER_WINDIR=$work/windir
failures=0
passes=0

check() {  # name, expected exit status, pattern the output must hold, command...
    local name=$1 want=$2 pattern=$3
    shift 3
    local out status
    out=$("$@" 2>&1)
    status=$?
    if [ "$status" != "$want" ] || ! grep -qE -- "$pattern" <<<"$out"; then
        echo "FAIL $name: exit $status (wanted $want), output:"
        sed 's/^/    /' <<<"$out"
        failures=$((failures + 1))
    else
        echo "ok   $name"
        passes=$((passes + 1))
    fi
}

check "help" 0 "usage: qvcard" "$qvcard" --help
check "version" 0 "^qvcard [0-9]" "$qvcard" --version
check "unknown command" 2 "unknown command" "$qvcard" frobnicate
check "a bad APDU is refused before any reader is opened" 2 "not an APDU: 00A4" \
    env QVREADER_COM1="$work/none" "$qvcard" apdu 00A4
check "atr of the T=0 card" 0 "TC2 = 0A  WI 10" "$qvcard" --sim atr
check "atr of the T=1 card" 0 "IFSC 240" "$qvcard" --sim --slot 1 atr
check "memory card family" 0 "Memory card: code 96" "$qvcard" --sim=memory:A2131091 atr
check "apdu select" 0 "SW 90 00: success" "$qvcard" --sim apdu 00A4040007F0515653494D01 00A4020C020101
check "apdu with colons" 0 "6A 82: file or application not found" \
    "$qvcard" --sim apdu 00:A4:00:00:02:12:34
check "61xx followed with GET RESPONSE" 0 "> 00 C0 00 00 05" \
    "$qvcard" --sim --get-response apdu "00 EE 00 00 05 01 02 03 04 05 05"
check "6Cxx followed with the corrected Le" 0 "> 00 EE 01 07 07" \
    "$qvcard" --sim --get-response apdu 00EE010701
check "6Cxx after a command without Le adds one" 0 "> 00 EE 01 07 07" \
    "$qvcard" --sim --get-response apdu 00EE0107
check "status" 0 "card present" "$qvcard" --sim status
check "empty slot" 0 "no card" "$qvcard" --sim=none status
check "info" 0 "Reader information" "$qvcard" --sim info
check "off" 0 "card powered down" "$qvcard" --sim off

printf "# select the application\n00A4040007F0515653494D01 -> 9000\n00A4020C020101\n00B0000010 -> 9000\n" >"$work/good.txt"
check "script" 0 "SW 90 00" "$qvcard" --sim script "$work/good.txt"
printf '00A4000002DEAD -> 9000\n00B0000010 -> 9000\n' >"$work/bad.txt"
check "script stops at a mismatch" 1 "line 1: expected 9000, the card answered 6A82" \
    "$qvcard" --sim script "$work/bad.txt"
check "script from standard input" 0 "SW 90 00" \
    bash -c "echo '00A4040007F0515653494D01 -> 90xx' | '$qvcard' --sim script -"

check "trace of a chained T=1 exchange" 0 "I-block N\(S\)=1 M" \
    "$qvcard" --sim --slot 1 --trace apdu 00EE0000FF"$(printf 'AB%.0s' $(seq 255))"FF
check "missing reader" 1 "QVREADER_COM1" env QVREADER_COM1="$work/none" "$qvcard" atr
check "a port by its name" 1 "COM3 is the device $work/none3 \(set QVREADER_COM3" \
    env QVREADER_COM3="$work/none3" "$qvcard" --port com3 atr
check "no such port name" 2 "--port needs a number from 0 up, or COM1 to COM4" \
    "$qvcard" --port COM5 atr
check "demo" 0 "echo: 255 bytes sent, the same 255 bytes back" "$qvcard" demo
# The emulator is no reader of the machine's: its rates go to a folder of its own, whatever
# settings folder the caller names, and the folder is gone afterwards.
mkdir -p "$QVREADER_WINDIR"
check "--sim and demo store no rate in the caller's settings folder" 0 "^none$" \
    bash -c "'$qvcard' --sim atr >/dev/null && '$qvcard' demo >/dev/null &&
             ls -A '$QVREADER_WINDIR' | grep -q . && echo some || echo none"

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
