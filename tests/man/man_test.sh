#!/usr/bin/env bash
# The hand-written manual pages: they format without a warning, and every option and command a
# tool's --help lists is in its page.
set -u
man_dir=$1
shift
failures=0
if ! command -v groff >/dev/null; then
    echo "FAIL: groff is missing; install the Debian package groff-base (make deps does)"
    exit 1
fi
for tool in "$@"; do
    name=$(basename "$tool")
    page=$man_dir/$name.1
    if [ ! -f "$page" ]; then
        echo "FAIL $name: no page $page"
        failures=$((failures + 1))
        continue
    fi
    warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "FAIL $name: groff warns:"
        sed 's/^/    /' <<<"$warnings"
        failures=$((failures + 1))
    fi
    text=$(LC_ALL=C.UTF-8 MANWIDTH=200 groff -man -Tascii -P-cbou "$page" 2>/dev/null)
    for option in $("$tool" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
        if ! grep -qF -- "$option" <<<"$text"; then
            echo "FAIL $name: $option is in --help but not in $page"
            failures=$((failures + 1))
        fi
    done
    # Every command of a "Commands:" paragraph (a line of two spaces, the command, then its
    # text) has a paragraph of its own in the page's COMMANDS section.
    commands=$(LC_ALL=C.UTF-8 MANWIDTH=200 groff -man -Tascii -P-cbou "$page" 2>/dev/null |
        awk '/^COMMANDS/ { on = 1; next } /^[A-Z]/ { on = 0 } on')
    for command in $("$tool" --help | awk '/^Commands:/ { on = 1; next } /^$/ { on = 0 }
            on && /^  [a-z]/ { print $1 }'); do
        if ! grep -qE -- "^ {7}$command( |$)" <<<"$commands"; then
            echo "FAIL $name: the command $command is in --help but has no paragraph in the COMMANDS of $page"
            failures=$((failures + 1))
        fi
    done
    echo "checked $page"
done
[ "$failures" = 0 ]
