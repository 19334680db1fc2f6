#!/usr/bin/env bash
# The Windows program's image: a GUI program (no console window) that imports only DLLs of
# Windows itself, with the x64 WebView2Loader.dll beside it to be loaded at run time.
#   check_image.sh OBJDUMP PROGRAM
set -euo pipefail

objdump=$1
program=$2
loader="$(dirname "$program")/WebView2Loader.dll"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

headers=$("$objdump" -p "$program")
grep -qE '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not a GUI program: $(grep Subsystem <<<"$headers")"

system_dlls=" advapi32.dll bcrypt.dll gdi32.dll kernel32.dll msvcrt.dll mswsock.dll ole32.dll shell32.dll
  shlwapi.dll user32.dll winspool.drv ws2_32.dll "
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
[ -n "$imports" ] || fail "no imports read"
while read -r dll; do
  [[ "$system_dlls" == *" ${dll,,}"[[:space:]]* ]] || fail "imports $dll, not a DLL of Windows itself"
done <<<"$imports"

[ -f "$loader" ] || fail "no WebView2Loader.dll beside the program"
"$objdump" -f "$loader" | grep -q 'file format pei-x86-64' || fail "WebView2Loader.dll is not the x64 one"
echo PASS
