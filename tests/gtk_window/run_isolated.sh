#!/usr/bin/env bash
# Runs a command on a virtual X server of its own and with a home folder of its own, so that
# nothing lands in the account's real home (GTK, the web engine and Mesa keep data there).
# -displayfd picks a free display, so tests may run side by side.
set -euo pipefail

work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT

for _ in $(seq 600); do
  grep -q '[0-9]' "$work/display" && break
  sleep 0.1
done
grep -q '[0-9]' "$work/display" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

export DISPLAY=":$(head -n1 "$work/display")"
mkdir "$work/home"
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_RUNTIME_DIR
"$@"
