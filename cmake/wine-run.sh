#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, in $WINEPREFIX: the build folder's own prefix when
# started from scripts/windows.sh or scripts/test-windows.sh, else one kept with the Windows
# libraries (made on first use, which takes a while). The build uses it to run what it builds
# for Windows.
set -euo pipefail
deps=${CAROUSEL_DEPS_DIR:-/var/cache/carousel-deps}
export WINEPREFIX=${WINEPREFIX:-$deps/mingw64/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or HTML engine to offer installing: the programs need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$(dirname "$WINEPREFIX")"
exec wine "$@"
