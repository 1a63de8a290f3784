#!/usr/bin/env bash
# What a Windows installer and Windows security tooling expect of the shipped program:
#   check_binary.sh EXE VERSION OBJDUMP WINDRES IMAGE_CHECKSUM_EXE MAP
# a 32-bit GUI program of at most 64 KiB that imports only system DLLs and single-byte (A) forms of
# functions (but for GetCommandLineW and GetEnvironmentVariableW), hardened (ASLR, DEP, terminal-server aware, NO_SEH, version 6.0, stack
# protection, no writable code, no shared writable data, a valid checksum, no time stamp), with a
# version resource of VERSION and a manifest that asks for no elevation. The checksum is the one
# Windows computes (MapFileAndCheckSumA, through IMAGE_CHECKSUM_EXE under Wine). MAP is the
# linker's map of EXE: the exe is stripped, and the map says where its functions are.
# tests/binary/check_binary_faults.sh shows each check failing on an exe without its mark.
# shellcheck source=tests/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
[ $# -eq 6 ] || { echo "usage: check_binary.sh EXE VERSION OBJDUMP WINDRES IMAGE_CHECKSUM_EXE MAP" >&2; exit 2; }
exe=$1 version=$2 objdump=$3 windres=$4 image_checksum=$5 map=$6
failures=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

# What cannot be read fails the checks that need it.
headers=$("$objdump" -p "$exe" 2>&1) || true
resources=$("$windres" -i "$exe" -O rc 2>&1) || true
dlls=$(grep -oP '^\s*DLL Name: \K\S+' <<<"$headers" | tr 'a-z' 'A-Z' | sort -u || true)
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
checksums=$(cd "$(dirname "$exe")" && wine "$image_checksum" "$(basename "$exe")" 2>&1 | tr -d '\r') || true

# Hexadecimal numbers as objdump prints addresses: lower case, no leading zeros.
hex() { printf '%x' "$((16#${1#0x}))"; }
# "START END NAME" of each function in the code (END exclusive), from the map: a function ends
# where the next one begins or where the code of its object file ends.
code_functions=$(awk '
  function number(text,  digits, i, value) {
    digits = tolower(substr(text, 3)); value = 0
    for (i = 1; i <= length(digits); i++) value = value * 16 + index("0123456789abcdef", substr(digits, i, 1)) - 1
    return value
  }
  function close_function(end) { if (name != "") printf "%x %x %s\n", start, end, name; name = "" }
  /^Linker script and memory map/ { body = 1; next }
  !body { next }
  /^\.text[ \t]/ { text = 1; next }
  /^[^ \t]/ { if (text) close_function(section_end); text = 0 }
  !text { next }
  /^ \.text/ { close_function(section_end); if (NF >= 4) section_end = number($2) + number($3); else wrapped = 1; next }
  wrapped { section_end = number($1) + number($2); wrapped = 0; next }
  /^[ \t]+0x[0-9a-f]+[ \t]+[^ \t]/ && $2 !~ /^0x/ && !/ = / {
    close_function(number($1)); start = number($1)
    name = $0; sub(/^[ \t]+0x[0-9a-f]+[ \t]+/, "", name)
  }
  END { close_function(section_end) }' "$map")
# The map's address of a symbol outside the code.
symbol_address() {
  local address
  address=$(awk -v name="$1" 'body && $2 == name && NF == 2 { print $1 } /^Linker script and memory map/ { body = 1 }' "$map")
  [ -n "$address" ] && hex "$address"
}
# The disassembly of the function whose name begins with PREFIX.
disassembly_of() {
  local start end name
  while read -r start end name; do
    if [[ $name == "$1"* ]]; then
      "$objdump" -d --start-address="0x$start" --stop-address="0x$end" "$exe"
      return 0
    fi
  done <<<"$code_functions"
  return 1
}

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
# The map must be this exe's: a function of it begins where the header's entry point is.
entry=$(grep -oP '^AddressOfEntryPoint\s+\K\S+' <<<"$headers" || echo 0)
base=$(grep -oP '^ImageBase\s+\K\S+' <<<"$headers" || echo 0)
check "the map is this exe's (a function of it at the entry point)" \
  grep -q "^$(printf '%x' $((16#$base + 16#$entry))) " <<<"$code_functions"
# -fstack-protector-strong puts a canary in every function that keeps an array, or a variable whose
# address is taken, on its stack: such a function stores __stack_chk_guard on entry, compares it on
# the way out and calls __stack_chk_fail when it differs. These are the utility's functions that do:
# WinMain (MSG), RunStopCommand (the password and command buffers), BuildStopCommand (the parts),
# HasExactAnsiForm (its piece of converted text), RegisterLineClass (WNDCLASSA) and LineWndProc
# (PAINTSTRUCT, RECT).
guard=$(symbol_address __stack_chk_guard || true)
stack_fail=$(awk '$3 == "__stack_chk_fail" { print $1 }' <<<"$code_functions")
unguarded=()
for function in 'WinMain@16' 'RunStopCommand(' 'BuildStopCommand(' 'HasExactAnsiForm(' 'RegisterLineClass(' \
                'LineWndProc('; do
  code=$(disassembly_of "$function" || true)
  if [ -z "$guard" ] || [ -z "$stack_fail" ] || [ "$(grep -c "[ ,(]0x$guard\b" <<<"$code")" -lt 2 ] ||
     ! grep -qP "\tcall\s+(0x)?$stack_fail\b" <<<"$code"; then
    unguarded+=("$function")
  fi
done
check "stack protection in the utility's code${unguarded:+: no canary check in ${unguarded[*]}}" test ${#unguarded[@]} -eq 0
check "an overwritten canary ends the process at once (fast fail)" \
  grep -qP '\tint\s+\$0x29$' <<<"$(disassembly_of __stack_chk_fail || true)"
# The canary is the program's only use of ADVAPI32: the system's random generator, not a
# cryptographic service provider (which would slow the start-up).
check "the canary from the system's random generator (RtlGenRandom)" bash -c \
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
# The caller's own text is read in its wide form only to check that it reached the utility exactly.
wide=$(grep -E '[a-z]W$' <<<"$functions" | grep -vxE 'GetCommandLineW|GetEnvironmentVariableW' || true)
check "no wide-character (W) forms but the two that check the caller's text${wide:+: $wide}" test -z "$wide"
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
