#!/usr/bin/env bash
# Runs every fuzz target for a set time in libFuzzer's fork mode (4 workers), so that a run
# goes on past a finding. New inputs go to the build folder's corpus, findings to its
# findings folder; the worst virtual time of each call is printed at the end.
# Usage: fuzz/run.sh BUILD_DIR SECONDS_PER_TARGET
set -u
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
workers=4
status=0
times=$build/fuzz-times.txt
: >"$times"
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target"); name=${name#fuzz_}
  corpus=$build/fuzz-corpus/$name
  findings=$build/fuzz-findings/$name
  mkdir -p "$corpus" "$findings"
  before=$(ls "$findings" | wc -l)
  echo "== $name: $seconds s, $workers workers"
  QV_FUZZ_TIMES=$times "$target" -fork=$workers -ignore_crashes=1 -ignore_timeouts=1 \
    -max_total_time="$seconds" -timeout=10 -artifact_prefix="$findings/" \
    "$corpus" "$here/corpus/$name" >"$build/fuzz-$name.log" 2>&1
  tail -n 3 "$build/fuzz-$name.log" | sed 's/^/   /'
  after=$(ls "$findings" | wc -l)
  if [ "$after" -gt "$before" ]; then
    echo "   FINDINGS in $findings (make each a seed: copy it into fuzz/corpus/$name/)"
    status=1
  fi
done
echo "== worst virtual time of each call (ms), and its bound"
awk '{ if (!($1 in worst) || $2 > worst[$1]) { worst[$1] = $2; bound[$1] = $3 } }
       END { for (c in worst) printf "   %-24s %10d  (bound %d)\n", c, worst[c], bound[c] }' "$times" |
  sort
exit $status
