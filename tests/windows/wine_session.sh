#!/usr/bin/env bash
# Runs a command (the Windows tests) with a wine of its own: a fresh prefix in a temporary
# folder, in a private network where only loopback exists, so that the program may listen
# on its default port whatever else runs on this machine. Its wineserver ends with it.
#   wine_session.sh COMMAND...
set -euo pipefail

if [ "${RIRIV_WINE_SESSION:-}" != 1 ]; then
  exec unshare --net env RIRIV_WINE_SESSION=1 "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
# No installer for wine's .NET and HTML engines: the program needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; rm -rf "$work"' EXIT

# A server that stays up between the tests' wine starts, then the prefix.
mkdir "$WINEPREFIX"
wineserver --persistent
wineboot --init >/dev/null 2>&1
"$@"
