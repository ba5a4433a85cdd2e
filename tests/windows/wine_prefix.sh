# Shared by the scripts that run Windows programs under Wine: Wine checked for, a prefix of
# the test's own in its scratch folder with COM1-COM4 mapped where the test says, and programs
# run with a bound. The sourcing script has sourced ../live/sim_harness.sh and called
# harness_start first.

# wine_check_installed: fails the test with what to install; a missing Wine is never a pass.
wine_check_installed() {
    local missing=()
    command -v wine >/dev/null && command -v wineserver >/dev/null &&
        command -v wineboot >/dev/null || missing+=(wine)
    [[ -x /usr/lib/wine/wine ]] || missing+=(wine32:i386)
    if ((${#missing[@]})); then
        echo "FAIL: Wine for 32-bit programs is not installed: run 'make deps', or as root:"
        echo "  dpkg --add-architecture i386 && apt-get update && apt-get install ${missing[*]}"
        exit 1
    fi
}

# Wine keeps everything of its own in the scratch folder: its prefix, its idea of home, its
# caches and its temporary files; it draws no window and installs nothing on demand.
wine_environment() {
    export WINEPREFIX=$dir/prefix WINEARCH=win32 WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    export HOME=$dir/home TMPDIR=$dir/tmp XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data
    export XDG_CACHE_HOME=$dir/cache XDG_RUNTIME_DIR=$dir/run
    mkdir -p "$HOME" "$TMPDIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" \
        "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    unset DISPLAY WAYLAND_DISPLAY
    # The Wine server goes with the test, whatever happens.
    harness_extra_cleanup=stop_wine
}

stop_wine() {
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
}

# A Windows path for a file of this machine (Wine's drive Z: is the root).
windows_path() {
    local p
    p=$(realpath "$1") || return 1
    printf 'Z:%s' "${p//\//\\}"
}

# wine_run LOG PROGRAM ARG...: runs a Windows program for at most 30 s; its output goes to
# standard output with the line ends of this machine, its errors to LOG.log.
wine_run() {
    local log=$1
    shift
    timeout -k 5 30 wine "$@" 2>"$dir/$log.log" | tr -d '\r'
    return "${PIPESTATUS[0]}"
}

# wine_prefix PATH1 PATH2 PATH3 PATH4: makes the prefix with COM1-COM4 mapped in the registry
# (HKLM\Software\Wine\Ports) to the four paths. A new prefix maps COM1 to the machine's real
# /dev/ttyS0, and Wine makes its COM links afresh from the registry in every session, giving
# the machine's real ports the next free names: so the links are checked after a restart of
# its server, before any program opens a port.
wine_prefix() {
    local t0=$SECONDS n link
    local -a paths=("" "$@")
    timeout -k 5 60 wineboot -i >"$dir/wineboot.log" 2>&1 || fail "wineboot -i made no prefix in 60 s"
    for n in 1 2 3 4; do
        timeout -k 5 20 wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "${paths[$n]}" /f \
            >>"$dir/wineboot.log" 2>&1 || fail "cannot map COM$n in the registry"
    done
    stop_wine
    # One server for the rest of the test: a server that ends a few seconds after its last
    # program can drop the next one as it starts ("recvmsg: Connection reset by peer").
    wineserver -p || fail "no Wine server"
    timeout -k 5 20 wine reg query 'HKLM\Software\Wine\Ports' >>"$dir/wineboot.log" 2>&1 ||
        fail "no Wine session"
    for n in 1 2 3 4; do
        link=$(readlink "$WINEPREFIX/dosdevices/com$n")
        [[ $link == "${paths[$n]}" ]] ||
            fail "Wine's COM$n leads to '$link', not to ${paths[$n]}: nothing was opened"
    done
    echo "ok: Wine prefix in $((SECONDS - t0)) s; COM1-COM4 lead into the test's folder"
}
