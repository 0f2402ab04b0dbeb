#!/usr/bin/env bash
# The manual page and the guide keep up with the command: every option that
# `carousel-frames --help` lists (every --name in it) is in packaging/debian/carousel-frames.1
# and in docs/own-turntable.md, and every option the manual page's OPTIONS section lists is one
# that --help lists (or --help itself), so a removed option leaves no stale entry behind.
# Usage: help_in_docs_test.sh CAROUSEL_FRAMES SOURCE_DIR
set -uo pipefail
command=$1
source_dir=$2
man_page=$source_dir/packaging/debian/carousel-frames.1
guide=$source_dir/docs/own-turntable.md

if ! help=$("$command" --help); then
    echo "FAIL: carousel-frames --help ended with status $?"
    exit 1
fi
options=$(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u)
if [ "$(grep -c . <<<"$options")" -lt 5 ]; then
    echo "FAIL: --help lists fewer than five options:"
    echo "$help"
    exit 1
fi

# The manual page as text: roff's \- is a hyphen, its font changes (\fB, \fR, \fI) go.
man_text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$man_page")
failures=0
# has_option TEXT OPTION: OPTION appears in TEXT as a whole name (not a prefix of a longer one).
has_option() { grep -qE -- "$2([^a-z0-9-]|\$)" <<<"$1"; }
for option in $options; do
    if ! has_option "$man_text" "$option"; then
        echo "FAIL: $option (carousel-frames --help) is not in packaging/debian/carousel-frames.1"
        failures=$((failures + 1))
    fi
    if ! has_option "$(cat "$guide")" "$option"; then
        echo "FAIL: $option (carousel-frames --help) is not in docs/own-turntable.md"
        failures=$((failures + 1))
    fi
done

# The manual page's OPTIONS section: each entry's first line (after .TP) names its option.
man_options=$(awk '/^\.SH OPTIONS/ { on = 1; next } /^\.SH/ { on = 0 }
    on && previous == ".TP" { print } { previous = $0 }' "$man_page" |
    sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)
[ -n "$man_options" ] || { echo "FAIL: no options found in the manual page's OPTIONS section"; exit 1; }
for option in $man_options; do
    if [ "$option" != --help ] && ! grep -qxF -- "$option" <<<"$options"; then
        echo "FAIL: $option is in the manual page's OPTIONS but not in carousel-frames --help"
        failures=$((failures + 1))
    fi
done

[ "$failures" -eq 0 ] || exit 1
echo "ok: the $(grep -c . <<<"$options") options of --help are in the manual page and docs/own-turntable.md"
