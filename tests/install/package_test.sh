#!/usr/bin/env bash
# The installed package as a user meets it: `cmake --install` with DESTDIR lays out every file
# under the configured prefix; installed into a prefix of its own, the example builds against
# it once with pkg-config and once with find_package(qvreader), and each build runs against the
# installed qvreader-sim. Everything happens in a scratch folder.
# The build describes itself in the environment: QV_BUILD_DIR, QV_SOURCE_DIR, QV_VERSION,
# QV_PREFIX and QV_LIBDIR, QV_INCLUDEDIR, QV_BINDIR, QV_MANDIR, QV_DOCDIR (relative to the
# prefix), QV_CC, QV_CMAKE_GENERATOR, and QV_CFLAGS (the sanitizer flags of a sanitizer build).
set -u
here=$(dirname "$0")
source "$here/../examples/sim_session.sh"

fail() {
    echo "FAIL: $*"
    exit 1
}
step() { echo "== $*"; }
# run LOG COMMAND...: the command's output goes to LOG, shown only when it fails.
run() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 || { cat "$log"; fail "$* (exit $?)"; }
}

for v in QV_BUILD_DIR QV_SOURCE_DIR QV_VERSION QV_PREFIX QV_LIBDIR QV_INCLUDEDIR QV_BINDIR \
    QV_MANDIR QV_DOCDIR QV_CC QV_CMAKE_GENERATOR; do
    [[ -n ${!v:-} ]] || fail "$v is not set"
done
for tool in pkg-config groff readelf; do
    command -v "$tool" >/dev/null || fail "$tool is missing: run 'make deps' (apt-get install pkgconf groff-base binutils)"
done
soname=libqvreader.so.${QV_VERSION%%.*}

step "DESTDIR=$scratch/stage cmake --install"
DESTDIR=$scratch/stage run "$scratch/stage.log" cmake --install "$QV_BUILD_DIR"
root=$scratch/stage$QV_PREFIX
(cd "$scratch/stage" && find . ! -type d | sort | sed 's|^\.||')

# kind PATH: f a file, l a symbolic link to what follows, x an executable.
expect() {
    local kind=$1 path=$2 target=${3:-}
    case $kind in
        f) [[ -f $root/$path && ! -L $root/$path ]] || fail "no file $path" ;;
        x) [[ -f $root/$path && -x $root/$path ]] || fail "no executable $path" ;;
        l) [[ $(readlink "$root/$path") == "$target" ]] ||
            fail "$path is not a link to $target ($(readlink "$root/$path"))" ;;
    esac
}
expect l "$QV_LIBDIR/libqvreader.so" "$soname"
expect l "$QV_LIBDIR/$soname" "libqvreader.so.$QV_VERSION"
expect f "$QV_LIBDIR/libqvreader.so.$QV_VERSION"
expect f "$QV_INCLUDEDIR/qvreader/qvreader.h"
expect f "$QV_LIBDIR/pkgconfig/qvreader.pc"
for f in qvreaderConfig.cmake qvreaderConfigVersion.cmake qvreaderTargets.cmake; do
    expect f "$QV_LIBDIR/cmake/qvreader/$f"
done
expect x "$QV_BINDIR/qvcard"
expect x "$QV_BINDIR/qvreader-sim"
expect f "$QV_MANDIR/man1/qvcard.1"
expect f "$QV_MANDIR/man1/qvreader-sim.1"
expect f "$QV_DOCDIR/README.md"
expect f "$QV_DOCDIR/examples/read_card.c"
expect f "$QV_DOCDIR/examples/CMakeLists.txt"
cmp -s "$root/$QV_INCLUDEDIR/qvreader/qvreader.h" "$QV_SOURCE_DIR/include/qvreader/qvreader.h" ||
    fail "the installed header differs from the source's"
readelf -d "$root/$QV_LIBDIR/libqvreader.so.$QV_VERSION" | grep -q "SONAME.*\[$soname\]" ||
    fail "the library's soname is not $soname"
grep -qx "prefix=$QV_PREFIX" "$root/$QV_LIBDIR/pkgconfig/qvreader.pc" ||
    fail "qvreader.pc does not name the prefix $QV_PREFIX"
# Nothing installed points back into the build: no search path in a binary, no path in the
# package files.
for f in "$root/$QV_BINDIR/qvcard" "$root/$QV_BINDIR/qvreader-sim" \
    "$root/$QV_LIBDIR/libqvreader.so.$QV_VERSION"; do
    if readelf -d "$f" | grep -E 'RPATH|RUNPATH' | grep -qF "$QV_BUILD_DIR"; then
        fail "${f#"$root"/} searches the build folder for libraries"
    fi
done
if grep -rlF "$QV_BUILD_DIR" "$root/$QV_LIBDIR/cmake" "$root/$QV_LIBDIR/pkgconfig"; then
    fail "a package file names the build folder"
fi
for page in "$root/$QV_MANDIR"/man1/*.1; do
    warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
    [[ -z $warnings ]] || fail "${page##*/} does not format cleanly: $warnings"
done
echo "ok: the layout under DESTDIR"

prefix=$scratch/prefix
step "cmake --install --prefix $prefix"
run "$scratch/prefix.log" cmake --install "$QV_BUILD_DIR" --prefix "$prefix"
examples=$prefix/$QV_DOCDIR/examples
"$prefix/$QV_BINDIR/qvcard" --version | grep -qF "$QV_VERSION" || fail "installed qvcard --version"

step "pkg-config build of read_card.c"
export PKG_CONFIG_LIBDIR=$prefix/$QV_LIBDIR/pkgconfig  # this prefix's packages, no others
[[ $(pkg-config --modversion qvreader) == "$QV_VERSION" ]] || fail "pkg-config --modversion qvreader"
libdir=$(pkg-config --variable=libdir qvreader)
[[ $libdir == "$prefix/$QV_LIBDIR" ]] || fail "pkg-config gives libdir $libdir"
# shellcheck disable=SC2046,SC2086  # the flags are words
run "$scratch/cc.log" "$QV_CC" -std=c11 -pedantic -Wall -Wextra -Werror ${QV_CFLAGS:-} \
    "$examples/read_card.c" $(pkg-config --cflags --libs qvreader) -Wl,-rpath,"$libdir" \
    -o "$scratch/read_card_pkg_config"
echo "ok: $QV_CC read_card.c \$(pkg-config --cflags --libs qvreader)"

step "find_package(qvreader) build of the installed examples folder"
run "$scratch/configure.log" cmake -S "$examples" -B "$scratch/find_package" \
    -G "$QV_CMAKE_GENERATOR" -DCMAKE_C_COMPILER="$QV_CC" -DCMAKE_C_FLAGS="${QV_CFLAGS:-}" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF
found=$(sed -n 's/^qvreader_DIR:PATH=//p' "$scratch/find_package/CMakeCache.txt")
[[ $found == "$prefix/$QV_LIBDIR/cmake/qvreader" ]] || fail "find_package found qvreader in '$found'"
run "$scratch/build.log" cmake --build "$scratch/find_package"
cp "$scratch/find_package/read_card" "$scratch/read_card_find_package"
echo "ok: find_package(qvreader) from $found"

for build in pkg_config find_package; do
    program=$scratch/read_card_$build
    step "read_card ($build) against the installed qvreader-sim"
    lib=$(ldd "$program" | sed -n 's/.*libqvreader\.so[^ ]* => \([^ ]*\).*/\1/p')
    [[ $lib == "$prefix/$QV_LIBDIR/"* ]] || fail "read_card ($build) loads libqvreader from '$lib'"
    bash "$here/../examples/read_card_test.sh" "$prefix/$QV_BINDIR/qvreader-sim" "$program" ||
        fail "read_card ($build) against the installed emulator"
done
echo "PASS"
