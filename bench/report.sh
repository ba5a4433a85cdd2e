#!/usr/bin/env bash
# Runs the benchmarks and writes docs/performance.md with its plot (docs/performance.png).
# usage: bench/report.sh BUILD_DIR DOCS_DIR
set -euo pipefail
build=$1
docs=$2
core=$build/bench/qvbench-core
e2e=$build/bench/qvbench-e2e
sim=$build/tools/qvreader-sim/qvreader-sim
qvcard=$build/tools/qvcard/qvcard
for tool in "$core" "$e2e" "$sim" "$qvcard"; do
    [ -x "$tool" ] || { echo "bench: $tool is not built (run make build)" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "bench: valgrind is missing (make bench-deps installs it)" >&2; exit 1; }
# Without gnuplot the figures are all measured and written; only the plot stays as it was, and
# the page says so.
plot_note=""
if ! command -v gnuplot >/dev/null; then
    echo "bench: gnuplot is missing (make bench-deps installs it): the plot is not redrawn" >&2
    plot_note="(The plot is from an earlier run: gnuplot was missing when this page was written.)"
fi
work=$(mktemp -d)
sims=()
cleanup() {
    for p in "${sims[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$docs"

echo "bench: the core on SimOs"
"$core" --benchmark_min_time=0.5 --benchmark_format=csv >"$work/core.csv" 2>"$work/core.err" || {
    cat "$work/core.err" >&2; exit 1; }
{
    echo "| operation | time per operation | instructions per operation | heap allocations per operation |"
    echo "|---|---|---|---|"
    while IFS=, read -r name _ real _ unit _ _ _ _ _ allocs; do
        name=${name//\"/}
        [ "$name" = name ] && continue
        valgrind --tool=callgrind --toggle-collect=qvbench_run_ops \
            --callgrind-out-file="$work/cg.out" "$core" --ops "$name" 1000 >/dev/null 2>&1
        ir=$(awk '/^summary:/ {print int($2 / 1000)}' "$work/cg.out")
        printf '| %s | %.0f %s | %s | %s |\n' "$name" "$real" "$unit" "$ir" "$allocs"
    done <"$work/core.csv"
} >"$work/core.md"

echo "bench: end to end over a pseudo-terminal (a minute)"
"$e2e" "$sim" "$work" >/dev/null

echo "bench: qvcard run three times"
export QVREADER_COM1=$work/com1 QVREADER_WINDIR=$work/windir
mkdir -p "$QVREADER_WINDIR"
"$sim" --serial "$QVREADER_COM1" --card-delay 0 2>/dev/null &
sims+=($!)
for _ in $(seq 100); do [ -L "$QVREADER_COM1" ] && break; sleep 0.05; done
runs=""
for run in first second third; do
    start=$(date +%s%N)
    "$qvcard" atr >/dev/null
    end=$(date +%s%N)
    runs+="| $run | $(( (end - start) / 1000000 )) ms |"$'\n'
done

command -v gnuplot >/dev/null && gnuplot <<PLOT
set terminal png size 900,560
set output "$docs/performance.png"
set title "APDU time against size (qvreader-sim over a pseudo-terminal, 115200 baud, card delay 0)"
set xlabel "data bytes each way (case 1 at 0, case 4 above)"
set ylabel "ms per APDU"
set logscale y
set key top left
set grid
plot "$work/apdu_size.dat" index 0 using 2:3 with linespoints title "T=0 interval", \
     "" index 0 using 2:5 with linespoints title "T=0 frame-complete", \
     "" index 0 using 2:4 with lines dashtype 3 title "T=0 floor, interval rule", \
     "" index 0 using 2:6 with lines dashtype 2 title "T=0 floor", \
     "" index 1 using 2:3 with linespoints title "T=1 interval", \
     "" index 1 using 2:5 with linespoints title "T=1 frame-complete", \
     "" index 1 using 2:4 with lines dashtype 3 title "T=1 floor, interval rule", \
     "" index 1 using 2:6 with lines dashtype 2 title "T=1 floor"
PLOT

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
{
    cat <<TEXT
# Performance

How fast the library moves APDUs, against the floor its line allows. Written by \`make bench\`
($(date -u '+%Y-%m-%d %H:%M UTC')); every figure below is from that run.

Machine: ${cpu:-unknown processor}, $(nproc) cores, $(uname -sr), $(g++ --version | head -1).
The machines are shared: a busy neighbour shows as a ratio a few per cent higher.

## Reproducing

    make bench      # installs what is missing, builds, runs both benchmarks, writes this page

\`bench/core.cpp\` measures the core alone on SimOs; \`bench/e2e_pty.cpp\` runs the library on the
Linux Os against \`qvreader-sim\` behind a pseudo-terminal (in a temporary folder, with its own
settings folder); \`bench/report.sh\` writes this page. No test asserts a time: \`make test\`
builds the benchmarks and runs the core's once, which fails only when an operation fails or
the core allocates on the heap.

## The core (SimOs, nothing waits)

Each operation is done once against the emulator and its reads recorded, then repeated from the
recording, so that only the library's work is measured. Instructions are counted with
\`valgrind --tool=callgrind\` over 1,000 repetitions; heap allocations by a replaced global
allocator, after \`InitCom\`.

$(cat "$work/core.md")

The rows named \`...Recorded\` are the APDU of the row without, with the wire recorded
(\`qvcard --record\`, \`QVREADER_RECORD\`) into a file that takes each write as a system call
(/dev/null) and timed by the real clock: their difference is what recording costs an APDU.
Against the same APDU on the line (the end-to-end table below, frame-complete: T=0 case 2 of 16
bytes, case 4 of 255, T=1 255 bytes each way) it is well under the 2 % the recording may cost.

## End to end: qvreader-sim over a pseudo-terminal

\`qvreader-sim --card-delay 0\` at 115200 baud paces both directions at the line's rate: a host
frame counts as heard when its last byte would have arrived, and each reply byte is handed over
when the line would have carried it. The floor of an exchange is the time its bytes need on the
line (ten bits a byte, at the rate in force), the emulator's own delay (1 ms for a reader
command, 0 for the card), the library's mandated waits (the handshake's pauses, a silent
reader's whole read time-out), and, for the interval receive, the 40 ms each reply waits after
its last byte. Each APDU is the median of up to 25 repetitions (about a second); ECHO commands
to the emulated cards: case 1 a refused one (6B 00 alone), case 2 Le bytes back, case 3 Lc
bytes in, case 4 both (the T=0 card answers 61 xx). The first table runs under the exports'
settings, whose receive is the frame-complete one: there every T=1 command with data carries an
Le byte, which the card takes for 256 (case 3 brings its data back), and every T=1 exchange
opens with a resynchronisation round trip. Heap allocations are per APDU on the Linux Os, after
\`InitCom\`.

The second table runs every T=1 shape (the card in slot 2) under the exports' settings and
under the driver's and qvcard's (\`t1-apdu=as-is,ifsd=254,resync=error\`), frame-complete both,
with the ratio of each time to its floor: there the card is told an IFSD of 254, so that a
257-byte answer comes in 2 blocks instead of 9. A slot-2 card is reached only while the reader
keeps routing the blocks at address 10 to it, which a card pulled and put back ends unseen, so
under the driver's settings too each of its exchanges opens with a resynchronisation (which
returns the IFSD to 32), and the S(IFS request) follows where the answer may outgrow 32 bytes; a
slot-1 card goes on without both. "Frames" counts the host's frames of one APDU after the
first. The right half puts a card status before each APDU, as pcscd's presence poll does. Case 1 and case
3 are sent as written under the driver's settings, without the trailing Le: case 1 (still
refused) is one byte shorter, and case 3 brings no data back.

$(cat "$work/e2e.md")

An opening's floor counts the line time of a link reset that goes unanswered as well as the
read time-out after it, which in fact runs while the frame is on the line: where a reader is
silent the floor is a little high, and the ratio just under 1.

![APDU time against size](performance.png)
${plot_note}

## Opening a second time: qvcard

A reader is left at 115200 by every open; the next open's three link resets at 9600 then go
unanswered before the stored rate is tried (the "reader left at 115200" row above). qvcard puts
the reader back to 9600 (and the speed settings with it) before it closes, so that its next run
meets the reader where a fresh one starts. Trying the stored rate first in qvcard's own opening
was the other choice: it would cost a freshly powered reader (at 9600) the silent link resets at
115200 instead, at least one whole read time-out (840 ms) each. qvcard \`atr\` three times in a
row against one qvreader-sim:

| run | wall time |
|---|---|
${runs}
TEXT
} >"$docs/performance.md"
echo "bench: wrote $docs/performance.md and $docs/performance.png"
