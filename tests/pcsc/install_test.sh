#!/usr/bin/env bash
# Installs the build into a staging folder: the driver lands among pcscd's serial drivers, and
# the reader configuration in reader.conf.d names the driver where it was installed.
# usage: install_test.sh CMAKE BUILD_DIR PREFIX CONF_DIR LIBDIR
set -u
cmake=${1:?usage: install_test.sh CMAKE BUILD_DIR PREFIX CONF_DIR LIBDIR}
build=${2:?}
prefix=${3:?}
conf=${4:?}
libdir=${5:?}

stage=$(mktemp -d "${TMPDIR:-/tmp}/qvpcscinstall.XXXXXX") || exit 1
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR=$stage "$cmake" --install "$build" >"$stage/install.log" 2>&1 ||
    { cat "$stage/install.log"; fail "cmake --install into $stage failed"; }
driver=$prefix/$libdir/pcsc/drivers/serial/libifd-qvreader.so
[[ -f $stage$driver ]] || fail "no $driver"
file=$stage$conf/qvreader
[[ -f $file ]] || fail "no $conf/qvreader"
grep -qE "^#LIBPATH +$driver\$" "$file" || { cat "$file"; fail "$conf/qvreader does not name $driver"; }
grep -qE '^#DEVICENAME ' "$file" || fail "$conf/qvreader has no DEVICENAME line to fill in"
echo "ok: $driver and $conf/qvreader"
echo "PASS"
