#!/usr/bin/env bash
# Line coverage of src/ over the fuzz corpora: the seeds in the tree and whatever `make fuzz`
# has added in the fuzz build folder. Usage: fuzz/coverage.sh COVERAGE_BUILD_DIR [FUZZ_BUILD_DIR]
set -eu
build=$1
fuzzbuild=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
profiles=$build/profiles
rm -rf "$profiles"; mkdir -p "$profiles"
objects=()
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target"); name=${name#fuzz_}
  dirs=("$here/corpus/$name")
  [ -n "$fuzzbuild" ] && [ -d "$fuzzbuild/fuzz-corpus/$name" ] && dirs+=("$fuzzbuild/fuzz-corpus/$name")
  LLVM_PROFILE_FILE="$profiles/$name.profraw" "$target" "${dirs[@]}" 2>&1 | tail -n 1 |
    sed "s/^/$name: /"
  objects+=(-object "$target")
done
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$profiles/all.profdata"
first=${objects[1]}
rest=("${objects[@]:2}")
echo "== line coverage of src/ (the core below the exports and the settings text)"
llvm-cov report "$first" "${rest[@]}" -instr-profile="$profiles/all.profdata" \
"$root/src"
llvm-cov show "$first" "${rest[@]}" -instr-profile="$profiles/all.profdata" \
-format=html -output-dir="$build/coverage-html" "$root/src" 2>/dev/null
echo "(lines not reached: $build/coverage-html/index.html)"
