#!/bin/sh
# Runs a Windows console program under wine, quietly, in the project's prefix.
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-vfwmpu}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
