#!/usr/bin/env bash
# The Windows program under wine, end to end. Its first start makes the default configuration
# in the roaming folder and shows its path, address and pairing code; Ctrl+C ends it cleanly.
# Started again with a configuration that names a network printer, a file printer, a spooler
# queue, a Posnet printer on COM7 and a scale on COM8 (the devices of wine_devices, reached
# through dosdevices links and the private spooler), it serves program_client_test.
# Runs in the session of wine_session.sh, which owns the prefix and the network.
#   run_program.sh WINE_DEVICES PROGRAM CLIENT
set -euo pipefail

devices_tool=$1
program=$2
client=$3
: "${WINEPREFIX:?run in wine_session.sh}"

work=$(mktemp -d)
program_pid=
devices_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "$devices_pid" ] && kill "$devices_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -f "$WINEPREFIX/dosdevices/com7" "$WINEPREFIX/dosdevices/com8"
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

echo "devices: a Posnet printer and a scale on COM ports, a spooler queue, network printers"
coproc devices { exec "$devices_tool" --spooled "$work/spooled.bin" --network "$work/network.bin"; }
devices_pid=$devices_PID
exec {devices_in}>&"${devices[1]}" {devices_out}<&"${devices[0]}"
while read -r -t 120 line <&"$devices_out"; do
  [ "$line" = ready ] && break
  export "${line?}"
done
[ -n "${RIRIV_FISCAL_LINE:-}" ] || fail "the devices did not start"
ln -sfn "$RIRIV_FISCAL_LINE" "$WINEPREFIX/dosdevices/com7"
ln -sfn "$RIRIV_SCALE_LINE" "$WINEPREFIX/dosdevices/com8"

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
  RIRIV_NETWORK_SINK=$(winepath -w "$work/network.bin" 2>/dev/null) \
  RIRIV_SPOOLED_SINK=$(winepath -w "$work/spooled.bin" 2>/dev/null) \
  wine "$client" || status=$?
stop_program
[ "$status" = 0 ] || fail "the client's tests failed"

# The printer tells whether the receipt was printed once.
exec {devices_in}>&-
read -r -t 60 answer <&"$devices_out" || true
wait "$devices_pid" || true
devices_pid=
[ "$answer" = "fiscal_receipts 1" ] || fail "the fiscal printer holds: $answer"
echo "PASS"
