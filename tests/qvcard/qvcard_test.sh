#!/usr/bin/env bash
# Runs qvcard against its built-in emulator and against qvreader-sim, and checks each command's
# output and exit status; bad inputs are a table of the message and the exit status each gets.
set -u
qvcard=$1
sim=$2
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export QVREADER_WINDIR=$work/windir
# No test may reach a real serial port: every device the library knows points into $work.
for n in 1 2 3 4; do export QVREADER_COM$n=$work/no-com$n; done
for n in 0 1 2 3; do export QVREADER_USB$n=$work/no-usb$n; done
# Nor the machine's pcscd: the PC/SC client library looks for it here (tests/pcsc run one).
export PCSCLITE_CSOCK_NAME=$work/no-pcscd/pcscd.comm
failures=0
passes=0

report() {  # name, ok (0/1), output
    if [ "$2" = 0 ]; then
        echo "ok   $1"
        passes=$((passes + 1))
    else
        echo "FAIL $1:"
        sed 's/^/    /' <<<"$3"
        failures=$((failures + 1))
    fi
}

check() {  # name, expected exit status, pattern the output must hold, command...
    local name=$1 want=$2 pattern=$3
    shift 3
    local out status
    out=$(timeout 60 "$@" 2>&1)
    status=$?
    if [ "$status" = "$want" ] && grep -qE -- "$pattern" <<<"$out"; then
        report "$name" 0 ""
    else
        report "$name" 1 "exit $status (wanted $want), output:
$out"
    fi
}

# Rows "STATUS | MESSAGE | ARGS" on standard input: qvcard with ARGS (shell words, read with
# eval; standard input empty) must exit with STATUS and print "qvcard: MESSAGE" as a whole line; with a second
# argument, the output must not hold that text.
table() {
    local label=$1 forbidden=$2 want message args out status
    while IFS='|' read -r want message args; do
        [ -z "$want" ] && continue
        want=${want// /}
        message=${message# }
        message=${message% }
        eval "set -- $args"
        out=$(timeout 30 "$qvcard" "$@" 2>&1 </dev/null)
        status=$?
        if [ "$status" = "$want" ] && grep -qxF -- "qvcard: $message" <<<"$out" &&
            { [ -z "$forbidden" ] || ! grep -qF -- "$forbidden" <<<"$out"; }; then
            report "$label: $args" 0 ""
        else
            report "$label: $args" 1 "exit $status (wanted $want, message: qvcard: $message), output:
$out"
        fi
    done
}

# Bad inputs, each with its exact message (a whole line of standard error) and exit status.
# Exit 2 is bad usage or bad input: nothing is opened or sent, which the missing COM1 shows
# (no "cannot open" line may appear). Arguments are shell words, read with eval.
long=00A40000$(printf 'AB%.0s' $(seq 258))
mkdir -p "$work/scripts"
printf '00A4040007F0515653494D01\n00A40\n' >"$work/scripts/odd.txt"
printf '\n# only a comment\n   \n' >"$work/scripts/comments.txt"
: >"$work/scripts/empty.txt"
printf 'select 3F00\n' >"$work/scripts/word.txt"
printf '00A4000002DEAD -> 9G00\n' >"$work/scripts/arrow.txt"
printf '00A4000002DEAD -> 9000 # a comment\n-> 9000\n' >"$work/scripts/noapdu.txt"
printf 'reset\n' >"$work/scripts/resetonly.txt"
printf 'slot 3\natr now\nreset -> 9000\ntrace maybe\nget-response\n' >"$work/scripts/words.txt"
# Bounded before anything is read whole: a line past 4096 characters, a script past 4 MiB
# (a sparse file: its size alone refuses it).
{ echo 00A4040000; printf 'A%.0s' $(seq 4097); echo; } >"$work/scripts/longline.txt"
truncate -s 1G "$work/scripts/huge.txt"
table "bad input" "cannot open" <<EOF
2 | no command given |
2 | unknown command frobnicate | frobnicate
2 | unknown option --bogus | --bogus atr
2 | unknown option -x | -x atr
2 | --trace takes no value | --trace=yes atr
2 | --port needs a value | atr --port
2 | --port 100: no such port; the ports are 1-4 (COM1-COM4) and 5 (the USB reader) | --port 100 atr
2 | --port 0: no such port; the ports are 1-4 (COM1-COM4) and 5 (the USB reader) | --port=0 atr
2 | --port two: no such port; the ports are 1-4 (COM1-COM4) and 5 (the USB reader) | --port two atr
2 | --port COM5: no such port; the ports are 1-4 (COM1-COM4) and 5 (the USB reader) | --port COM5 atr
2 | --slot 7: no such slot; the reader has slots 1 and 2 | --slot 7 atr
2 | --slot 0: no such slot; the reader has slots 1 and 2 | --slot=0 status
2 | --device needs a path; it was given an empty one | --device= atr
2 | --sim= needs a card: t0, t1, memory:ID or none | --sim= atr
2 | --receive takes frame or interval, not fast | --receive=fast atr
2 | --sim is the reader on COM1; it cannot go with --port or --device | --sim --port 2 atr
2 | demo runs on the built-in emulator; it takes no --port or --device | demo --device /dev/null
2 | list looks at every port and PC/SC reader; it takes no --port, --device, --sim or --pcsc | list --sim
2 | atr takes no arguments; extra: now | atr now
2 | status takes no arguments; extra: 2 | status 2
2 | script needs one FILE, or - for standard input | script
2 | script takes one FILE, or - for standard input; extra: b.txt | script a.txt b.txt
2 | apdu needs at least one APDU in hex | apdu
2 | APDU 1 (00A40): an odd number of hex digits (5): every byte is two digits | apdu 00A40
2 | APDU 1 (00A4Z000): 'Z' at position 5 is not a hex digit | apdu 00A4Z000
2 | APDU 1 (0 0A40000): the digit at position 1 stands alone: every byte is two hex digits | apdu '0 0A40000'
2 | APDU 1 (00A4): 2 bytes: an APDU has at least 4 (CLA INS P1 P2) | apdu 00A4
2 | APDU 2 (00A40000ABABABABABABABABABABABABABABA...): 262 bytes: a short APDU has at most 261 (header, Lc, 255 data bytes, Le) | apdu 00A40000 $long
2 | APDU 1 (00A4040005A0): the length byte P3 = 05 announces 5 data bytes, so the APDU is 10 bytes long (11 with Le), not 6 | apdu 00A4040005A0
2 | APDU 1 (00A4040000AABB): the length byte P3 = 00 announces 0 data bytes, so the APDU is 5 bytes long (6 with Le), not 7 | apdu 00A4040000AABB
2 | --sim=bogus: not a card; the cards are t0, t1, memory:ID and none | --sim=bogus atr
2 | $work/scripts: is a directory, not a script | script $work/scripts
2 | $work/scripts/missing.txt: cannot read it: No such file or directory | script $work/scripts/missing.txt
2 | $work/scripts/odd.txt:2: not an APDU: an odd number of hex digits (5): every byte is two digits | script $work/scripts/odd.txt
2 | $work/scripts/word.txt:1: unknown command 'select': a line is an APDU in hex (with '-> SW' to check its status word), reset, atr, status, off, slot 1 or 2, info, trace on or off, get-response on or off, exit, or a # comment | script $work/scripts/word.txt
2 | $work/scripts/arrow.txt:1: '-> 9G00': the status word expected is four hex digits, x for any (9000, 61xx) | script $work/scripts/arrow.txt
2 | $work/scripts/noapdu.txt:2: '->' with no APDU before it | script $work/scripts/noapdu.txt
2 | $work/scripts/words.txt:1: 'slot' takes 1 or 2, not 3 | script $work/scripts/words.txt
2 | $work/scripts/words.txt:2: 'atr' takes nothing after it; extra: now | script $work/scripts/words.txt
2 | $work/scripts/words.txt:3: '->' checks an APDU's status word; 'reset' is no APDU | script $work/scripts/words.txt
2 | $work/scripts/words.txt:4: 'trace' takes on or off, not maybe | script $work/scripts/words.txt
2 | $work/scripts/words.txt:5: 'get-response' takes on or off | script $work/scripts/words.txt
2 | $work/scripts/words.txt: 5 bad lines; nothing was sent | script $work/scripts/words.txt
2 | $work/scripts/longline.txt:2: the line is longer than 4096 characters, the most a line may hold | script $work/scripts/longline.txt
2 | $work/scripts/huge.txt: the script is larger than 4194304 bytes (4 MiB), the most qvcard reads (it has 1073741824): nothing was sent; split it into smaller scripts | script $work/scripts/huge.txt
0 | $work/scripts/empty.txt: warning: the script is empty (no APDUs, nothing was sent) | script $work/scripts/empty.txt
0 | $work/scripts/comments.txt: warning: the script is empty (no APDUs, nothing was sent) | script $work/scripts/comments.txt
0 | <stdin>: warning: the script is empty (no APDUs, nothing was sent) | script -
EOF

# Failures at run time: exit 1, the message names the device and the reason, or the reader's
# report, always with the result code and its meaning.
printf 'plain' >"$work/plain"
table failure "" <<EOF
1 | cannot open the reader on COM1 (port 1): result 133: the device cannot be opened | atr
1 | COM1 is $work/no-com1 (from QVREADER_COM1): does not exist | atr
1 | COM2 is $work/nothing (from --device): does not exist | --port 2 --device $work/nothing atr
1 | COM3 is $work/no-com3 (from QVREADER_COM3): does not exist | --port com3 atr
1 | COM3 is $work (from --device): is a directory | --port=3 --device=$work status
1 | COM4 is $work/plain (from --device): is not a character device (a serial port is a tty such as /dev/ttyS0, /dev/ttyUSB0 or a pseudo-terminal) | --port 4 --device $work/plain info
1 | COM1 is /dev/null (from --device): is a character device but no terminal (serial port) | --device /dev/null atr
1 | the USB reader is $work/plain (from --device): is not a socket (the USB reader is the socket that its driver or qvreader-sim makes) | --port 5 --device $work/plain atr
1 | cannot open the USB reader (port 5): result 133: the device cannot be opened | --port 5 atr
1 | slot 1: power-up failed: the reader reports 70 02: no card in the slot (result 255: a status word other than 90xx, or the reader's own report) | --sim=none atr
1 | slot 2: power-up failed: the reader reports 70 02: no card in the slot (result 255: a status word other than 90xx, or the reader's own report) | --sim=none --slot 2 apdu 00A4040000
EOF
check "an empty device setting is refused, never the default tty" 1 \
    "^qvcard: QVREADER_COM1 is set but empty, so COM1 has no device: give one with --device PATH, or unset QVREADER_COM1 for the default$" \
    env QVREADER_COM1= "$qvcard" atr

check "help" 0 "usage: qvcard" "$qvcard" --help
check "version" 0 "^qvcard [0-9]" "$qvcard" --version
check "-V" 0 "^qvcard [0-9]" "$qvcard" -V
check "qvreader-sim -V" 0 "^qvreader-sim [0-9]" "$sim" -V
check "atr of the T=0 card in slot 1" 0 "TC2 = 0A  WI 10" "$qvcard" --sim atr
check "atr of the T=1 card in slot 2" 0 "IFSC 240" "$qvcard" --sim --slot 2 atr
out=$("$qvcard" --sim --slot 2 atr 2>&1)
grep -qxF "  TD3 = 1F  T=15 (global bytes follow)" <<<"$out" &&
    grep -qxF "  TA4 = 03  clock stop not supported; class A (5 V), B (3 V)" <<<"$out" &&
    grep -qxF "BWI 4, IFSC 240 (the card offers 254 in TA3; the reader takes blocks of at most 240)" <<<"$out"
report "the ATR view: the global bytes after T=15, and why IFSC 254 becomes 240" $? "$out"
# The list of known ATRs, the user's own before the machine's (pcsc-tools').
mkdir -p "$work/cache"
printf '3B 95 11 40 0A 51 56 2D 54 3.\n\tThe emulator'"'"'s T=0 card\n\n' >"$work/cache/smartcard_list.txt"
out=$(XDG_CACHE_HOME=$work/cache "$qvcard" --sim atr 2>&1)
grep -qxF "Known as ($work/cache/smartcard_list.txt):" <<<"$out" &&
    grep -qxF "  3B 95 11 40 0A 51 56 2D 54 3." <<<"$out" &&
    grep -qxF "    The emulator's T=0 card" <<<"$out"
report "atr names the cards its ATR is known as" $? "$out"
check "atr says that the list does not know the ATR" 0 \
    "^Known cards: none in $work/cache/smartcard_list.txt with this ATR$" \
    env XDG_CACHE_HOME="$work/cache" "$qvcard" --sim --slot 2 atr
out=$(XDG_CACHE_HOME=$work/no-cache HOME=$work/no-home "$qvcard" --sim atr 2>&1)
[ -e /usr/share/pcsc/smartcard_list.txt ] || ! grep -q "Known" <<<"$out"
report "without a list atr says nothing of known cards" $? "$out"
check "--slot=2 is --slot 2" 0 "IFSC 240" "$qvcard" --sim --slot=2 atr
check "memory card family" 0 "Memory card: code 96" "$qvcard" --sim=memory:A2131091 atr
check "apdu select" 0 "SW 90 00: success" "$qvcard" --sim apdu 00A4040007F0515653494D01 00A4020C020101
check "apdu with colons" 0 "6A 82: file or application not found" \
    "$qvcard" --sim apdu 00:A4:00:00:02:12:34
check "Le 00 reads 256 bytes: the 258-byte response on T=0" 0 "FC FD FE FF$" \
    "$qvcard" --sim apdu 00EE000000
check "Le 00 reads 256 bytes: the 258-byte response on T=1" 0 "FC FD FE FF$" \
    "$qvcard" --sim --slot 2 apdu 00EE000000
# On a terminal (script(1) gives the run one) a long response is 16 bytes a line with offsets
# and its characters; --plain keeps the one line of hex that a pipe gets.
at_terminal() { script -qec "$*" /dev/null | tr -d '\r'; }
out=$(at_terminal "'$qvcard' --sim apdu 00EE000000")
[ "$(grep -cE '^< [0-9A-F]{4}  ' <<<"$out")" = 16 ] &&
    grep -qxF "< 0000  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  ................" <<<"$out" &&
    grep -qxF "< 0040  40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F  @ABCDEFGHIJKLMNO" <<<"$out" &&
    grep -qxF "< 00F0  F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF  ................" <<<"$out" &&
    grep -qxF "< SW 90 00: success" <<<"$out"
report "a 256-byte response at a terminal: 16 bytes a line, offsets, characters" $? "$out"
out=$(at_terminal "'$qvcard' --sim --plain apdu 00EE000000")
[ "$(grep -c '^< ' <<<"$out")" = 2 ] && grep -qE "^< 00 01 02 .* FC FD FE FF$" <<<"$out"
report "--plain at a terminal: the response on one line of hex" $? "$out"
check "61xx followed with GET RESPONSE" 0 "> 00 C0 00 00 05" \
    "$qvcard" --sim --get-response apdu "00 EE 00 00 05 01 02 03 04 05 05"
check "6Cxx followed with the corrected Le" 0 "> 00 EE 01 07 07" \
    "$qvcard" --sim --get-response apdu 00EE010701
check "6Cxx after a command without Le adds one" 0 "> 00 EE 01 07 07" \
    "$qvcard" --sim --get-response apdu 00EE0107
check "status names its slot" 0 "^slot 1: card present$" "$qvcard" --sim status
check "status of an empty slot 2 is about slot 2, and exits 3" 3 "^slot 2: no card$" "$qvcard" --sim=none --slot 2 status
check "info" 0 "Reader information" "$qvcard" --sim info
check "off" 0 "^slot 1: card powered down$" "$qvcard" --sim off
check "options after the command" 0 "IFSC 240" "$qvcard" atr --sim --slot 2

printf "# select the application\n00A4040007F0515653494D01 -> 9000\n00A4020C020101\n00B0000010 -> 9000\n" >"$work/good.txt"
check "script" 0 "SW 90 00" "$qvcard" --sim script "$work/good.txt"
printf '00A4040007F0515653494D01 -> 9000\n00A4000002DEAD -> 9000\n00B0000010 -> 9000\n' >"$work/bad.txt"
check "script stops at a mismatch, named by FILE:LINE" 1 \
    "^qvcard: $work/bad.txt:2: expected 9000, the card answered 6A82$" \
    "$qvcard" --sim script "$work/bad.txt"
out=$("$qvcard" --sim script "$work/bad.txt" 2>&1 | tail -3)
[ "$(sed -n 1p <<<"$out")" = "> 00 A4 00 00 02 DE AD" ] &&
    [ "$(sed -n 3p <<<"$out")" = "qvcard: $work/bad.txt:2: expected 9000, the card answered 6A82" ]
report "on one pipe the error follows the result it is about" $? "$out"
printf '00A4040007F0515653494D01\nreset\n00A4040007F0515653494D01 -> 90xx\nexit\n00A4040005 -> 9000\n' >"$work/reset.txt"
out=$("$qvcard" --sim script "$work/reset.txt" 2>&1)
[ "$?" = 0 ] && [ "$(grep -c '^ATR: ' <<<"$out")" = 2 ] && ! grep -q "00 A4 04 00 05" <<<"$out"
report "script: reset powers up again, exit ends the script" $? "$out"
check "script: only reset warns and runs" 0 "resetonly.txt: warning: the script holds no APDUs" \
    "$qvcard" --sim script "$work/scripts/resetonly.txt"
# Every bad line is told before anything is sent; a flood of them is counted past the 50th.
printf '00A4040007F0515653494D01\n00A\n00B0000010\nselect 3F00\n00A4000002DEAD -> 9G00\n' >"$work/bad3.txt"
out=$(timeout 30 "$qvcard" --sim script "$work/bad3.txt" 2>&1)
status=$?
[ "$status" = 2 ] && [ "$(wc -l <<<"$out")" = 4 ] &&
    grep -qxF "qvcard: $work/bad3.txt:2: not an APDU: an odd number of hex digits (3): every byte is two digits" <<<"$out" &&
    grep -q "^qvcard: $work/bad3.txt:4: unknown command 'select'" <<<"$out" &&
    grep -q "^qvcard: $work/bad3.txt:5: '-> 9G00'" <<<"$out" &&
    grep -qxF "qvcard: $work/bad3.txt: 3 bad lines; nothing was sent" <<<"$out" && ! grep -q '^[>A]' <<<"$out"
report "a bad script reports every bad line, then stops before sending" $? "exit $status
$out"
for _ in $(seq 60); do echo "00A"; done >"$work/bad60.txt"
out=$(timeout 30 "$qvcard" --sim script "$work/bad60.txt" 2>&1)
status=$?
[ "$status" = 2 ] && [ "$(grep -c 'not an APDU' <<<"$out")" = 50 ] &&
    grep -qxF "qvcard: $work/bad60.txt: 60 bad lines (the first 50 shown); nothing was sent" <<<"$out"
report "sixty bad lines: fifty told, all counted" $? "exit $status
$(tail -3 <<<"$out")"
# The language's words beside the APDUs: the ATR decoded, presence, the other slot, GET
# RESPONSE followed, power-down, the trace, the reader's information.
printf 'atr\nstatus\nslot 2\nget-response on\n00EE000004\noff\nslot 1\ntrace on\n00EE000002\ntrace off\ninfo\n' >"$work/words-good.txt"
out=$(timeout 30 "$qvcard" --sim script "$work/words-good.txt" 2>&1)
status=$?
[ "$status" = 0 ] && grep -qxF "  TC2 = 0A  WI 10" <<<"$out" &&
    grep -qxF "slot 1: card present" <<<"$out" &&
    grep -q "^ATR: 3B D5 11 FF" <<<"$out" && grep -qxF "slot 2: card powered down" <<<"$out" &&
    [ "$(grep -c 'addr 10 ctrl 00' <<<"$out")" = 1 ] && grep -q "^Reader information: " <<<"$out"
report "script: atr, status, slot, get-response, off, trace and info" $? "exit $status
$out"
check "script from standard input" 0 "SW 90 00" \
    bash -c "echo '00A4040007F0515653494D01 -> 90xx' | '$qvcard' --sim script -"
# Standard input has no size to look at: it is counted as it is read, and an endless line or
# an endless script ends the reading at the bound, at once.
check "script: an endless line from standard input is refused at its bound" 2 \
    "^qvcard: <stdin>:1: the line is longer than 4096 characters, the most a line may hold$" \
    bash -c "'$qvcard' --sim script - </dev/zero"
check "script: an endless script of good lines is refused at 4 MiB" 2 \
    "^qvcard: <stdin>: the script is larger than 4194304 bytes \(4 MiB\), the most qvcard reads: nothing was sent; split it into smaller scripts$" \
    bash -c "yes 00A4040007F0515653494D01 | '$qvcard' --sim script -"
pad=$(printf 'x%.0s' $(seq $((4096 - 27))))
check "script: a line of exactly 4096 characters is read" 0 "SW 90 00" \
    bash -c "echo '00A4040007F0515653494D01 # $pad' | '$qvcard' --sim script -"
out=$({ echo "00A4040007F0515653494D01 # ${pad}y"; echo 00A4040007F0515653494D01; } |
      timeout 60 "$qvcard" --sim shell 2>&1)
status=$?
[ "$status" = 2 ] && [ "$(grep -c '^> 00 A4 04 00 07' <<<"$out")" = 1 ] &&
    grep -qxF "qvcard: <stdin>:1: the line is longer than 4096 characters, the most a line may hold" <<<"$out"
report "shell from a pipe: a line too long is refused whole and the next one runs" $? "exit $status
$out"
check "shell from a pipe: lines numbered, errors do not end it" 2 \
    "^qvcard: <stdin>:2: not an APDU: an odd number of hex digits \(3\): every byte is two digits$" \
    bash -c "printf '00A4040007F0515653494D01\n00A\n00B0000000\nhelp\n' | '$qvcard' --sim shell"
check "shell from a pipe runs every good line" 0 "> 00 B0 00 00 00" \
    bash -c "printf '00A4040007F0515653494D01\n00A4020C020102\n00B0000000\n' | '$qvcard' --sim shell"

# qvcard offers the card an IFSD of 254: the 257-byte answer comes as 254 bytes and 3.
check "trace of a chained T=1 exchange" 0 "len 254  I-block N\(S\)=0 M" \
    "$qvcard" --sim --slot 2 --trace apdu 00EE0000FF"$(printf 'AB%.0s' $(seq 255))"FF
check "demo" 0 "echo: 255 bytes sent, the same 255 bytes back" "$qvcard" demo
# The emulator is no reader of the machine's: its rates go to a folder of its own, whatever
# settings folder the caller names, and the folder is gone afterwards.
mkdir -p "$QVREADER_WINDIR"
check "--sim and demo store no rate in the caller's settings folder" 0 "^none$" \
    bash -c "'$qvcard' --sim atr >/dev/null && '$qvcard' demo >/dev/null &&
             ls -A '$QVREADER_WINDIR' | grep -q . && echo some || echo none"

# qvreader-sim as the reader: --device, the reader's report of a card pulled mid-session,
# a busy port, and list.
start_sim() {  # mode, path, more options...: starts qvreader-sim and waits for its path
    local mode=$1 path=$2
    shift 2
    "$sim" "$mode" "$path" "$@" 2>>"$work/sim.log" &
    pids+=($!)
    for _ in $(seq 200); do [ -e "$path" ] && return 0; sleep 0.02; done
    return 1
}
start_sim --serial "$work/com1"
start_sim --usb "$work/usb0"
simPid=${pids[0]}
check "--device reaches qvreader-sim" 0 "TC2 = 0A" "$qvcard" --device "$work/com1" atr
# The ATR is shown as the library's parser takes it apart: a cut ATR and a wrong check byte are
# named, and what the library derived from the ATR follows all the same.
start_sim --serial "$work/com-cut" --atr1 3BF011
check "a cut ATR is named" 0 "^  \(ATR ends before its interface bytes\)$" \
    "$qvcard" --device "$work/com-cut" atr
check "a cut ATR still shows what the library derived" 0 "^Protocol: T=0$" \
    "$qvcard" --device "$work/com-cut" atr
start_sim --serial "$work/com-tck" --atr1 3B81014140
check "a wrong TCK is named" 0 "^  TCK = 40  check byte WRONG$" \
    "$qvcard" --device "$work/com-tck" atr
# The next run finds the reader where a fresh one starts: at 9600, and the settings say so.
check "the reader is left at 9600" 0 "^COM1=9600" cat "$QVREADER_WINDIR/tarvo50.ini"
check "the interval receive on request" 0 "SW 90 00: success" \
    "$qvcard" --device "$work/com1" --receive interval apdu 00A4040007F0515653494D01
check "the interval receive from the environment" 0 "SW 90 00: success" \
    env QVREADER_RECEIVE=interval "$qvcard" --device "$work/com1" apdu 00A4040007F0515653494D01
check "--port 5 --device reaches the USB side" 0 "^slot 1: card present$" \
    "$qvcard" --port 5 --device "$work/usb0" status

# The reader answers card status for the slot it powered up last: status asks about its own.
start_sim --serial "$work/com-empty1" --card1 none
check "slot 2 powered up" 0 "IFSC 240" "$qvcard" --device "$work/com-empty1" --slot 2 atr
check "then status of the empty slot 1 is about slot 1" 3 "^slot 1: no card$" \
    "$qvcard" --device "$work/com-empty1" --slot 1 status
check "and status of slot 2 about slot 2" 0 "^slot 2: card present$" \
    "$qvcard" --device "$work/com-empty1" --slot 2 status

mkfifo "$work/shell.in"
"$qvcard" --device "$work/com1" shell <"$work/shell.in" >"$work/shell.out" 2>&1 &
shellPid=$!
exec 7>"$work/shell.in"
echo "00A4040007F0515653494D01" >&7
for _ in $(seq 200); do grep -q "SW 90 00" "$work/shell.out" && break; sleep 0.02; done
check "a port held by another program is busy, and names that program" 1 \
    "^qvcard: COM1 is $work/com1 \(from --device\): busy: qvcard \(pid $shellPid\) has it open and locked$" \
    "$qvcard" --device "$work/com1" atr
kill -USR1 "$simPid"
sleep 0.2
echo "00A4040007F0515653494D01" >&7
exec 7>&-
wait "$shellPid"
status=$?
kill -USR1 "$simPid"
out=$(cat "$work/shell.out")
[ "$status" = 1 ] && grep -qxF "qvcard: <stdin>:2: exchange failed: the reader reports 70 02: no card in the slot (result 255: a status word other than 90xx, or the reader's own report)" <<<"$out"
report "an APDU answered by the reader's report is a failure, shown as the reader's" $? "exit $status
$out"

# The same on a T=1 card: the reader's report stands where the card's block was due (in the
# resynchronisation that opens the exchange), and both the message and the trace say so.
start_sim --serial "$work/com-t1"
t1Pid=${pids[-1]}
mkfifo "$work/shell-t1.in"
"$qvcard" --device "$work/com-t1" --slot 2 --trace shell <"$work/shell-t1.in" >"$work/shell-t1.out" 2>&1 &
shellPid=$!
exec 7>"$work/shell-t1.in"
echo "00A4040007F0515653494D01" >&7
for _ in $(seq 200); do grep -q "SW 90 00" "$work/shell-t1.out" && break; sleep 0.02; done
kill -USR2 "$t1Pid"
sleep 0.2
echo "00A4040007F0515653494D01" >&7
exec 7>&-
wait "$shellPid"
status=$?
out=$(cat "$work/shell-t1.out")
[ "$status" = 1 ] &&
    grep -qxF "qvcard: <stdin>:2: exchange failed: the reader reports 70 02: no card in the slot, in place of a T=1 block (result 255: a status word other than 90xx, or the reader's own report)" <<<"$out" &&
    grep -qE "^ +addr 0E ctrl 00 len 2  the reader reports 70 02: no card in the slot, in place of a T=1 block$" <<<"$out" &&
    ! awk '/0E 00 02 70 02/ { report = 1; next } report && /I-block/ { found = 1 } { report = 0 }
           END { exit !found }' <<<"$out"
report "a T=1 card pulled: the reader's report named as such in the message and the trace" $? "exit $status
$out"

# watch on the reader's wire: each slot's card taken out and put back (SIGUSR1, SIGUSR2 of the
# emulator), each change once, with the ATR; Ctrl-C ends the watch with 0 and the reader is
# left at 9600. Slot 2 is also seen where the card status speaks for slot 1 alone.
lines_of() { grep -cxF -- "$2" "$1"; }
wait_line() {  # file, line, count: within 20 s
    for _ in $(seq 200); do [ "$(lines_of "$1" "$2")" -ge "$3" ] && return 0; sleep 0.1; done
    return 1
}
atrs=("" "3B 95 11 40 0A 51 56 2D 54 30" "3B D5 11 FF 81 B1 FE 45 1F 03 51 56 2D 54 31 E3")
for reading in last main; do
    start_sim --serial "$work/com-watch-$reading" --status-slot "$reading"
    watchSim=${pids[-1]}
    for slot in 1 2; do
        w=$work/watch-$reading-$slot.out
        "$qvcard" --device "$work/com-watch-$reading" --slot $slot watch >"$w" 2>&1 &
        watchPid=$!
        present="slot $slot: card present, ATR ${atrs[$slot]}"
        inserted="slot $slot: card inserted, ATR ${atrs[$slot]}"
        removed="slot $slot: card removed"
        wait_line "$w" "$present" 1 && kill -USR$slot "$watchSim" &&
            wait_line "$w" "$removed" 1 && kill -USR$slot "$watchSim" &&
            wait_line "$w" "$inserted" 1
        seen=$?
        sleep 0.6  # a change seen twice would show by now
        kill -INT "$watchPid"
        wait "$watchPid"
        status=$?
        [ "$seen" = 0 ] && [ "$status" = 0 ] && [ "$(wc -l <"$w")" = 3 ]
        report "watch slot $slot (card status for the $reading slot): removal and insertion, then Ctrl-C" $? "exit $status
$(cat "$w")"
    done
done
"$qvcard" --device "$work/com-watch-$reading" --once watch >"$work/once.out" 2>&1 &
watchPid=$!
wait_line "$work/once.out" "slot 1: card present, ATR ${atrs[1]}" 1 && kill -USR1 "$watchSim"
timeout 20 tail --pid="$watchPid" -f /dev/null || kill -KILL "$watchPid"
wait "$watchPid"
status=$?
kill -USR1 "$watchSim"
[ "$status" = 0 ] && [ "$(tail -1 "$work/once.out")" = "slot 1: card removed" ]
report "watch --once ends at the first change" $? "exit $status
$(cat "$work/once.out")"
check "the watched reader is left at 9600" 0 "^COM1=9600" cat "$QVREADER_WINDIR/tarvo50.ini"

printf 'junk' >"$work/plain-com"
out=$(env QVREADER_COM1="$work/com1" QVREADER_COM2="$work/none" QVREADER_COM3= \
    QVREADER_COM4="$work/plain-com" QVREADER_USB0="$work/usb0" QVREADER_USB1="$work/plain" \
    timeout 60 "$qvcard" list 2>&1)
status=$?
grep -qE "^1 +COM1 +$work/com1 +a reader answers \(115200 baud, left at 9600\)$" <<<"$out" &&
    grep -qE "^2 +COM2 +$work/none +no device$" <<<"$out" &&
    grep -qE "^3 +COM3 +- +no device: QVREADER_COM3 is set but empty$" <<<"$out" &&
    grep -qE "^4 +COM4 +$work/plain-com +is not a character device" <<<"$out" &&
    grep -qE "^5 +USB reader 0 +$work/usb0 +a reader answers$" <<<"$out" &&
    grep -qE "^- +USB reader 1 +$work/plain +the library opens only the first USB reader \(port 5\)$" <<<"$out" &&
    grep -qE "^- +USB reader 3 +$work/no-usb3 +no device$" <<<"$out" &&
    grep -qE "^PC/SC readers: none shown: pcscd does not answer \(.*0x8010001D\)" <<<"$out" &&
    [ "$status" = 0 ]
report "list: every port with its device and whether a reader answers; no pcscd" $? "$out"
# list leaves the reader where a fresh one starts, and the settings with it, so that the next
# open is not three unanswered link resets at 9600 late.
check "after list COM1 is at 9600 in the settings file" 0 "^COM1=9600" \
    cat "$QVREADER_WINDIR/tarvo50.ini"

# Permission denied names the group that would grant it: a device of root's group dialout,
# opened by nobody.
if [ "$(id -u)" = 0 ] && command -v runuser >/dev/null && getent group dialout >/dev/null; then
    perm=$(mktemp -d)
    chmod 755 "$perm"
    cp "$qvcard" "$perm/qvcard"
    mknod "$perm/ttyQV" c 1 3
    chgrp dialout "$perm/ttyQV"
    chmod 660 "$perm/ttyQV"
    out=$(cd "$perm" && timeout 30 runuser -u nobody -- "$perm/qvcard" --device "$perm/ttyQV" atr 2>&1)
    status=$?
    rm -rf "$perm"
    [ "$status" = 1 ] && grep -qxF "qvcard: COM1 is $perm/ttyQV (from --device): permission denied: it belongs to root:dialout with mode 0660; members of the group dialout may use it (sudo adduser \$USER dialout, then log in again)" <<<"$out"
    report "permission denied names the group" $? "exit $status
$out"
else
    report "permission denied names the group" 1 "needs root, runuser (util-linux) and the group dialout to run the tool as nobody"
fi

# A signal ends the run and removes the run's temporary folder.
for sig in TERM HUP; do
    mkdir -p "$work/tmp-$sig"
    mkfifo "$work/hold-$sig"
    env -u QVREADER_WINDIR TMPDIR="$work/tmp-$sig" "$qvcard" --sim shell <"$work/hold-$sig" >/dev/null 2>&1 &
    pid=$!
    exec 8>"$work/hold-$sig"
    for _ in $(seq 200); do
        compgen -G "$work/tmp-$sig/qvcard-*/*" >/dev/null && break
        sleep 0.02
    done
    made=$(compgen -G "$work/tmp-$sig/qvcard-*/*")
    kill -"$sig" "$pid"
    wait "$pid"
    status=$?
    exec 8>&-
    left=$(ls -A "$work/tmp-$sig")
    [ -n "$made" ] && [ -z "$left" ] && [ "$status" -gt 128 ]
    report "SIG$sig removes the temporary folder" $? "made: $made; left: $left; exit $status"
done

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
