#!/usr/bin/env bash
# The Windows developer's kit as a Windows developer meets it: the zip unpacked alone in a
# scratch folder, nothing else of the build used. Its files, the DLL and programs stripped; the
# example built from it with MinGW as README-windows.md says (and linking straight to the DLL
# failing as it says); its C snippet that calls by name and by ordinal; a program compiled as
# MSVC compiles, linked with the kit's qvreader.lib. Each runs under Wine against the emulator
# behind COM1, as do the kit's own read_card.exe and qvcard.exe.
# usage: package_test.sh ZIP SIMULATOR
set -u
usage="usage: package_test.sh ZIP SIMULATOR"
zip=$(realpath "${1:?$usage}")
sim=$(realpath "${2:?$usage}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../live/sim_harness.sh"
source "$here/wine_prefix.sh"

wine_check_installed
missing=()
for tool in unzip i686-w64-mingw32-gcc i686-w64-mingw32-objdump i686-w64-mingw32-nm clang \
    lld-link; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
    echo "FAIL: missing ${missing[*]}: run 'make deps' (apt-get install unzip g++-mingw-w64-i686 clang lld)"
    exit 1
fi
[[ -f $zip ]] || { echo "FAIL: $zip is not made (make windows-package)"; exit 1; }

started=$SECONDS
harness_start qvkit
step() { echo "== $*"; }
# run NAME COMMAND...: the command's output goes to NAME.log, which fail shows.
run() {
    local name=$1
    shift
    "$@" >"$dir/$name.log" 2>&1 || fail "$* (exit $?)"
}

step "unzip $(basename "$zip")"
cp "$zip" "$dir/" || fail "cannot copy $zip"
run unzip unzip -q "$dir/$(basename "$zip")" -d "$dir/unpacked"
kit=$dir/unpacked/$(basename "$zip" .zip)
[[ -d $kit ]] || fail "the zip holds no folder $(basename "$kit")"
have=$(cd "$dir/unpacked" && find . ! -type d | sed 's|^\./[^/]*/||' | sort)
want=$(sort <<'EOF'
README-windows.md
bin/qvcard.exe
bin/qvreader.dll
bin/read_card.exe
examples/read_card.c
include/qvreader/qvreader.h
lib/libqvreader.dll.a
lib/qvreader.def
lib/qvreader.lib
EOF
)
[[ $have == "$want" ]] || fail "the kit holds:
$have
want:
$want"
echo "ok: the kit's files, and nothing else"
for f in bin/qvreader.dll bin/qvcard.exe bin/read_card.exe; do
    sections=$(i686-w64-mingw32-objdump -h "$kit/$f") || fail "$f is no Windows program"
    ! grep -q '\.debug' <<<"$sections" || fail "$f carries debug information"
    [[ $(i686-w64-mingw32-nm "$kit/$f" 2>&1) == *"no symbols"* ]] || fail "$f carries symbols"
done
echo "ok: the DLL and the programs are stripped ($(stat -c %s "$kit/bin/qvreader.dll") and" \
    "$(stat -c %s "$kit/bin/qvcard.exe") bytes)"

app=$dir/app
mkdir -p "$app"
cd "$kit" || fail "no $kit"
step "the DLL itself is no import library"
if i686-w64-mingw32-gcc -I include examples/read_card.c bin/qvreader.dll -o "$app/direct.exe" \
    >"$dir/direct.log" 2>&1; then
    fail "linking straight to the DLL worked, which README-windows.md says fails"
fi
grep -q "undefined reference to \`_imp__InitCom@8'" "$dir/direct.log" ||
    fail "linking straight to the DLL failed otherwise than README-windows.md says"
echo "ok: linking straight to the DLL fails on _imp__InitCom@8"

step "the example, built with MinGW against the kit"
run build-mingw i686-w64-mingw32-gcc -I include examples/read_card.c -L lib -lqvreader \
    -o "$app/read_card.exe"
step "README-windows.md's program that calls by name and by ordinal"
sed -n '/^```c$/,/^```$/{/^```/d;p}' README-windows.md >"$app/by_name.c"
[[ -s $app/by_name.c ]] || fail "README-windows.md shows no C program"
run build-by-name i686-w64-mingw32-gcc -Wall -Wextra -Werror -I include "$app/by_name.c" \
    -o "$app/by_name.exe"
step "a program compiled as MSVC compiles, linked with lib/qvreader.lib"
run build-msvc clang --target=i686-pc-windows-msvc -ffreestanding -Wall -Werror -I include \
    -c "$here/msvc_session.c" -o "$app/msvc_session.obj"
run link-msvc lld-link /nologo /entry:Session /subsystem:console /nodefaultlib \
    "$app/msvc_session.obj" lib/qvreader.lib "/out:$app/msvc_session.exe"
cp bin/qvreader.dll "$app/" || fail "cannot copy the DLL"

wine_environment
wine_prefix "$dir/com1" "$dir/com2" "$dir/com3" "$dir/com4"

# on_fresh_reader NAME WANT PROGRAM ARG...: runs a program under Wine against a reader just
# switched on, and wants its exit status and, in its output, the lines matching WANT.
on_fresh_reader() {
    local name=$1 want=$2 out rc
    shift 2
    start_sim --serial "$dir/com1"
    out=$(wine_run "$name" "$@")
    rc=$?
    stop_sim "$started_pid" "$dir/com1" >/dev/null
    [[ -n $out ]] && sed "s/^/    /" <<<"$out"
    ((rc == 0)) || fail "$name: exit $rc"
    grep -qE -- "$want" <<<"$out" || fail "$name: no line matching '$want'"
    echo "ok: $name"
}
challenge='^  data:( [0-9A-F]{2}){8}$'
on_fresh_reader "read_card.exe built from the kit" "$challenge" "$app/read_card.exe" 1
on_fresh_reader "the kit's read_card.exe" "$challenge" "$kit/bin/read_card.exe" 1
on_fresh_reader "calls by name and by ordinal" '^InitCom: 0 \(success\)$' "$app/by_name.exe"
on_fresh_reader "the MSVC-compiled session" '' "$app/msvc_session.exe"
on_fresh_reader "the kit's qvcard.exe" '^ATR: 3B' "$kit/bin/qvcard.exe" --port COM1 atr
echo "PASS in $((SECONDS - started)) s"
