#!/usr/bin/env bash
# Installs the build into a staging folder and checks the machine-wide settings directory there:
# group dialout (when this user may give it), setgid, group-writable.
# usage: install_test.sh CMAKE BUILD_DIR SETTINGS_DIR
set -u
cmake=${1:?usage: install_test.sh CMAKE BUILD_DIR SETTINGS_DIR}
build=${2:?}
settings=${3:?}

stage=$(mktemp -d "${TMPDIR:-/tmp}/qvinstall.XXXXXX") || exit 1
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR=$stage "$cmake" --install "$build" >"$stage.log" 2>&1 || {
    cat "$stage.log"; rm -f "$stage.log"; fail "cmake --install into $stage failed"
}
rm -f "$stage.log"
dir=$stage$settings
[[ -d $dir ]] || fail "$dir was not made"
mode=$(stat -c %a "$dir")
[[ $mode == 2775 ]] || fail "$dir has mode $mode, want 2775 (setgid, group-writable)"
if [[ $(id -u) == 0 ]] && getent group dialout >/dev/null; then
    group=$(stat -c %G "$dir")
    [[ $group == dialout ]] || fail "$dir belongs to group $group, want dialout"
fi
echo "ok: $dir mode $mode group $(stat -c %G "$dir")"
echo "PASS"
