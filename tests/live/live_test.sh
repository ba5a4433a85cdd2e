#!/usr/bin/env bash
# The shared library against the emulated reader process, in real time: a serial reader on a
# pseudo-terminal (opened twice: first from 9600 up to 115200, then found at 115200 through the
# rate the settings file remembers), and a USB reader on a packet socket.
# usage: live_test.sh SIMULATOR CLIENT
set -u

sim=${1:?usage: live_test.sh SIMULATOR CLIENT}
client=${2:?usage: live_test.sh SIMULATOR CLIENT}

source "$(dirname "${BASH_SOURCE[0]}")/sim_harness.sh"
harness_start qvlive
harness_devices

# run_client PORT LABEL: the C session against the port; its output goes to the test's log.
run_client() {
    echo "== $2"
    "$client" "$1" || fail "$2: the session failed (exit $?)"
}

# 1. Serial reader: it starts at 9600 and there is no settings file yet.
start_sim --serial "$dir/com1"
serial_pid=$started_pid
[[ -e $dir/tarvo50.ini ]] && fail "a settings file exists before the first open"
run_client 1 "COM1, reader at 9600, no settings file"
expect_stored_rate "$dir/tarvo50.ini" COM1 115200 "after the first open"
(($(unheard_count "$dir/sim-com1.log") == 0)) || fail "the reader missed frames while host and reader moved together"
# The reader stays at 115200 and the file says so: the open finds it there.
run_client 1 "COM1, reader left at 115200"
expect_stored_rate "$dir/tarvo50.ini" COM1 115200 "after the second open"
# Only the link reset at 9600 can have missed the reader; without it the second open would not
# have shown that the remembered rate reaches a reader left at 115200.
(($(unheard_count "$dir/sim-com1.log") > 0)) || fail "the second open never spoke at 9600 to the reader at 115200"

# The settings from the environment: the session runs the same with the interval receive, and
# a word the library does not know is named on standard error, once.
echo "== COM1, QVREADER_OPTIONS=receive=interval,colour=blue"
QVREADER_OPTIONS=receive=interval,colour=blue "$client" 1 2>"$dir/options.err" ||
    fail "the session with QVREADER_OPTIONS failed (exit $?)"
cat "$dir/options.err"
(($(grep -c 'QVREADER_OPTIONS: ignored "colour=blue"' "$dir/options.err") == 1)) ||
    fail "the unknown word was not named once on standard error"

# 2. USB reader.
start_sim --usb "$dir/usb0"
usb_pid=$started_pid
run_client 5 "USB reader 0"

# 3. Both simulators end on SIGTERM.
stop_sim "$serial_pid" "$dir/com1"
stop_sim "$usb_pid" "$dir/usb0"
echo "PASS"
