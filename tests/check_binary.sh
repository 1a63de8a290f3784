#!/usr/bin/env bash
# What a Windows installer and Windows security tooling expect of the shipped program:
#   check_binary.sh EXE VERSION OBJDUMP WINDRES IMAGE_CHECKSUM_EXE
# a 32-bit GUI program of at most 64 KiB that imports only system DLLs and only single-byte (A)
# forms of functions, hardened (ASLR, DEP, terminal-server aware, NO_SEH, version 6.0, stack
# protection, no writable code, no shared writable data, a valid checksum, no time stamp), with a
# version resource of VERSION and a manifest that asks for no elevation. The checksum is the one
# Windows computes (MapFileAndCheckSumA, through IMAGE_CHECKSUM_EXE under Wine).
set -uo pipefail
exe=$1 version=$2 objdump=$3 windres=$4 image_checksum=$5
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

# Little-endian unsigned integer of BYTES bytes at OFFSET of the file.
number_at() { od -An -v -tu"$2" -j"$1" -N"$2" "$exe" | tr -d ' '; }
pe=$(number_at 60 4)                     # e_lfanew: where the PE signature is
sections=$(number_at $((pe + 6)) 2)
optional_size=$(number_at $((pe + 20)) 2)
# Characteristics of each section header (40 bytes each, after the optional header).
section_flags=()
for ((i = 0; i < sections; i++)); do
  section_flags+=("$(number_at $((pe + 24 + optional_size + 40 * i + 36)) 4)")
done
# True when no section has every characteristic of MASK.
no_section_has() {
  local flags
  for flags in "${section_flags[@]}"; do
    (( (flags & $1) == $1 )) && return 1
  done
  return 0
}
MEM_SHARED=0x10000000 MEM_EXECUTE=0x20000000 MEM_WRITE=0x80000000
dll_characteristics=$(sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' <<<"$headers")
checksums=$(cd "$(dirname "$exe")" && wine "$image_checksum" "$(basename "$exe")" 2>&1 | tr -d '\r')

echo "size: $size bytes; imports from: $(tr '\n' ' ' <<<"$dlls")"
check "PE32 for i386" grep -q 'file format pei-i386' <<<"$headers"
check "GUI subsystem" grep -qP '^Subsystem\s+00000002' <<<"$headers"
check "at most 64 KiB" test "$size" -le 65536
check "only system DLLs" test -z "$(grep -vxE 'KERNEL32.DLL|USER32.DLL|GDI32.DLL|OLE32.DLL|MSVCRT.DLL|ADVAPI32.DLL' <<<"$dlls")"
check "ASLR: dynamic base, relocations kept" bash -c 'grep -qw DYNAMIC_BASE <<<"$1" &&
  ! grep -q "relocations stripped" <<<"$2" && grep -qP "^Entry 5 [0-9a-f]{8} (?!00000000)" <<<"$2"' \
  _ "$dll_characteristics" "$headers"
check "DEP: NX compatible" grep -qw NX_COMPAT <<<"$dll_characteristics"
check "terminal-server aware" grep -qw TERMINAL_SERVICE_AWARE <<<"$dll_characteristics"
check "no structured exception handlers (NO_SEH)" grep -qw NO_SEH <<<"$dll_characteristics"
check "subsystem version 6.0" bash -c 'grep -qP "^MajorSubsystemVersion\s+6$" <<<"$1" &&
  grep -qP "^MinorSubsystemVersion\s+0$" <<<"$1"' _ "$headers"
check "OS version 6.0" bash -c 'grep -qP "^MajorOSystemVersion\s+6$" <<<"$1" &&
  grep -qP "^MinorOSystemVersion\s+0$" <<<"$1"' _ "$headers"
# The stack canary is the program's only use of ADVAPI32: the system's random generator, not a
# cryptographic service provider (which would slow the start-up).
check "stack protection linked in (canary from RtlGenRandom)" bash -c \
  'grep -qx SystemFunction036 <<<"$1" && ! grep -qx CryptAcquireContextA <<<"$1"' _ "$functions"
check "no section both writable and executable" no_section_has $((MEM_WRITE | MEM_EXECUTE))
check "no shared writable section" no_section_has $((MEM_WRITE | MEM_SHARED))
check "valid PE checksum (${checksums})" bash -c '[[ $1 =~ ^header=([0-9A-F]{8})\ computed=([0-9A-F]{8})$ ]] &&
  [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] && [ "${BASH_REMATCH[1]}" != 00000000 ]' _ "$checksums"
check "no time stamp in the header" test "$(number_at $((pe + 8)) 4)" = 0
check "the platform functions it is built on" bash -c 'for f in CreateProcessA WaitForSingleObject SetErrorMode SetEnvironmentVariableA \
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
