#!/usr/bin/env bash
# Shows that each check of tests/binary/check_binary.sh fails when its mark is missing. Builds the exe again
# with one flag taken out or changed (or the utility's own stack protection left out), patches copies
# of the built exe where no flag can take a mark away, runs check_binary.sh on each, and prints which
# checks caught which missing mark. Not part of scripts/test: it builds the exe 18 times (once with
# nothing changed, to compare with the preset's exe, and once for each of 17 flags).
#
#   tests/binary/check_binary_faults.sh        after `cmake --build --preset mingw-i686`
#
# Works in build/check-binary-faults and its own Wine prefix build/wineprefix-faults (so that it can
# run beside the test suite). Exits non-zero when the exe as built fails a check, when a fault could
# not be made, or when the check meant for a fault does not fail.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/windows-env.sh

bin=$PWD/build/mingw-i686/bin
exe=$bin/TesselMySqlStop.exe
map=$PWD/build/mingw-i686/TesselMySqlStop.map
[ -f "$exe" ] && [ -f "$map" ] && [ -f "$bin/image_checksum.exe" ] ||
  { echo "build the mingw-i686 preset first" >&2; exit 1; }
version=$(grep -oP '^CMAKE_PROJECT_VERSION:STATIC=\K.*' build/mingw-i686/CMakeCache.txt)
objdump=i686-w64-mingw32-objdump
windres=i686-w64-mingw32-windres

work=$PWD/build/check-binary-faults
mkdir -p "$work"
trap stop_windows_env EXIT
start_windows_env "$PWD/build/wineprefix-faults" win32

# Runs the check; prints the names of the checks that failed, one a line.
failed_checks() {
  bash tests/binary/check_binary.sh "$1" "$version" "$objdump" "$windres" "$bin/image_checksum.exe" "$2" \
    >"$work/check.log" 2>&1 || true
  grep -oP '^FAIL: \K.*' "$work/check.log" || true
}

# The variant builds: this tree, configured as the preset is, with the launcher between CMake and
# the compiler and linker.
variant=$work/build
cmake -S . -B "$variant" -G Ninja --toolchain cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  --no-warn-unused-cli -DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER_LAUNCHER="$PWD/tests/binary/check_binary_faults_launcher.sh" \
  -DCMAKE_CXX_LINKER_LAUNCHER="$PWD/tests/binary/check_binary_faults_launcher.sh" >/dev/null
# build_variant FROM TO FOR: the exe built with FROM replaced by TO in the commands that name FOR.
build_variant() {
  : >"$work/launcher.log"
  FAULT_FROM=$1 FAULT_TO=$2 FAULT_FOR=$3 FAULT_LOG=$work/launcher.log \
    cmake --build "$variant" --target TesselMySqlStop --clean-first >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; return 1; }
  [ -s "$work/launcher.log" ] || [ -z "$1" ]
}

# The PE checksum as Windows computes it: 16-bit words summed with end-around carry, the checksum
# field counted as zero, plus the file's length. Written into FILE.
set_pe_checksum() {
  perl -e 'open my $f, "+<:raw", $ARGV[0] or die "$ARGV[0]: $!"; local $/; my $d = <$f>;
    my $at = unpack("V", substr($d, 60, 4)) + 24 + 64;
    substr($d, $at, 4) = "\0\0\0\0";
    my $sum = 0;
    for my $w (unpack("v*", $d . (length($d) % 2 ? "\0" : ""))) { $sum += $w; $sum = ($sum & 0xffff) + ($sum >> 16); }
    seek $f, $at, 0; print $f pack("V", $sum + length($d));' "$1"
}
# patch_copy NAME PERL_CODE: a copy of the exe with PERL_CODE applied to its bytes ($d), which must
# change them, and with its checksum made valid again (unless KEEP_CHECKSUM is set).
patch_copy() {
  local copy=$work/$1.exe
  cp "$exe" "$copy"
  perl -e 'open my $f, "+<:raw", $ARGV[0] or die; local $/; my $d = <$f>; my $before = $d;
    my $pe = unpack("V", substr($d, 60, 4));
    # The section header named NAME: its offset.
    sub section { my $n = unpack("v", substr($d, $pe + 6, 2)); my $first = $pe + 24 + unpack("v", substr($d, $pe + 20, 2));
      for my $i (0 .. $n - 1) { my $h = $first + 40 * $i; return $h if unpack("Z8", substr($d, $h, 8)) eq $_[0]; } die "no $_[0]"; }
    sub utf16 { join "", map { "$_\0" } split //, $_[0] }
    '"$2"'
    $d ne $before or die "the patch changed nothing\n";
    seek $f, 0, 0; print $f $d;' "$copy" || return 1
  [ -n "${KEEP_CHECKSUM:-}" ] || set_pe_checksum "$copy"
  echo "$copy"
}

problems=0
report() {  # report MISSING_MARK EXPECTED_CHECK FAILED_CHECKS
  local caught=no
  grep -qF -- "$2" <<<"$3" && caught=yes
  printf '%-62s caught: %-3s by: %s\n' "$1" "$caught" "$(paste -sd';' <<<"$3" | sed 's/;/; /g')"
  [ $caught = yes ] || problems=$((problems + 1))
}

echo "== the exe as built"
as_built=$(failed_checks "$exe" "$map")
if [ -n "$as_built" ]; then echo "FAIL: the exe as built fails: $as_built"; problems=$((problems + 1)); else echo "passes every check"; fi
build_variant "" "" ""
cmp -s "$exe" "$variant/bin/TesselMySqlStop.exe" ||
  { echo "FAIL: the variant build differs from the preset's even with nothing taken out"; problems=$((problems + 1)); }

echo "== builds with one flag taken out or changed"
# MISSING MARK | FROM | TO | FOR | EXPECTED CHECK
builds=(
  "ASLR (--disable-dynamicbase)|-Wl,--dynamicbase|-Wl,--disable-dynamicbase||ASLR"
  "relocations (--disable-reloc-section)|-Wl,--dynamicbase|-Wl,--dynamicbase,--disable-reloc-section||ASLR"
  "DEP (--disable-nxcompat)|-Wl,--nxcompat|-Wl,--disable-nxcompat||DEP"
  "terminal-server aware (no --tsaware)|-Wl,--tsaware|||terminal-server aware"
  "NO_SEH (no --no-seh)|-Wl,--no-seh|||NO_SEH"
  "subsystem version 6 (no --major-subsystem-version)|-Wl,--major-subsystem-version,6|||subsystem version 6.0"
  "subsystem version x.0 (--minor-subsystem-version,1)|-Wl,--minor-subsystem-version,0|-Wl,--minor-subsystem-version,1||subsystem version 6.0"
  "OS version 6 (no --major-os-version)|-Wl,--major-os-version,6|||OS version 6.0"
  "OS version x.0 (--minor-os-version,1)|-Wl,--minor-os-version,0|-Wl,--minor-os-version,1||OS version 6.0"
  "no time stamp (no --no-insert-timestamp)|-Wl,--no-insert-timestamp|||no time stamp"
  "stack protection (no -fstack-protector-strong)|-fstack-protector-strong|||stack protection in the utility's code"
  "stack protection in stop_command_text.cpp alone|-fstack-protector-strong||stop_command_text.cpp|stack protection in the utility's code"
  "stack protection in line_control.cpp alone|-fstack-protector-strong||line_control.cpp|stack protection in the utility's code"
  "own canary and fast fail (libssp's instead)|CMakeFiles/TesselMySqlStop.dir/src/stack_protector.cpp.obj||TesselMySqlStop.exe|an overwritten canary ends the process at once"
  "GUI subsystem (no -mwindows)|-mwindows|||GUI subsystem"
  "only system DLLs (no -static)|-static|||only system DLLs"
  "at most 64 KiB (not stripped, no -s)|-s|||at most 64 KiB"
)
for entry in "${builds[@]}"; do
  IFS='|' read -r mark from to for expected <<<"$entry"
  if ! build_variant "$from" "$to" "$for"; then
    echo "FAIL: could not make the fault: $mark"; problems=$((problems + 1)); continue
  fi
  report "$mark" "$expected" "$(failed_checks "$variant/bin/TesselMySqlStop.exe" "$variant/TesselMySqlStop.map")"
done

echo "== copies of the exe with bytes changed where no flag takes the mark away"
# MISSING MARK | PATCH | EXPECTED CHECK (a flag is added to a section's characteristics with +, as
# | separates the fields; the section lacks it)
patches=(
  "code not writable (.text made writable)|substr(\$d, section('.text') + 36, 4) = pack('V', unpack('V', substr(\$d, section('.text') + 36, 4)) + 0x80000000);|no section both writable and executable"
  "data not shared (.data made shared)|substr(\$d, section('.data') + 36, 4) = pack('V', unpack('V', substr(\$d, section('.data') + 36, 4)) + 0x10000000);|no shared writable section"
  "valid checksum (checksum field + 1)|my \$c = \$pe + 88; substr(\$d, \$c, 4) = pack('V', unpack('V', substr(\$d, \$c, 4)) + 1);|valid PE checksum"
  "single-byte functions (CreateProcessA imported as CreateProcessW)|\$d =~ s/CreateProcessA\\0/CreateProcessW\\0/;|no wide-character (W) forms"
  "a function it is built on (CoInitialize imported as CoInitializX)|\$d =~ s/CoInitialize\\0/CoInitializX\\0/;|the platform functions it is built on"
  "version $version (the version strings changed)|my (\$a, \$b) = (utf16('$version'), utf16('$version' =~ s/.\$/9/r)); \$d =~ s/\\Q\$a\\E/\$b/g;|file and product version"
  "original file name (changed)|my (\$a, \$b) = (utf16('TesselMySqlStop.exe'), utf16('TesselMySqlStoq.exe')); \$d =~ s/\\Q\$a\\E/\$b/;|original file name"
  "no elevation (asInvoker changed)|\$d =~ s/\"asInvoker\"/\"asInvokeX\"/;|manifest asks for no elevation"
  "Windows 10 and 11 in the manifest (GUID changed)|\$d =~ s/8e0f7a12-bfb3/8e0f7a13-bfb3/;|manifest declares Windows 10 and 11"
  "Windows 7 in the manifest (GUID changed)|\$d =~ s/35138b9a-5d96/35138b9b-5d96/;|manifest declares Windows 7"
  "the map of this exe (entry point moved)|my \$e = \$pe + 40; substr(\$d, \$e, 4) = pack('V', unpack('V', substr(\$d, \$e, 4)) + 4);|the map is this exe's"
  "PE32 for i386 (machine x86-64)|substr(\$d, \$pe + 4, 2) = pack('v', 0x8664);|PE32 for i386"
)
for entry in "${patches[@]}"; do
  IFS='|' read -r mark patch expected <<<"$entry"
  keep=
  [[ $mark == "valid checksum"* ]] && keep=1
  if ! copy=$(KEEP_CHECKSUM=$keep patch_copy patched "$patch"); then
    echo "FAIL: could not make the fault: $mark"; problems=$((problems + 1)); continue
  fi
  report "$mark" "$expected" "$(failed_checks "$copy" "$map")"
done

echo
if [ $problems -eq 0 ]; then
  echo "every missing mark was caught by its check"
else
  echo "FAIL: $problems problem(s) above"
  exit 1
fi
