#!/usr/bin/env bash
# end_processes ends every process it is given, also one that ignores SIGTERM, and never fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/processes.sh"

work=$(mktemp -d)
stubborn=
polite=
cleanup() {
  kill -KILL $stubborn $polite 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Ignored signals stay ignored across exec: this sleep ignores SIGTERM. The file says it has.
bash -c "trap '' TERM; touch '$work/ignoring'; exec sleep 600" &
stubborn=$!
sleep 600 &
polite=$!
until [ -e "$work/ignoring" ]; do sleep 0.1; done
until [ "$(cat "/proc/$stubborn/comm")" = sleep ]; do sleep 0.1; done
ignored=$(awk '/^SigIgn:/ {print $2}' "/proc/$stubborn/status")
(( (16#$ignored >> 14) & 1 )) || fail "the child does not ignore SIGTERM (SigIgn $ignored)"

already_ended=$(bash -c 'echo $$')
end_processes "$stubborn" "" "$polite" "$already_ended" || fail "end_processes failed"

! still_running "$stubborn" || fail "the child that ignores SIGTERM still runs"
! still_running "$polite" || fail "the child that ends on SIGTERM still runs"
echo "ok: end_processes ended both children"
