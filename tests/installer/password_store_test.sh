#!/usr/bin/env bash
# The kept password of both includes: TesselNewPassword, TesselSavePassword, TesselLoadPassword and
# TesselForgetPassword, called from tests/installer/nsis/password_test.nsi (built Unicode and ANSI) and
# tests/installer/innosetup/password_test.iss; each engine's cases in parts that run side by side,
# each part in a new Wine prefix of its own (its server is ended to search its files for the
# passwords that part used), across-engines in the suite's:
#
#   password_store_test.sh BIN_DIR MAKENSIS ISCC CASE
#
# CASE is one of case_table below (`--list` prints them); docs/testing.md says what each shows.
# With PASSWORD_TEST_KEEP set, the case's temporary folder is kept (and named) for a look afterwards.
case_table=(
  nsis-unicode "the kept password's macros in a Unicode NSIS test installer and its uninstaller, in code page 1252"
  nsis-unicode-installations "the installation recorded beside the password, in the Unicode NSIS test installer"
  nsis-unicode-values "keys that existed, values forgotten, damaged or sealed by other code, new passwords, in the Unicode NSIS test installer"
  nsis-unicode-planted "keys planted before a Save, in the Unicode NSIS test installer"
  nsis-unicode-932 "the Unicode NSIS test installer in code page 932"
  nsis-unicode-draw "the spread of 5,000 new passwords of the Unicode NSIS test installer (32-bit Windows only)"
  nsis-unicode-server "a new password of the Unicode NSIS test installer stopping a real server"
  nsis-ansi "the same as nsis-unicode, built ANSI"
  nsis-ansi-installations "the same as nsis-unicode-installations, built ANSI"
  nsis-ansi-values "the same as nsis-unicode-values, built ANSI"
  nsis-ansi-planted "the same as nsis-unicode-planted, built ANSI"
  nsis-ansi-932 "the same as nsis-unicode-932, built ANSI"
  nsis-ansi-server "the same as nsis-unicode-server, built ANSI"
  innosetup "the kept password's functions in an Inno Setup test setup, in code page 1252"
  innosetup-932 "the Inno Setup test setup in code page 932"
  innosetup-server "a new password of the Inno Setup test setup stopping a real server"
  across-engines "what each of the three saves, the other two load and forget"
)
usage_arguments="BIN_DIR MAKENSIS ISCC CASE"
# shellcheck source=tests/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
# shellcheck source=tests/installer/lib.sh
source "$(dirname "$0")/lib.sh"
take_case_arguments 4 "$@"
bin_dir=$1
makensis=$2
iscc=$3
case_name=$4

[ -f "$iscc" ] || skip "no Inno Setup compiler at $iscc (ensure_tools of scripts/lib/packages.sh fetches it)"
[ "$case_name" = nsis-unicode-draw ] && [ "${TESSEL_WINDOWS:-win32}" != win32 ] &&
  skip "the draw runs in the 32-bit Windows only: the generator's code and the system's generator are the same in both"

start_work password-store
prefix_started=false
# What runs in the background, by process_name (scripts/lib/processes.sh): ended at the end.
rounds=()
cleanup() {
  local round
  # across-engines' rounds first: one may still run when the other failed.
  for round in "${rounds[@]}"; do signal_process "$round"; done
  wait 2>/dev/null
  stop_scratch_server
  if $prefix_started; then
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
  fi
  [ -n "${PASSWORD_TEST_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}

key_root='Software\Tessel Password Test'
if [ "$case_name" = across-engines ]; then
  # In the suite's prefix, under a key of its own, with what a run killed midway left removed first.
  key_root+='\Across engines'
  wine reg delete "HKLM\\$key_root" /f /reg:32 </dev/null >/dev/null 2>&1
  # And a temporary folder of its own (run_command_line.exe's RUN_COMMAND_LINE_TEMP): the Inno Setup
  # test setup's copy of itself keeps apart from other setups of the prefix.
  mkdir -p "$work/temp"
  export RUN_COMMAND_LINE_TEMP
  RUN_COMMAND_LINE_TEMP=$(windows_path "$work/temp")
else
  # A new prefix of the suite's architecture (a copy of the prepared one where there is one), with a
  # Wine server of its own: the case ends it to search the prefix's files, which would take the
  # suite's server from every other test.
  new_windows_prefix "$work/prefix" || fail "could not make the prefix $work/prefix"
  export WINEPREFIX=$work/prefix WINEARCH=${WINEARCH:-win32} WINEDEBUG=-all
  prefix_started=true
  # Kept between the case's steps, and ending by itself a minute after its last program when the
  # case is killed before its cleanup.
  setsid wineserver -p60 </dev/null >/dev/null 2>&1
  setsid wine cmd /c exit </dev/null >/dev/null 2>&1
  [ -d "$WINEPREFIX/drive_c/windows" ] || fail "Wine did not make the prefix $WINEPREFIX"
fi
# What changed after this are the files searched for the passwords.
touch "$work/prefix-made"

key_tool=$(windows_path "$bin_dir/password_key.exe")

# Builds the test installer of an engine (nsis-unicode, nsis-ansi, innosetup) into $work/ENGINE.
build_engine() {
  local engine=$1
  mkdir -p "$work/$engine"
  case $engine in
    nsis-unicode) cp "$here/nsis/password_test.nsi" "$work/$engine/" &&
      "$makensis" -V2 "-X!addincludedir \"$repo/installer\"" "$work/$engine/password_test.nsi" ;;
    nsis-ansi) cp "$here/nsis/password_test.nsi" "$work/$engine/" &&
      "$makensis" -V2 -DANSI "-X!addincludedir \"$repo/installer\"" "$work/$engine/password_test.nsi" ;;
    innosetup)
      # Once for its sources (tests/installer/lib.sh), for every case and either Windows.
      inno_build "$here/innosetup" password_test.iss "/I$(windows_path "$repo/installer")" &&
        cp "$INNO_BUILT/password_test.exe" "$work/$engine/" ;;
  esac || fail "could not build the $engine test installer"
  [ -f "$work/$engine/password_test.exe" ] || fail "no $engine test installer was written"
}

# The cases of one run: operation, key, argument and what its result line must hold, four entries
# a case. An argument "raw:HEX" is those bytes as they stand, for the ANSI build's own code page.
cases=()
add() { cases+=("$1" "$2" "$3" "$4"); }
# A run of password_key.exe from the test installer, in the same Wine session (with a fourth
# argument: the value that dump reads).
add_key_tool() { add exec "$key_tool" "$1 \"$2\" $(windows_path "$work")\\$3${4:+ $4}" "code=0"; }

# Writes the cases for ENGINE in CODE_PAGE, runs its test installer (or, with "uninstaller", the
# uninstaller that the NSIS test installer wrote) under LOCALE, and checks each result line; the
# lines stay in $work/results.clean.
run_cases() {
  local engine=$1 code_page=$2 locale=$3 program=${4:-installer}
  python3 - "$work/cases" "$engine" "$code_page" "${cases[@]}" <<'PY' || fail "could not write the cases"
import sys
path, engine, code_page, items = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
out = bytearray()
for i in range(0, len(items), 4):
    op, key, arg, expect = items[i:i + 4]
    flag = "set" if "errors=0" in expect else "clear"
    for text in (op, key, arg, flag):
        if text.startswith("raw:"):
            data = bytes.fromhex(text[4:])
        elif engine == "nsis-ansi":
            data = text.encode("cp" + code_page)
        else:
            data = None
        if engine == "nsis-unicode":
            out += (data.decode("cp" + code_page) if data is not None else text).encode("utf-16-le") + "\r\n".encode("utf-16-le")
        elif engine == "innosetup":
            out += (data.decode("cp" + code_page) if data is not None else text).encode("utf-8") + b"\r\n"
        else:
            out += data + b"\r\n"
bom = {"nsis-unicode": b"\xff\xfe", "innosetup": b"\xef\xbb\xbf"}.get(engine, b"")
open(path, "wb").write(bom + bytes(out))
PY
  export PASSWORD_TEST_CASES PASSWORD_TEST_RESULTS PASSWORD_TEST_DETAILS
  PASSWORD_TEST_CASES=$(windows_path "$work/cases")
  PASSWORD_TEST_RESULTS=$(windows_path "$work/results")
  PASSWORD_TEST_DETAILS=$(windows_path "$work/$engine/$program-details.txt")
  rm -f "$work/results"
  local command_line
  command_line="\"$(windows_path "$work/$engine/password_test.exe")\""
  [ "$engine" = innosetup ] &&
    command_line+=" /VERYSILENT /SUPPRESSMSGBOXES /LOG=\"$(windows_path "$work/$engine/setup.log")\""
  # Run in place (_?=), so that it returns once it has run.
  [ "$program" = uninstaller ] &&
    command_line="\"$(windows_path "$work/$engine/un/password_uninstall.exe")\" _?=$(windows_path "$work/$engine/un")"
  # Far above the seconds that a run takes on a loaded machine (run_limit: a longer run's).
  local limit=${run_limit:-900}
  RUN_COMMAND_LINE=$command_line LC_ALL=$locale timeout "$limit" wine "$bin_dir/run_command_line.exe" >"$work/run.log" 2>&1
  [ $? -eq 124 ] && fail "the $engine test installer was still running after $limit s"
  [ -f "$work/results" ] || { cat "$work/run.log"; fail "the $engine test installer wrote no results"; }
  sed '1s/^\xEF\xBB\xBF//' "$work/results" | tr -d '\r' >"$work/results.clean"
  local i=0 line field
  while IFS= read -r line; do
    [ $i -lt ${#cases[@]} ] || fail "$engine: more results than cases: $line"
    local what="$engine $program ($locale): ${cases[i]} '${cases[i + 1]}' '${cases[i + 2]}'"
    [ "${cases[i]}" = exec ] && what="$engine $program ($locale): ${cases[i + 2]%% *}"
    for field in ${cases[i + 3]}; do
      [[ " $line " == *" $field "* ]] || fail "$what: $line, not $field"
    done
    if [[ $engine == nsis-* && ${cases[i]} != exec ]]; then
      [[ $line == *" registers= stack=same"* ]] || fail "$what: registers or stack changed: $line"
    fi
    i=$((i + 4))
  done <"$work/results.clean"
  [ $i -eq ${#cases[@]} ] || fail "$engine: $((i / 4)) results for $((${#cases[@]} / 4)) cases"
  cases=()
}

out_of() { tr -d '\r' <"$work/$1"; }
# Waits up to 120 s for the file FILE of the case's folder.
wait_for_file() {
  local waited=0
  until [ -f "$work/$1" ]; do
    [ $waited -lt 1200 ] || return 1
    sleep 0.1
    waited=$((waited + 1))
  done
}
protected_dacl='D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)'

# Keys planted before a Save as someone may have left them (password_key.exe plant: owner Users, a
# DACL that lets Users read, a value, a readable subkey), each with handles that a process opened on
# it and keeps through the Save. Without a record, or with this installation's, the key is made anew:
# the Save's owner and DACL, no old subkey, and the old handles name a deleted key (1018,
# ERROR_KEY_DELETED). With another installation's, the Save refuses and changes nothing.
planted_key_cases() {
  local engine=$1 key=$2 password=$3 i
  local names=("Planted" "Planted same" "Planted other")
  add exec "$key_tool" "plant \"$key\\Planted\"" "code=0"
  add exec "$key_tool" "plant \"$key\\Planted same\" \"C:\\Tessel Test\"" "code=0"
  add exec "$key_tool" "plant \"$key\\Planted other\" \"C:\\Other Folder\"" "code=0"
  run_cases "$engine" 1252 de_DE.UTF-8
  for i in 0 1 2; do
    wine "$bin_dir/password_key.exe" hold "$key\\${names[i]}" "$(windows_path "$work")\\ready-$i" \
      "$(windows_path "$work")\\go-$i" "$(windows_path "$work")\\held-$i.txt" </dev/null >/dev/null 2>&1 &
    rounds+=("$(process_name $!)")
  done
  for i in 0 1 2; do
    wait_for_file "ready-$i" || fail "$engine: password_key.exe opened no handle on ${names[i]} within 120 s"
  done
  for i in 0 1 2; do
    if [ $i -eq 2 ]; then
      add save "$key\\${names[i]}" "$password" "errors=1"
    else
      add save "$key\\${names[i]}" "$password" "errors=0"
      add load "$key\\${names[i]}" "$password" "errors=0 match=1"
    fi
    add_key_tool security "$key\\${names[i]}" "planted-security-$i.txt"
    add_key_tool dump "$key\\${names[i]}\\Planted" "planted-subkey-$i.txt" Planted
    add_key_tool dump "$key\\${names[i]}" "planted-value-$i.txt"
    add_key_tool dump "$key\\${names[i]}" "planted-record-$i.txt" TesselInstallation
  done
  run_cases "$engine" 1252 de_DE.UTF-8
  for i in 0 1 2; do
    touch "$work/go-$i"
    wait_for_file "held-$i.txt" || fail "$engine: password_key.exe read nothing through its handle on ${names[i]} within 120 s"
  done
  local planted_security='O:BUD:(A;OICI;KR;;;BU)(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)'
  for i in 0 1; do
    [ "$(out_of "planted-security-$i.txt")" = "O:BA$protected_dacl" ] ||
      fail "$engine: ${names[i]} ended with $(out_of "planted-security-$i.txt"), not O:BA$protected_dacl"
    [ "$(out_of "planted-subkey-$i.txt")" = "no key" ] ||
      fail "$engine: ${names[i]} kept its subkey: $(out_of "planted-subkey-$i.txt")"
    [ "$(out_of "held-$i.txt")" = "value=1018 subkey=1018" ] ||
      fail "$engine: a handle opened on ${names[i]} before the Save read $(out_of "held-$i.txt"), not a deleted key (1018)"
    [ "$(out_of "planted-record-$i.txt")" = "type=1 size=30 hex=$(utf16_hex 'C:\Tessel Test')0000" ] ||
      fail "$engine: ${names[i]} records $(out_of "planted-record-$i.txt")"
  done
  [ "$(out_of planted-security-2.txt)" = "$planted_security" ] ||
    fail "$engine: a refused Save changed the owner or DACL of another installation's key: $(out_of planted-security-2.txt)"
  [ "$(out_of planted-subkey-2.txt)" = "type=1 size=16 hex=$(utf16_hex planted)0000" ] ||
    fail "$engine: a refused Save changed another installation's subkey: $(out_of planted-subkey-2.txt)"
  [ "$(out_of planted-value-2.txt)" = "type=3 size=7 hex=$(ascii_hex planted)" ] ||
    fail "$engine: a refused Save changed another installation's value: $(out_of planted-value-2.txt)"
  [ "$(out_of planted-record-2.txt)" = "type=1 size=32 hex=$(utf16_hex 'C:\Other Folder')0000" ] ||
    fail "$engine: a refused Save changed another installation's record: $(out_of planted-record-2.txt)"
  [ "$(out_of held-2.txt)" = "value=0 subkey=0" ] ||
    fail "$engine: a handle on another installation's key read $(out_of held-2.txt) after a refused Save"
  echo "planted keys: made anew (owner, DACL, no subkey, old handles on a deleted key), or refused for another installation"
}

# The passwords that must be in no file of the prefix once its server has ended.
secrets=()
# What every part of an engine keeps and refuses: the password kept, with a character of code page
# 1252 beyond ASCII.
password="Kept-Pw1é"

# An engine's run in code page 1252 of the groups of cases named (for NSIS, with kept, its
# uninstaller's run too), and what they left: kept, the password saved, loaded, refused and the
# key's DACL; installations, the installation recorded beside it (NSIS; the Inno Setup test setup's
# run of kept has installation_cases); values, keys that existed, values forgotten, damaged or sealed
# by other code, and new passwords.
main_part() {
  local engine=$1 key="$key_root\\$1" groups=" ${*:2} "
  local long63 i
  long63=$(printf 'x%.0s' $(seq 62))é
  secrets+=("$password")
  [[ $groups == *" values "* ]] || secrets+=("$long63")

  if [[ $engine == nsis-* && $groups == *" kept "* ]]; then
    # After a Save, and after a Load, of a password of 63 units, no part of its UTF-16 buffer stays
    # in the installer's freed memory: its second half after zeros is what a wipe of the first half
    # alone leaves. First in the run: later, the installer's heap gives the freed block out again
    # before the scan (under Wine 8, also the Load's block in every run).
    local scanned half
    scanned=Scan-$(printf '%s' {a..z} {0..9} {A..Z} | cut -c1-58)
    half=00000000$(utf16_hex "${scanned:32}")
    secrets+=("$scanned")
    add save "$key\\Scanned" "$scanned" "errors=0"
    add_key_tool scan-parent "$half" scanned-saved.txt
    add load "$key\\Scanned" "$scanned" "errors=0 match=1"
    add_key_tool scan-parent "$half" scanned-loaded.txt
    add forget "$key\\Scanned" "" "errors=0"
  fi
  [[ $groups == *" kept "* ]] && kept_cases
  [[ $groups == *" installations "* ]] && nsis_installation_cases
  [[ $groups == *" values "* ]] && value_cases
  [ "$engine" = innosetup ] && installation_cases "$engine"
  local uninstaller_run=false
  [[ $groups == *" kept "* ]] && uninstaller_run=true
  if [[ $engine == nsis-* ]] && $uninstaller_run; then
    mkdir -p "$work/$engine/un"
    export PASSWORD_TEST_UNINSTALLER
    PASSWORD_TEST_UNINSTALLER=$(windows_path "$work/$engine/un")\\password_uninstall.exe
  fi
  run_cases "$engine" 1252 de_DE.UTF-8
  unset PASSWORD_TEST_UNINSTALLER
  cp "$work/results.clean" "$work/results-1252"
  [ "$engine" = innosetup ] && { check_installation_cases "$engine"; made_anew_case "$engine"; }
  if [[ $engine == nsis-* ]] && $uninstaller_run; then
    # The macros' code in the uninstaller, which has a copy of its own.
    add save "$key\\Uninstaller" "$password" "errors=0"
    add load "$key\\Uninstaller" "$password" "errors=0 match=1"
    add save "$key\\Uninstaller" 'ab"cd' "errors=1"
    add forget "$key\\Uninstaller" "" "errors=0"
    add load "$key\\Uninstaller" "" "errors=1 empty=1"
    add new "" "" "errors=0"
    run_cases "$engine" 1252 de_DE.UTF-8 uninstaller
    grep -q '^new errors=0 value=[A-Za-z0-9]\{24\} ' "$work/results.clean" || fail "$engine: the uninstaller made no new password"
  fi
  [[ $groups == *" kept "* ]] && check_kept
  [[ $groups == *" installations "* ]] && check_nsis_installations
  [[ $groups == *" values "* ]] && check_values
  check_engine_logs "$engine"
  if [[ $groups == *" kept "* || $groups == *" installations "* ]]; then
    check_prefix "$key\\Kept"
  else
    check_prefix "$key\\Sealed by another"
  fi
  local named=${groups# }
  named=${named% }
  echo "PASS: $engine: in code page 1252, the cases of ${named// /, } as they should be"
}

# main_part's groups of cases (its engine, key, password and long63), and their checks once run.
kept_cases() {
  add forget "$key\\Never" "" "errors=0"
  # Refused before anything is written, into a key that does not exist.
  local refused=("" "$(printf 'a%.0s' $(seq 64))" "ab cd" 'ab"cd' $'ab\tcd' $'ab\x7fcd' "ab$(printf 'é%.0s' $(seq 63))")
  if [ "$engine" != nsis-ansi ]; then
    # Outside code page 1252, and only a best-fit look-alike there: a with a macron (a), a
    # fullwidth quote (").
    refused+=("abř" "abā" "ab＂cd")
  fi
  for i in "${refused[@]}"; do add save "$key\\Refused" "$i" "errors=1"; done
  add_key_tool dump "$key\\Refused" refused.txt
  add save "" "$password" "errors=1"
  add load "" "" "errors=1 empty=1"
  add forget "" "" "errors=1"

  add save "$key\\Kept" "$password" "errors=0"
  add load "$key\\Kept" "$password" "errors=0 match=1"
  add_key_tool dacl "$key\\Kept" kept-dacl.txt
  add_key_tool dump "$key\\Kept" kept-dump.txt
  add_key_tool open "$key\\Kept" kept-open.txt
  # Refused over a kept value: it stays.
  add save "$key\\Kept" 'ab"cd' "errors=1"
  add save "$key\\Kept" "$(printf 'a%.0s' $(seq 64))" "errors=1"
  add load "$key\\Kept" "$password" "errors=0 match=1"
  add save "$key\\Kept" "$long63" "errors=0"
  add load "$key\\Kept" "$long63" "errors=0 match=1"
  add save "$key\\Kept" "$password" "errors=0"
}

nsis_installation_cases() {
  add save "$key\\Kept" "$password" "errors=0"
  # Owned by Administrators; the installation it belongs to recorded beside it ("C:\Tessel Test"
  # unless a case names another). Another installation's password is not replaced: value and
  # record stay. The same installation, as paths compare (case aside), makes it anew.
  add_key_tool security "$key\\Kept" kept-security.txt
  add_key_tool dump "$key\\Kept" kept-record.txt TesselInstallation
  add_key_tool dump "$key\\Kept" kept-before-other.txt
  add save "$key\\Kept|C:\\Other Folder" "$long63" "errors=1"
  add save "$key\\Kept|C:\\Tessel Test\\Sub" "$long63" "errors=1"
  add_key_tool dump "$key\\Kept" kept-after-other.txt
  add_key_tool dump "$key\\Kept" kept-record-after-other.txt TesselInstallation
  add load "$key\\Kept" "$password" "errors=0 match=1"
  add save "$key\\Kept|c:\\tessel TEST" "$long63" "errors=0"
  add_key_tool dump "$key\\Kept" kept-record-same.txt TesselInstallation
  add load "$key\\Kept" "$long63" "errors=0 match=1"
  add save "$key\\Kept" "$password" "errors=0"
  # An installation that is empty or holds a control character: refused, nothing written.
  local installations=("" $'C:\\a\tb' $'C:\\a\x01b' $'C:\\a\x7fb')
  [ "$engine" = nsis-unicode ] && installations+=($'C:\\a\u0085b' $'C:\\a\u009fb')
  for i in "${installations[@]}"; do add save "$key\\Refused|$i" "$password" "errors=1"; done
  add_key_tool dump "$key\\Refused" refused-installation.txt
}

value_cases() {
  # A key that existed before, with a value of another program's and Wine's default DACL; the
  # other program's value written again after the Save (which makes the key anew).
  add exec "$key_tool" "other \"$key\\Existing\"" "code=0"
  add save "$key\\Existing" "$password" "errors=0"
  add_key_tool dacl "$key\\Existing" existing-dacl.txt
  add_key_tool dump "$key\\Existing" existing-other.txt Other
  add exec "$key_tool" "other \"$key\\Existing\"" "code=0"
  add forget "$key\\Existing" "" "errors=0"
  add_key_tool dump "$key\\Existing" existing-dump.txt
  add save "$key\\Forgotten" "$password" "errors=0"
  add forget "$key\\Forgotten" "" "errors=0"
  add_key_tool dump "$key\\Forgotten" forgotten-dump.txt
  add forget "$key\\Forgotten" "" "errors=0"
  add load "$key\\Forgotten" "x" "errors=1 empty=1"

  local damage
  for damage in flip cut sz delete; do
    add save "$key\\Damaged $damage" "$password" "errors=0"
    add exec "$key_tool" "$damage \"$key\\Damaged $damage\"" "code=0"
    add load "$key\\Damaged $damage" "" "errors=1 empty=1"
  done
  # Nothing left to forget but the key: that succeeds, and the key goes.
  add forget "$key\\Damaged delete" "" "errors=0"
  add_key_tool dump "$key\\Damaged delete" damaged-forgotten.txt
  # Decrypts, but to something that the utility refuses: a quote, a zero unit after the password,
  # an odd byte more, 64 units, UTF-8 instead of UTF-16.
  local sealed=("$(utf16_hex 'ab"cd')" "$(utf16_hex "$password")0000" "$(utf16_hex "$password")41"
                "$(utf16_hex "$(printf 'a%.0s' $(seq 64))")" "$(ascii_hex "abc")")
  for i in "${!sealed[@]}"; do
    add exec "$key_tool" "seal \"$key\\Sealed $i\" ${sealed[i]}" "code=0"
    add load "$key\\Sealed $i" "" "errors=1 empty=1"
  done
  # Written by other code of a product, as the guide describes the format: loads.
  add exec "$key_tool" "seal \"$key\\Sealed by another\" $(utf16_hex "$password")" "code=0"
  add load "$key\\Sealed by another" "$password" "errors=0 match=1"
  for i in $(seq 20); do add new "" "" "errors=0"; done
}

check_kept() {
  [ "$(out_of refused.txt)" = "no key" ] || fail "$engine: refused passwords wrote $(out_of refused.txt)"
  [ "$(out_of kept-dacl.txt)" = "$protected_dacl" ] ||
    fail "$engine: the key's DACL is $(out_of kept-dacl.txt), not $protected_dacl"
  local dump
  dump=$(out_of kept-dump.txt)
  [[ $dump == "type=3 size="[1-9]*" hex="* ]] || fail "$engine: the kept value is $dump, not REG_BINARY"
  local hex=${dump##*hex=}
  for i in "$(ascii_hex "$password")" "$(utf16_hex "$password")" "$(ascii_hex "$(ascii_hex "$password")")"; do
    [[ $hex == *"$i"* ]] && fail "$engine: the kept value holds the password ($i)"
  done
  [ "$(out_of kept-open.txt)" = "hex=$(utf16_hex "$password")" ] ||
    fail "$engine: the value decrypts to $(out_of kept-open.txt), not the password's UTF-16LE"
  if [[ $engine == nsis-* ]]; then
    for i in saved loaded; do
      [ "$(out_of "scanned-$i.txt")" = "count=0" ] ||
        fail "$engine: the second half of the password's UTF-16 buffer stayed in the installer's memory once $i ($(out_of "scanned-$i.txt"))"
    done
  fi
}

check_nsis_installations() {
  [ "$(out_of kept-security.txt)" = "O:BA$protected_dacl" ] ||
    fail "$engine: the key's owner and DACL are $(out_of kept-security.txt), not O:BA$protected_dacl"
  [ "$(out_of kept-record.txt)" = "type=1 size=30 hex=$(utf16_hex 'C:\Tessel Test')0000" ] ||
    fail "$engine: the installation recorded is $(out_of kept-record.txt), not C:\Tessel Test as REG_SZ"
  [ "$(out_of kept-after-other.txt)" = "$(out_of kept-before-other.txt)" ] ||
    fail "$engine: a Save for another installation changed the kept value"
  [ "$(out_of kept-record-after-other.txt)" = "$(out_of kept-record.txt)" ] ||
    fail "$engine: a Save for another installation changed the record: $(out_of kept-record-after-other.txt)"
  [ "$(out_of kept-record-same.txt)" = "type=1 size=30 hex=$(utf16_hex 'c:\tessel TEST')0000" ] ||
    fail "$engine: a Save for the same installation recorded $(out_of kept-record-same.txt)"
  [ "$(out_of refused-installation.txt)" = "no key" ] ||
    fail "$engine: refused installations wrote $(out_of refused-installation.txt)"
}

check_values() {
  [ "$(out_of existing-dacl.txt)" = "$protected_dacl" ] ||
    fail "$engine: the DACL of a key that existed is $(out_of existing-dacl.txt), not $protected_dacl"
  [ "$(out_of existing-dump.txt)" = "no value" ] ||
    fail "$engine: forget in a key with another value left $(out_of existing-dump.txt), not the key without the value"
  [ "$(out_of damaged-forgotten.txt)" = "no key" ] ||
    fail "$engine: forget in a key whose value had gone left $(out_of damaged-forgotten.txt), not no key"
  # (The Inno Setup test setup's in check_installation_cases.)
  if [[ $engine == nsis-* ]]; then
    [ "$(out_of existing-other.txt)" = "no value" ] ||
      fail "$engine: the Save kept another program's value in a key that existed: $(out_of existing-other.txt)"
  fi
  [ "$(out_of forgotten-dump.txt)" = "no key" ] ||
    fail "$engine: forget left $(out_of forgotten-dump.txt), not no key"

  # New passwords: 20, distinct, each 24 letters and digits.
  local new=()
  mapfile -t new < <(sed -n 's/^new errors=0 value=//p' "$work/results-1252" | cut -d' ' -f1)
  [ ${#new[@]} -eq 20 ] || fail "$engine: ${#new[@]} new passwords, not 20"
  for i in "${new[@]}"; do
    [[ $i =~ ^[A-Za-z0-9]{24}$ ]] || fail "$engine: a new password '$i' is not 24 letters and digits"
  done
  [ "$(printf '%s\n' "${new[@]}" | sort -u | wc -l)" -eq 20 ] || fail "$engine: the new passwords repeat"
  secrets+=("${new[@]}")
}

# Keys planted before a Save (NSIS), in a prefix of their own.
planted_part() {
  local engine=$1 key="$key_root\\$1"
  secrets+=("$password")
  planted_key_cases "$engine" "$key" "$password"
  check_engine_logs "$engine"
  check_prefix "$key\\Planted"
  echo "PASS: $engine: keys planted before a Save made anew, or refused for another installation"
}

# An engine's run in code page 932.
code_page_932_part() {
  local engine=$1 key="$key_root\\$1"
  # In code page 932: double-byte characters count as two bytes; bytes that do not round-trip.
  local kanji=日 dbcs63 dbcs64
  dbcs63=a$(printf "$kanji%.0s" $(seq 31))
  dbcs64=$(printf "$kanji%.0s" $(seq 32))
  secrets+=("$dbcs63")
  add save "$key\\Refused 932" "$dbcs64" "errors=1"
  if [ "$engine" = nsis-ansi ]; then
    # A lead byte before a byte that cannot follow it; a character whose code page form is another
    # pair.
    add save "$key\\Refused 932" "raw:507781307878" "errors=1"
    add save "$key\\Refused 932" "raw:5077ed40" "errors=1"
  else
    add save "$key\\Refused 932" "abé" "errors=1"
  fi
  add_key_tool dump "$key\\Refused 932" refused-932.txt
  add save "$key\\Kept 932" "$dbcs63" "errors=0"
  add load "$key\\Kept 932" "$dbcs63" "errors=0 match=1"
  add_key_tool open "$key\\Kept 932" kept-932-open.txt
  add forget "$key\\Kept 932" "" "errors=0"
  # Kept, for the search of the registry's files.
  add save "$key\\Kept 932" "$dbcs63" "errors=0"
  run_cases "$engine" 932 ja_JP.UTF-8
  [ "$(out_of refused-932.txt)" = "no key" ] || fail "$engine: refused passwords in 932 wrote $(out_of refused-932.txt)"
  [ "$(out_of kept-932-open.txt)" = "hex=$(utf16_hex "$dbcs63")" ] ||
    fail "$engine: a double-byte password decrypts to $(out_of kept-932-open.txt), not its UTF-16LE"
  check_engine_logs "$engine"
  check_prefix "$key\\Kept 932"
  echo "PASS: $engine: double-byte passwords kept and refused as they should be in code page 932"
}

# A new password, as a product gives it to its server's account, stops that server.
server_part() {
  local engine=$1 new
  add new "" "" "errors=0"
  run_cases "$engine" 1252 de_DE.UTF-8
  new=$(sed -n 's/^new errors=0 value=//p' "$work/results.clean" | cut -d' ' -f1)
  [[ $new =~ ^[A-Za-z0-9]{24}$ ]] || fail "$engine: the new password '$new' is not 24 letters and digits"
  secrets+=("$new")
  start_scratch_server "$work/server" "$new" || fail "could not start the scratch server"
  mkdir -p "$work/admin client"
  ln -s "$(command -v mariadb-admin)" "$work/admin client/mariadb-admin.exe"
  (cd "$(dirname "$SCRATCH_SOCKET")" && TESSEL_ADMIN_PASSWORD=$new run_windows_command_line "$bin_dir" \
    "\"$(windows_path "$bin_dir/TesselMySqlStop.exe")\" \"$(windows_path "$work/admin client/mariadb-admin.exe")\" $SCRATCH_PORT" >/dev/null) ||
    fail "the utility exited with $?"
  wait_for_scratch_server_exit 120 || fail "$engine: the server still ran 120 s after the utility, with a new password"
  grep -q "Shutdown complete" "$SCRATCH_LOG" || fail "$engine: the server's log does not say that the shutdown completed"
  check_engine_logs "$engine" no-programs
  check_prefix
  echo "PASS: $engine: a new password stopped a real server through the utility"
}

# 5,000 new passwords of the Unicode NSIS test installer, for their characters' spread: A-H a
# quarter more likely (bytes of 248 and more kept) add about 750 to the chi-square; 'A' alone about
# 120 (caught about 98 times in 100). In the 32-bit Windows only: the generator's code is the same in
# the ANSI build, and the system's generator the same in both Windows.
draw_part() {
  local engine=$1 round
  # In 8 runs at once, each in a folder of its own (its cases, results and installer's details).
  for round in 1 2 3 4 5 6 7 8; do
    (
      work=$work/draw-$round
      mkdir -p "$work/$engine"
      cp "$work/../$engine/password_test.exe" "$work/$engine/"
      add draw "$(windows_path "$work")\\drawn.txt" 625 "failures=0"
      run_limit=1800 run_cases "$engine" 1252 de_DE.UTF-8
      [ -f "$work/$engine/installer-details.txt" ] || fail "$engine: the installer wrote no details"
    ) &
    rounds+=("$(process_name $!)")
  done
  for round in "${rounds[@]}"; do
    wait "${round%% *}" || fail "$engine: a run that draws 625 passwords failed"
  done
  cat "$work"/draw-*/drawn.txt >"$work/drawn.txt"
  check_spread "$engine" drawn.txt 5000
  mapfile -t -O ${#secrets[@]} secrets < <(tr -d '\r' <"$work/drawn.txt")
  check_not_in "$work"/draw-*/"$engine"/installer-details.txt
  check_prefix
  echo "PASS: $engine: 5,000 new passwords with their characters equally likely"
}

# Each of the 62 characters equally likely in the COUNT new passwords of FILE (of the case's
# folder): the chi-square of their counts (61 degrees of freedom) is above 130 once in about 1.5
# million fair runs.
check_spread() {
  local engine=$1 file=$2 count=$3 chi_square
  chi_square=$(tr -d '\r' <"$work/$file" | python3 -c '
import sys, collections
count = int(sys.argv[1])
alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
lines = sys.stdin.read().split()
assert len(lines) == count and all(len(l) == 24 and set(l) <= set(alphabet) for l in lines)
counts = collections.Counter("".join(lines))
expected = 24 * count / 62
print("%.1f" % sum((counts[c] - expected) ** 2 / expected for c in alphabet))' "$count") ||
    fail "$engine: the drawn passwords are not $count of 24 letters and digits"
  echo "chi-square of $count new passwords' characters: $chi_square (61 degrees of freedom)"
  python3 -c "import sys; sys.exit(float(sys.argv[1]) > 130)" "$chi_square" ||
    fail "$engine: the new passwords' characters are not equally likely: chi-square $chi_square, above 130"
}

# No password in what the test installer of the part's last run logged: the NSIS installer's details
# (which name each program it ran, unless given no-programs; the lines of the cases' own seal runs,
# whose arguments are passwords in hex, left out) and its uninstaller's, the Inno Setup test setup's
# log.
check_engine_logs() {
  local engine=$1 programs=${2:-} details=$work/$1/installer-details.txt
  if [[ $engine == nsis-* ]]; then
    [ -f "$details" ] || fail "$engine: the installer wrote no details"
    [ "$programs" = no-programs ] || grep -q "^Execute: " "$details" || fail "$engine: no details were read"
    grep -v "^Execute: .*password_key\.exe\" seal " "$details" >"$details.searched"
    check_not_in "$details.searched" "$work/$engine/uninstaller-details.txt"
  else
    grep -q "InitializeSetup returned False" "$work/$engine/setup.log" || fail "the setup's log is not complete"
    check_not_in "$work/$engine/setup.log"
  fi
}

# The Inno Setup include's cases of this kind, for its run in code page 1252 (main_part's KEY and
# password), checked by check_installation_cases: the owner and the installation recorded after a
# Save; installations refused; another installation's key refused, nothing of it changed; the same
# installation in other letter cases (beyond ASCII too, as Windows compares paths) made anew with
# the text given; a key that existed made anew; the spread of many new passwords.
installation_cases() {
  local engine=$1 key="$key_root\\$1" installation name
  local password="Kept-Pw1é" other='C:\Program Files\Another Product'
  add_key_tool security "$key\\Kept" kept-security.txt
  add_key_tool dump "$key\\Kept" kept-installation.txt TesselInstallation
  # None, a control character (C0, DEL, C1).
  for installation in "" $'C:\\Product\tTab' $'C:\\Product\x7f' $'C:\\Product\u0085'; do
    add save "$key\\Refused installation|$installation" "$password" "errors=1"
  done
  add_key_tool dump "$key\\Refused installation" refused-installation.txt
  add exec "$key_tool" "plant \"$key\\Another's\" \"$other\"" "code=0"
  for name in before after; do
    [ $name = after ] && add save "$key\\Another's" "$password" "errors=1"
    add_key_tool security "$key\\Another's" "another-security-$name.txt"
    add_key_tool dump "$key\\Another's" "another-value-$name.txt"
    add_key_tool dump "$key\\Another's" "another-installation-$name.txt" TesselInstallation
    add_key_tool dump "$key\\Another's\\Planted" "another-subkey-$name.txt" Planted
  done
  add save "$key\\Cyrillic|C:\\Программы\\Продукт" "$password" "errors=0"
  add save "$key\\Cyrillic|c:\\ПРОГРАММЫ\\продукт" "$password" "errors=0"
  add save "$key\\Cyrillic|C:\\Программы\\Другой" "$password" "errors=1"
  add_key_tool dump "$key\\Cyrillic" cyrillic-installation.txt TesselInstallation
  # Enough passwords that a character a quarter more likely than the others stands out.
  add draw "$(windows_path "$work")\\drawn.txt" 10000 "failures=0"
}

# What password_key.exe's dump says of TEXT as a REG_SZ (UTF-16LE with its terminator).
reg_sz_dump() {
  local hex
  hex=$(utf16_hex "$1")0000
  echo "type=1 size=$((${#hex} / 2)) hex=$hex"
}

check_installation_cases() {
  local engine=$1 name
  [ "$(out_of kept-security.txt)" = "O:BA$protected_dacl" ] ||
    fail "$engine: the key's owner and DACL are $(out_of kept-security.txt), not O:BA$protected_dacl"
  [ "$(out_of kept-installation.txt)" = "$(reg_sz_dump 'C:\Tessel Test')" ] ||
    fail "$engine: the installation recorded is $(out_of kept-installation.txt), not C:\Tessel Test as REG_SZ"
  [ "$(out_of existing-other.txt)" = "no value" ] ||
    fail "$engine: the Save kept another program's value in a key that existed: $(out_of existing-other.txt)"
  [ "$(out_of refused-installation.txt)" = "no key" ] ||
    fail "$engine: refused installations wrote $(out_of refused-installation.txt)"
  [ "$(out_of another-security-before.txt)" != "O:BA$protected_dacl" ] &&
    [ "$(out_of another-subkey-before.txt)" != "no key" ] ||
    fail "$engine: the planted key is not as planted: $(out_of another-security-before.txt), its subkey $(out_of another-subkey-before.txt)"
  for name in security value installation subkey; do
    [ "$(out_of "another-$name-after.txt")" = "$(out_of "another-$name-before.txt")" ] ||
      fail "$engine: a Save for another installation changed its key's $name: $(out_of "another-$name-before.txt") became $(out_of "another-$name-after.txt")"
  done
  [ "$(out_of cyrillic-installation.txt)" = "$(reg_sz_dump 'c:\ПРОГРАММЫ\продукт')" ] ||
    fail "$engine: the same installation in other letter cases was not made anew: it records $(out_of cyrillic-installation.txt)"
  # 'A' a quarter more likely than the others (the byte 248 kept) adds about 300 to the chi-square.
  check_spread "$engine" drawn.txt 10000
}

# A key planted before the Save (owner Users, a DACL that lets Users read, a readable subkey), with
# handles that another process opened on it and on its subkey, without a record or with this
# installation's in other letter cases: the Save makes it anew, owned by Administrators with the
# protected DACL and without the subkey, and the old handles name a deleted key (Wine:
# ERROR_KEY_DELETED, 1018).
made_anew_case() {
  local engine=$1 key="$key_root\\$1" planted holds=() i
  local password="Kept-Pw1é" names=("Planted older" "Planted same")
  add exec "$key_tool" "plant \"$key\\${names[0]}\"" "code=0"
  add exec "$key_tool" "plant \"$key\\${names[1]}\" \"C:\\TESSEL TEST\"" "code=0"
  run_cases "$engine" 1252 de_DE.UTF-8
  for i in 0 1; do
    planted="$key\\${names[i]}"
    timeout 600 wine "$bin_dir/password_key.exe" hold "$planted" "$(windows_path "$work")\\held-$i" \
      "$(windows_path "$work")\\go-$i" "$(windows_path "$work")\\held-$i.txt" </dev/null >/dev/null 2>&1 &
    holds+=($!)
    rounds+=("$(process_name $!)")
  done
  local waited=0
  until [ -f "$work/held-0" ] && [ -f "$work/held-1" ]; do
    [ $waited -lt 1200 ] || fail "$engine: password_key.exe held no handles on the planted keys after 120 s"
    sleep 0.1
    waited=$((waited + 1))
  done
  for i in 0 1; do
    planted="$key\\${names[i]}"
    add save "$planted" "$password" "errors=0"
    add load "$planted" "$password" "errors=0 match=1"
    add_key_tool security "$planted" "planted-security-$i.txt"
    add_key_tool dump "$planted" "planted-installation-$i.txt" TesselInstallation
    add_key_tool dump "$planted\\Planted" "planted-subkey-$i.txt" Planted
  done
  run_cases "$engine" 1252 de_DE.UTF-8
  for i in 0 1; do
    touch "$work/go-$i"
    wait "${holds[i]}" || fail "$engine: password_key.exe's hold on ${names[i]} ended with $?"
    [ "$(out_of "planted-security-$i.txt")" = "O:BA$protected_dacl" ] ||
      fail "$engine: ${names[i]} ended with $(out_of "planted-security-$i.txt"), not O:BA$protected_dacl"
    [ "$(out_of "planted-installation-$i.txt")" = "$(reg_sz_dump 'C:\Tessel Test')" ] ||
      fail "$engine: ${names[i]} records $(out_of "planted-installation-$i.txt")"
    [ "$(out_of "planted-subkey-$i.txt")" = "no key" ] ||
      fail "$engine: ${names[i]} kept its subkey: $(out_of "planted-subkey-$i.txt")"
    [ "$(out_of "held-$i.txt")" = "value=1018 subkey=1018" ] ||
      fail "$engine: a handle opened on ${names[i]} before the Save read $(out_of "held-$i.txt"), not a deleted key (1018)"
  done
  echo "$engine: planted keys made anew, the handles opened before on a deleted key; another installation's refused"
}

# No secret in FILE... (in a folder: the files changed since the prefix was made): the one search of
# tests/installer/lib.sh.
check_not_in() { check_secrets_absent --since "$work/prefix-made" "$@" -- "${secrets[@]}"; }

# Ends the prefix's Wine server, so that it writes the registry to its files, then searches them;
# with KEPT, that key's binary password must be there, in the 32-bit view.
check_prefix() {
  local kept=${1:-}
  wineserver -k
  wineserver -w
  prefix_started=false
  if [ -n "$kept" ]; then
    local view=
    [ "$WINEARCH" = win64 ] && view='Wow6432Node\\'
    local rest=${kept#Software\\}
    local section="[Software\\\\${view}${rest//\\/\\\\}]"
    grep -qiF -- "$section" "$WINEPREFIX/system.reg" || fail "system.reg has no $section: not in the 32-bit view"
    grep -A3 -iF -- "$section" "$WINEPREFIX/system.reg" | grep -q '^"TesselAdminPassword"=hex:' ||
      fail "system.reg has no binary TesselAdminPassword under $section"
  fi
  check_not_in "$WINEPREFIX"
  echo "no password in the prefix's files (registry files included), in ASCII, UTF-16LE or hex"
}

case $case_name in
  nsis-unicode | nsis-ansi) build_engine "$case_name" && main_part "$case_name" kept ;;
  innosetup) build_engine "$case_name" && main_part "$case_name" kept values ;;
  *-installations) build_engine "${case_name%-installations}" && main_part "${case_name%-installations}" installations ;;
  *-values) build_engine "${case_name%-values}" && main_part "${case_name%-values}" values ;;
  *-planted) build_engine "${case_name%-planted}" && planted_part "${case_name%-planted}" ;;
  *-932) build_engine "${case_name%-932}" && code_page_932_part "${case_name%-932}" ;;
  nsis-unicode-draw) build_engine nsis-unicode && draw_part nsis-unicode ;;
  *-server) build_engine "${case_name%-server}" && server_part "${case_name%-server}" ;;
  across-engines)
    engines=(nsis-unicode nsis-ansi innosetup)
    for engine in "${engines[@]}"; do build_engine "$engine"; done
    # One code page's round: each engine saves, each loads what every engine saved, each forgets
    # the key of the next. The two rounds run side by side, each in a folder of its own (its cases,
    # results, installers' details and the Inno Setup test setup's temporary folder).
    across_round() {
      local code_page=$1 locale=$2 stem=$3 engine saver i other
      local round=$work/round-$code_page
      mkdir -p "$round/temp"
      for engine in "${engines[@]}"; do cp -r "$work/$engine" "$round/"; done
      work=$round
      RUN_COMMAND_LINE_TEMP=$(windows_path "$round/temp")
      for engine in "${engines[@]}"; do
        add save "$key_root\\$code_page\\$engine" "$stem-$engine" "errors=0"
        run_cases "$engine" "$code_page" "$locale"
      done
      for engine in "${engines[@]}"; do
        for saver in "${engines[@]}"; do
          add load "$key_root\\$code_page\\$saver" "$stem-$saver" "errors=0 match=1"
        done
        run_cases "$engine" "$code_page" "$locale"
        echo "$engine loads what each engine saved in code page $code_page"
      done
      for i in 0 1 2; do
        other=${engines[(i + 1) % 3]}
        add forget "$key_root\\$code_page\\$other" "" "errors=0"
        add_key_tool dump "$key_root\\$code_page\\$other" "forgotten-$other.txt"
        run_cases "${engines[i]}" "$code_page" "$locale"
        [ "$(out_of "forgotten-$other.txt")" = "no key" ] ||
          fail "${engines[i]} did not forget what $other saved in code page $code_page: $(out_of "forgotten-$other.txt")"
      done
    }
    # A round that fails ends the whole case (fail, tests/lib/common.sh).
    across_round 1252 de_DE.UTF-8 "Pw-é" &
    rounds+=("$(process_name $!)")
    across_round 932 ja_JP.UTF-8 "Pw-日本" &
    rounds+=("$(process_name $!)")
    wait "${rounds[0]%% *}" || fail "the round in code page 1252 failed"
    wait "${rounds[1]%% *}" || fail "the round in code page 932 failed"
    echo "PASS: what each engine saves, the others load and forget"
    ;;
  *) fail "unknown case $case_name" ;;
esac
