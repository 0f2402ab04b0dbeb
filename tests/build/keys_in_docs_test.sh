#!/usr/bin/env bash
# The viewer takes no options; its keys are what its documents must agree on. The keys the
# window title names (app/window_title.h), the keys of the README's table and those of the
# manual page's KEYS section (packaging/debian/carousel.1) are the same: each single-character
# key, and Space.
# Usage: keys_in_docs_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1

# One key a line, sorted: single characters, and Space.
title_keys=$(sed -n 's/.*"\(.*Use:.*\)".*/\1/p' "$source_dir/app/window_title.h" |
    tr ' ' '\n' | grep -xE '.|SpaceBar' | sed 's/^SpaceBar$/Space/' | sort -u)
# The README's table: the backquoted keys in the first column of the rows after "| Input |".
readme_keys=$(awk -F'|' '/^\| Input \|/ { on = 1; next } on && !/^\|/ { on = 0 } on { print $2 }' \
    "$source_dir/README.md" | grep -oE '`[^`]`|Space' | tr -d '`' | sort -u)
# The manual page: the arguments of .B and .BR lines in the KEYS section.
man_keys=$(awk '/^\.SH KEYS/ { on = 1; next } /^\.SH/ { on = 0 } on && /^\.BR? / { print }' \
    "$source_dir/packaging/debian/carousel.1" | sed -e 's/^\.BR* //' -e 's/\\-/-/g' |
    grep -oE '"[^"]*"|[^ ]+' | grep -vxE '"[^"]*"' | tr -d '"' | grep -xE '.|Space' | sort -u)

# words KEYS: the keys on one line.
words() { tr '\n' ' ' <<<"$1" | sed 's/ $//'; }
failures=0
for pair in "README.md's table:$readme_keys" "packaging/debian/carousel.1's KEYS:$man_keys"; do
    name=${pair%%:*}
    keys=${pair#*:}
    if [ "$keys" != "$title_keys" ]; then
        echo "FAIL: the keys of $name ($(words "$keys")) are not the window title's ($(words "$title_keys"))"
        failures=$((failures + 1))
    fi
done
[ "$(grep -c . <<<"$title_keys")" -ge 7 ] || { echo "FAIL: the title names too few keys: $title_keys"; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "ok: the title, the README and the manual page name the same keys: $(words "$title_keys")"
