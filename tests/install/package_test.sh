#!/usr/bin/env bash
# The installed package as a user meets it. `cmake --install` under DESTDIR lays out every file
# below the configured prefix; installed under another prefix, the example builds against it
# once with pkg-config and once with find_package(qvreader), and each build runs against the
# installed qvreader-sim. Every install goes under DESTDIR into the scratch folder: installing
# also makes machine-wide folders outside the prefix (the speed settings folder), which a test
# never writes.
# The build describes itself in the environment: QV_BUILD_DIR, QV_SOURCE_DIR, QV_VERSION,
# QV_PREFIX and QV_LIBDIR, QV_INCLUDEDIR, QV_BINDIR, QV_MANDIR, QV_DOCDIR (relative to the
# prefix), QV_CC, QV_CMAKE_GENERATOR, and QV_CFLAGS (the sanitizer flags of a sanitizer build).
set -u
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/../live/sim_harness.sh"
harness_start qvpackage
harness_devices

for v in QV_BUILD_DIR QV_SOURCE_DIR QV_VERSION QV_PREFIX QV_LIBDIR QV_INCLUDEDIR QV_BINDIR \
    QV_MANDIR QV_DOCDIR QV_CC QV_CMAKE_GENERATOR; do
    [[ -n ${!v:-} ]] || fail "$v is not set"
done
for tool in pkg-config readelf; do
    command -v "$tool" >/dev/null ||
        fail "$tool is missing: run 'make deps' (apt-get install pkgconf binutils)"
done
step() { echo "== $*"; }
# run NAME COMMAND...: the command's output goes to NAME.log, which fail shows.
run() {
    local name=$1
    shift
    "$@" >"$dir/$name.log" 2>&1 || fail "$* (exit $?)"
}
soname=libqvreader.so.${QV_VERSION%%.*}
real=libqvreader.so.$QV_VERSION

step "DESTDIR=$dir/stage cmake --install"
DESTDIR=$dir/stage run install-stage cmake --install "$QV_BUILD_DIR"
root=$dir/stage$QV_PREFIX
(cd "$dir/stage" && find . ! -type d | sort | sed 's|^\.||')

# expect KIND PATH [TARGET]: f a file, x an executable, l a symbolic link to TARGET.
expect() {
    local kind=$1 path=$root/$2 target=${3:-}
    case $kind in
        f) [[ -f $path && ! -L $path ]] || fail "no file $2" ;;
        x) [[ -f $path && -x $path ]] || fail "no executable $2" ;;
        l) [[ $(readlink "$path") == "$target" ]] ||
            fail "$2 is not a link to $target ($(readlink "$path"))" ;;
    esac
}
expect l "$QV_LIBDIR/libqvreader.so" "$soname"
expect l "$QV_LIBDIR/$soname" "$real"
expect f "$QV_LIBDIR/$real"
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
readelf -d "$root/$QV_LIBDIR/$real" | grep -q "SONAME.*\[$soname\]" ||
    fail "the library's soname is not $soname"
grep -qx "prefix=$QV_PREFIX" "$root/$QV_LIBDIR/pkgconfig/qvreader.pc" ||
    fail "qvreader.pc does not name the prefix $QV_PREFIX"
# Nothing installed points back into the build: no library search path in a binary, no path in
# the package files.
for f in "$QV_BINDIR/qvcard" "$QV_BINDIR/qvreader-sim" "$QV_LIBDIR/$real"; do
    if readelf -d "$root/$f" | grep -E 'RPATH|RUNPATH' | grep -qF "$QV_BUILD_DIR"; then
        fail "$f searches the build folder for libraries"
    fi
done
if grep -rlF "$QV_BUILD_DIR" "$root/$QV_LIBDIR/cmake" "$root/$QV_LIBDIR/pkgconfig"; then
    fail "a package file names the build folder"
fi
echo "ok: the layout under DESTDIR"

prefix=/opt/qvreader-package-test
sysroot=$dir/sysroot
installed=$sysroot$prefix
step "DESTDIR=$sysroot cmake --install --prefix $prefix"
DESTDIR=$sysroot run install-prefix cmake --install "$QV_BUILD_DIR" --prefix "$prefix"
grep -qx "prefix=$prefix" "$installed/$QV_LIBDIR/pkgconfig/qvreader.pc" ||
    fail "qvreader.pc does not name the prefix given to --prefix"
"$installed/$QV_BINDIR/qvcard" --version | grep -qF "$QV_VERSION" || fail "the installed qvcard --version"
examples=$installed/$QV_DOCDIR/examples

step "pkg-config build of the installed read_card.c"
# Only this prefix's packages, its paths inside the scratch folder.
export PKG_CONFIG_LIBDIR=$installed/$QV_LIBDIR/pkgconfig PKG_CONFIG_SYSROOT_DIR=$sysroot
[[ $(pkg-config --modversion qvreader) == "$QV_VERSION" ]] || fail "pkg-config --modversion qvreader"
# shellcheck disable=SC2046,SC2086  # the flags are words
run cc-pkg-config "$QV_CC" -std=c11 -pedantic -Wall -Wextra -Werror ${QV_CFLAGS:-} \
    "$examples/read_card.c" $(pkg-config --cflags --libs qvreader) \
    -Wl,-rpath,"$installed/$QV_LIBDIR" -o "$dir/read_card_pkg_config"
echo "ok: cc read_card.c \$(pkg-config --cflags --libs qvreader)"

step "find_package(qvreader) build of the installed examples folder"
run configure-find-package cmake -S "$examples" -B "$dir/find_package" -G "$QV_CMAKE_GENERATOR" \
    -DCMAKE_C_COMPILER="$QV_CC" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror ${QV_CFLAGS:-}" \
    -DCMAKE_PREFIX_PATH="$installed" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF
found=$(sed -n 's/^qvreader_DIR:PATH=//p' "$dir/find_package/CMakeCache.txt")
[[ $found == "$installed/$QV_LIBDIR/cmake/qvreader" ]] || fail "find_package found qvreader in '$found'"
run build-find-package cmake --build "$dir/find_package"
cp "$dir/find_package/read_card" "$dir/read_card_find_package"
echo "ok: find_package(qvreader) from $found"

for build in pkg_config find_package; do
    program=$dir/read_card_$build
    step "read_card ($build) against the installed qvreader-sim"
    lib=$(ldd "$program" | sed -n 's/.*libqvreader\.so[^ ]* => \([^ ]*\).*/\1/p')
    [[ $lib == "$installed/$QV_LIBDIR/"* ]] || fail "read_card ($build) loads libqvreader from '$lib'"
    bash "$here/../examples/read_card_test.sh" "$installed/$QV_BINDIR/qvreader-sim" "$program" ||
        fail "read_card ($build) against the installed emulator"
done
echo "PASS"
