#!/usr/bin/env bash
# qvreader.dll where a Windows application meets it, under Wine, against the emulated readers
# on pseudo-terminals behind COM1 and COM2: a program that loads the DLL and runs a session
# twice (the second open finds the reader at the rate the settings file remembers, and opens
# COM2 beside COM1), then qvcard.exe on COM1, and on COM3, whose mapping leads nowhere. One Wine
# prefix in the scratch folder serves all.
# An application linked against the import library finds the same exports. Last, the Os's
# clock and the receive table: one reply a row, in both receive modes, each giving the row's
# result.
# usage: wine_test.sh SIMULATOR CLIENT_EXE IMPORT_CLIENT_EXE DLL QVCARD_EXE RECEIVE_CLIENT_EXE
#                     CLOCK_CLIENT_EXE
set -u

usage="usage: wine_test.sh SIMULATOR CLIENT_EXE IMPORT_CLIENT_EXE DLL QVCARD_EXE RECEIVE_CLIENT_EXE CLOCK_CLIENT_EXE"
sim=${1:?$usage}
client=${2:?$usage}
import_client=${3:?$usage}
dll=${4:?$usage}
qvcard=${5:?$usage}
receive_client=${6:?$usage}
clock_client=${7:?$usage}

for f in "$client" "$import_client" "$dll" "$qvcard" "$receive_client" "$clock_client"; do
    [[ -f $f ]] || { echo "FAIL: $f is not built (make windows)"; exit 1; }
done

started=$SECONDS
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/../live/sim_harness.sh"
source "$here/wine_prefix.sh"
wine_check_installed
harness_start qvwine

wine_environment

# 1. The prefix, with COM1 and COM2 at the emulators and COM3, COM4 at paths that are not there.
wine_prefix "$dir/com1" "$dir/com2" "$dir/com3" "$dir/com4"

# 2. The readers, each at 9600, with no settings file yet.
start_sim --serial "$dir/com1"
com1_pid=$started_pid
start_sim --serial "$dir/com2"
com2_pid=$started_pid
ini=$WINEPREFIX/drive_c/windows/tarvo50.ini
[[ -e $ini ]] && fail "a settings file exists before the first open"

# 3. The DLL as an application loads it.
win_dll=$(windows_path "$dll") || fail "no path for $dll"
echo "== the exports; COM1 from 9600 up to 115200, both cards"
wine_run client-first "$client" "$win_dll" first || fail "the first session failed"
expect_stored_rate "$ini" COM1 115200 "after the first open"
(($(unheard_count "$dir/sim-com1.log") == 0)) ||
    fail "the reader missed frames while host and reader moved together"
echo "== COM1 found at the stored rate; COM2 beside it"
wine_run client-again "$client" "$win_dll" again || fail "the second session failed"
expect_stored_rate "$ini" COM1 115200 "after the second open"
expect_stored_rate "$ini" COM2 115200 "after COM2's open"
# Only the link reset at 9600 can have missed the reader that was left at 115200.
(($(unheard_count "$dir/sim-com1.log") > 0)) ||
    fail "the second open never spoke at 9600 to the reader at 115200"

# 4. The import library's way to the DLL, which Wine finds through its search path.
echo "== an application linked against the import library"
WINEPATH=$(windows_path "$(dirname "$dll")") wine_run import-client "$import_client" ||
    fail "the imported calls failed"

# 5. qvcard.exe on COM1.
echo "== qvcard.exe --port COM1 atr"
out=$(wine_run qvcard-atr "$qvcard" --port COM1 atr) || fail "qvcard atr failed: $out"
echo "$out"
[[ $out == *"ATR"*"3B"* ]] || fail "qvcard atr showed no ATR"
echo "== qvcard.exe --port COM1 apdu"
out=$(wine_run qvcard-apdu "$qvcard" --port COM1 apdu 00A4040C07F0515653494D01 00EE000004) ||
    fail "qvcard apdu failed: $out"
echo "$out"
[[ $out == *"< 00 01 02 03"*"SW 90 00"* ]] || fail "qvcard apdu showed no echo with 90 00"

# Without pseudo-terminals there is no built-in emulator: a usage error that says so.
out=$(wine_run qvcard-sim "$qvcard" --sim atr)
rc=$?
((rc == 2)) && [[ $out$(cat "$dir/qvcard-sim.log") == *"needs a pseudo-terminal"* ]] ||
    fail "qvcard.exe --sim: exit $rc, want 2 and why"
echo "ok: qvcard.exe --sim says it needs a pseudo-terminal"

# 6. A port mapped to a device that is not there: Wine opens it, only its settings fail; what
#    to mend is the mapping, and qvcard.exe says where it leads.
echo "== qvcard.exe --port COM3 atr, COM3 mapped to a path that is not there"
out=$(wine_run qvcard-missing "$qvcard" --port COM3 atr)
rc=$?
said=$out$(cat "$dir/qvcard-missing.log")
echo "$said"
want="COM3 leads to $dir/com3 (HKLM\\Software\\Wine\\Ports), which does not exist"
((rc == 1)) && [[ $said == *"$want"* ]] ||
    fail "qvcard.exe on a missing COM3: exit $rc, want 1 and '$want'"
echo "ok: qvcard.exe names where COM3 leads, and that it is not there"

stop_sim "$com1_pid" "$dir/com1"
stop_sim "$com2_pid" "$dir/com2"

# 7. The clock the receive times its pauses with: millisecond steps, not the tick count's.
echo "== the Os clock"
wine_run clock "$clock_client" || fail "the Win32 Os clock moves in coarse steps"

# 8. The receive table. Each row is one call's reply from an emulator of its own on COM3, with
#    the row's fault on every frame from that call on, received once the interval way (the
#    port's 40 ms interval time-out) and once frame by frame (the receive's own clock): both
#    must give the row's result. With no settings file, every open takes the same frames: the
#    first run counts them, so that the fault starts at the row's call.
echo "== the receive table, both ways"
WINEPATH=$(windows_path "$(dirname "$dll")") || fail "no path for $dll"
export WINEPATH
rm -f "$ini"
start_sim --serial "$dir/com3"
com3_pid=$started_pid
wine_run receive-setup "$receive_client" setup 3 || fail "the receive table's open failed"
stop_sim "$com3_pid" "$dir/com3"
setup_frames=$(grep ' host ' "$dir/sim-com3.log" | grep -vc ' unheard ')
((setup_frames > 0)) || fail "the emulator heard no frame of the open"
rows=$(wine_run receive-rows "$receive_client" rows) || fail "the receive client lists no rows"
while read -r name fault; do
    for mode in interval frame; do
        rm -f "$ini"
        fault_option=()
        [[ $fault == - ]] || fault_option=(--fault "$fault@$((setup_frames + 1)):0")
        start_sim --serial "$dir/com3" "${fault_option[@]}"
        com3_pid=$started_pid
        export QVREADER_RECEIVE=$mode
        out=$(wine_run "receive-$name-$mode" "$receive_client" run 3 "$name")
        rc=$?
        unset QVREADER_RECEIVE
        echo "$out"
        stop_sim "$com3_pid" "$dir/com3"
        ((rc == 0)) || fail "receive table row $name, $mode receive"
    done
done <<<"$rows"
echo "ok: the receive table gives each row's result both ways"
echo "PASS in $((SECONDS - started)) s"
