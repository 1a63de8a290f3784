#!/usr/bin/env bash
# What a Windows installer expects of the shipped program:
#   check_binary.sh EXE VERSION OBJDUMP WINDRES
# a 32-bit GUI program of at most 64 KiB that imports only system DLLs and only single-byte (A)
# forms of functions, with a version resource of VERSION and a manifest that asks for no elevation.
set -uo pipefail
exe=$1 version=$2 objdump=$3 windres=$4
failures=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

headers=$("$objdump" -p "$exe")
resources=$("$windres" -i "$exe" -O rc)
dlls=$(grep -oP '^\s*DLL Name: \K\S+' <<<"$headers" | tr 'a-z' 'A-Z' | sort -u)
functions=$(awk '/DLL Name:/ {on=1; next} on && /^\s+[0-9a-f]+\s+[0-9]+\s+\S+$/ {print $3}' <<<"$headers")
size=$(stat -c %s "$exe")

echo "size: $size bytes; imports from: $(tr '\n' ' ' <<<"$dlls")"
check "PE32 for i386" grep -q 'file format pei-i386' <<<"$headers"
check "GUI subsystem" grep -qP '^Subsystem\s+00000002' <<<"$headers"
check "at most 64 KiB" test "$size" -le 65536
check "only system DLLs" test -z "$(grep -vxE 'KERNEL32.DLL|USER32.DLL|GDI32.DLL|OLE32.DLL|MSVCRT.DLL' <<<"$dlls")"
check "the platform functions it is built on" bash -c 'for f in CreateProcessA WaitForSingleObject \
  CloseHandle GetEnvironmentVariableA GetMessageA TranslateMessage DispatchMessageA PostQuitMessage \
  GetClassInfoA RegisterClassA CreateWindowExA GetWindowLongA DestroyWindow CallWindowProcA \
  BeginPaint EndPaint GetClientRect CreatePen GetStockObject SelectObject MoveToEx LineTo \
  DeleteObject CoInitialize; do grep -qx "$f" <<<"$1" || { echo "  missing $f"; exit 1; }; done' _ "$functions"
wide=$(grep -E '[a-z]W$' <<<"$functions")
check "no wide-character (W) forms${wide:+: $wide}" test -z "$wide"
check "file and product version $version" bash -c \
  'grep -q "VALUE \"FileVersion\", \"$1\"" <<<"$2" && grep -q "VALUE \"ProductVersion\", \"$1\"" <<<"$2"' \
  _ "$version" "$resources"
check "description and original file name" bash -c \
  'grep -q "VALUE \"FileDescription\", \"..*\"" <<<"$1" && grep -q "VALUE \"OriginalFilename\", \"TesselMySqlStop.exe\"" <<<"$1"' \
  _ "$resources"
check "manifest asks for no elevation" grep -q 'level=""asInvoker""' <<<"$resources"
check "manifest declares Windows 10 and 11" grep -q '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' <<<"$resources"
check "manifest declares Windows 7" grep -q '35138b9a-5d96-4fbd-8e2d-a2440225f93a' <<<"$resources"

[ $failures -eq 0 ]
