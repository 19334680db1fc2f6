#!/usr/bin/env bash
# The developers' scripts as a newcomer tries them: each answers -h and --help with its usage and
# does nothing else, refuses what it does not know with its usage before it installs or builds
# anything, and hands on what it takes. The commands that would install or build are stand-ins
# here, which note each call and fail it, so nothing is installed or built whatever happens.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for command in apt-get cmake ctest dpkg-query npm sudo xvfb-run; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 97\n' "$command" "$work" >"$work/bin/$command"
  chmod +x "$work/bin/$command"
done
export PATH="$work/bin:$PATH"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs one command line; `status`, `out` and `err` hold what it did.
run() {
  rm -f "$work/called"
  status=0
  (cd "$root" && "$@") >"$work/out" 2>"$work/err" || status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

nothing_called() {
  [ ! -e "$work/called" ] || fail "$*: called $(head -n1 "$work/called")"
}

expect_usage() {
  run "$@"
  [ "$status" = 0 ] || fail "$*: status $status"
  [[ "$out" == "Usage: "* ]] || fail "$*: no usage on stdout"
  [ -z "$err" ] || fail "$*: wrote to stderr: $err"
  nothing_called "$*"
}

# A refusal names what was wrong and gives the usage.
expect_refusal() {
  local reason=$1
  shift
  run "$@"
  [ "$status" = 2 ] || fail "$*: status $status"
  [[ "$err" == *"$reason"*"Usage: "* ]] || fail "$*: no \"$reason\" and usage on stderr: $err"
  nothing_called "$*"
}

for script in scripts/build scripts/test scripts/run scripts/bench scripts/fuzz scripts/install-deps .ci/run; do
  expect_usage "$script" --help
  expect_usage "$script" -h
  expect_refusal "unknown option: --no-such-option" "$script" --no-such-option
done

expect_refusal "unexpected argument: build" scripts/run build
expect_refusal "unexpected argument: release" scripts/build release
expect_refusal "unknown option: -DTYPO" scripts/build -DTYPO
expect_refusal "exclude each other" scripts/test --sanitize --windows
expect_refusal "--time needs a value" scripts/fuzz --time
expect_refusal "not base64_fuzz" scripts/fuzz --time base64_fuzz
expect_refusal "not 0" scripts/fuzz --time 0
expect_refusal "no fuzz target nonexistent; the targets: base64_fuzz " scripts/fuzz nonexistent
expect_refusal "--only needs a value" scripts/bench --only
expect_refusal "no part everything" scripts/bench --only everything

# Accepted, a command goes on to install (the first stand-in it calls ends it).
for fuzz_target in base64_fuzz base64; do
  run scripts/fuzz --time 1 "$fuzz_target"
  [ "$status" = 97 ] && [ -e "$work/called" ] || fail "scripts/fuzz --time 1 $fuzz_target was not accepted: $err"
done

# What scripts/build takes for CMake reaches its configuration, in its order.
run scripts/build --fuzz -DRIRIV_EXAMPLE=ON -DRIRIV_OTHER:BOOL=OFF -- -Wno-dev --log-level=NOTICE
configured=$(head -n1 "$work/called" 2>/dev/null || true)
[[ "$configured" == "cmake -S . -B build-fuzz "*" -DRIRIV_EXAMPLE=ON -DRIRIV_OTHER:BOOL=OFF -Wno-dev --log-level=NOTICE" ]] ||
  fail "scripts/build did not hand its CMake arguments on: $configured"

[ "$failures" = 0 ] || exit 1
echo "ok: the scripts' usage, refusals and arguments"
