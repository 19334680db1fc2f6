#!/usr/bin/env bash
# The Windows program under wine, end to end. Its first start makes the default configuration
# in the roaming folder and shows its path, address and pairing code; Ctrl+C ends it cleanly.
# Started again with a configuration that names a network printer, a file printer, a spooler
# queue, a Posnet printer on COM7 and a scale on COM8 (the session's devices), it serves
# program_client_test.
# Runs in the session of wine_session.sh, which owns the prefix, the network and the devices.
#   run_program.sh PROGRAM CLIENT
set -euo pipefail

program=$1
client=$2
: "${WINEPREFIX:?run in wine_session.sh}" "${RIRIV_QUEUE:?run in wine_session.sh}"

work=$(mktemp -d)
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- program output:" >&2
  cat "$work/out" "$work/err" >&2 2>/dev/null || true
  exit 1
}

shown() {
  sed -n "s/^$1: //p" "$work/out" | tr -d '\r'
}

start_program() {
  wine "$program" >"$work/out" 2>"$work/err" &
  program_pid=$!
  for _ in $(seq 1200); do
    grep -q '^Pairing code: ' "$work/out" && return 0
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended at start-up"
    sleep 0.1
  done
  fail "the program showed no pairing code within 120 s"
}

# Ctrl+C: wine hands SIGINT to the console handler, which ends the program with status 0.
stop_program() {
  kill -INT "$program_pid"
  local status=0
  wait "$program_pid" || status=$?
  program_pid=
  [ "$status" = 0 ] || fail "the program ended with status $status on Ctrl+C"
}

echo "first start: the default configuration in the roaming folder"
start_program
settings=$(shown Settings)
token=$(shown "Pairing code")
config=$(winepath -u "$settings" 2>/dev/null)
case "$settings" in
  *'\AppData\Roaming\com.rorirevi.ririvuvezuz\ririv-uvezuz.json') ;;
  *) fail "settings not in the roaming folder: $settings" ;;
esac
[ "$(shown Address)" = "ws://127.0.0.1:17811" ] || fail "address: $(shown Address)"
[[ "$token" =~ ^[A-HJKMNP-Z2-9]{8}$ ]] || fail "pairing code: $token"
[ -f "$config" ] || fail "no configuration file at $config"
grep -q "\"token\": \"$token\"" "$config" || fail "the file does not hold the code: $(cat "$config")"
stop_program

cat >"$config" <<JSON
{"token": "$token", "port": 17811, "allowed_origins": [],
 "printers": [
  {"role": "kitchen", "name": "Kuchnia", "kind": "network", "host": "127.0.0.1", "port": $RIRIV_NETWORK_PORT},
  {"role": "receipt", "name": "Kasa", "kind": "path", "path": "C:\\\\Łódź\\\\paragony.bin"},
  {"role": "bar", "name": "Bar", "kind": "system", "queue": "$RIRIV_QUEUE"}],
 "fiscal": {"protocol": "posnet", "name": "Posnet", "link": "serial", "path": "COM7", "baud": 9600},
 "scale": {"name": "Waga", "protocol": "cas", "link": "serial", "path": "COM8", "baud": 9600}}
JSON

echo "second start: jobs from a client"
start_program
[ "$(shown "Pairing code")" = "$token" ] || fail "the pairing code changed"
status=0
RIRIV_PORT=17811 RIRIV_TOKEN=$token \
  RIRIV_NETWORK_SINK=$(winepath -w "$RIRIV_NETWORK_FILE" 2>/dev/null) \
  RIRIV_SPOOLED_SINK=$(winepath -w "$RIRIV_SPOOLED_FILE" 2>/dev/null) \
  wine "$client" || status=$?
stop_program
[ "$status" = 0 ] || fail "the client's tests failed"

echo "PASS"
