#!/usr/bin/env bash
# installer/example.nsi's kept password and Settings entry, built by the build (tests/installer/lib.sh's
# table) and run under Wine against a real MariaDB server through the real admin client:
#
#   kept_password_test.sh BIN_DIR INSTALLERS_DIR CASE
#
# CASE is one of case_table below (`--list` prints them); docs/testing.md says what each shows.
case_table=(
  example-kept-password "the install keeps the variable's password protected (a prefix of its own)"
  example-unusable-password "a password the utility would refuse: the install refuses it, nothing written"
  example-settings-uninstall "Settings' QuietUninstallString uninstalls with no password given"
  example-saved-password-wrong "the kept password no longer the account's: nothing removed, exit 3"
  example-saved-value-flipped "the kept value with bytes changed: nothing started or removed, exit 2"
  example-saved-value-cut "the kept value cut short: the same"
  example-saved-value-wrong-type "the kept value not REG_BINARY: the same"
  example-saved-value-missing "no kept value and no variable: the same"
)
usage_arguments="BIN_DIR INSTALLERS_DIR CASE"
# shellcheck source=tests/lib/common.sh
source "$(dirname "$0")/../../lib/common.sh"
# shellcheck source=tests/installer/lib.sh
source "$here/../lib.sh"
take_case_arguments 3 "$@"
bin_dir=$1
nsis_installers_dir=$2
case_name=$3

start_work installer
# Each run of a setup or an uninstaller: a stop and a wait of up to 60 s each; the test's TIMEOUT is
# above the sum of its runs.
export RUN_BOUNDED_LIMIT=300

case $case_name in
  example-kept-password)
    # In a new prefix of the case's own: its Wine server is ended below, so that the registry
    # reaches its files, which would take the suite's server from every other test.
    stop_own_prefix() { wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; }
    trap 'stop_own_prefix; cleanup' EXIT
    export WINEPREFIX=$work/prefix
    new_windows_prefix "$WINEPREFIX" || fail "could not make the prefix $WINEPREFIX"
    setsid wineserver -p </dev/null >/dev/null 2>&1
    setsid wine cmd /c exit </dev/null >/dev/null 2>&1
    [ -d "$WINEPREFIX/drive_c/windows" ] || fail "Wine did not make the prefix $WINEPREFIX"
    # The example as it ships: its own name, key and entry.
    nsis_example_build "$case_name"
    kept_password=K$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 15)
    nsis_example_setup "$kept_password" /PORT=3307
    [ $kept_status -eq 0 ] || fail "the install exited with $kept_status"

    dump=$(nsis_example_key_tool dump dump.txt)
    [[ $dump == "type=3 size="[1-9]*" hex="* ]] || fail "the kept value is $dump, not REG_BINARY"
    ascii_hex=$(printf '%s' "$kept_password" | od -An -v -tx1 | tr -d ' \n')
    utf16_hex=$(printf '%s' "$kept_password" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n')
    for form in "$ascii_hex" "$utf16_hex" "$(printf '%s' "$ascii_hex" | od -An -v -tx1 | tr -d ' \n')"; do
      [[ ${dump##*hex=} == *"$form"* ]] && fail "the kept value holds the password ($form)"
    done
    [ "$(nsis_example_key_tool open open.txt)" = "hex=$utf16_hex" ] ||
      fail "the kept value is not the password from TESSEL_ADMIN_PASSWORD: it decrypts to $(tr -d '\r' <"$work/open.txt")"
    # Read back in the same Wine session: Wine keeps a key's DACL only while its server runs.
    dacl=$(nsis_example_key_tool dacl dacl.txt)
    [ "$dacl" = 'D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)' ] || fail "the key's DACL is $dacl"

    for expected in "DisplayName=REG_SZ Tessel Example Product" \
                    "UninstallString=REG_SZ \"$product_windows\\uninstall.exe\"" \
                    "QuietUninstallString=REG_SZ \"$product_windows\\uninstall.exe\" /S" \
                    "InstallLocation=REG_SZ $product_windows" "DisplayVersion=REG_SZ 1.0.0" \
                    "Publisher=REG_SZ Tessel" "NoModify=REG_DWORD 0x1" "NoRepair=REG_DWORD 0x1"; do
      value=$(nsis_example_entry_value "${expected%%=*}")
      [ "$value" = "${expected#*=}" ] || fail "the Settings entry's ${expected%%=*} is '$value', not '${expected#*=}'"
    done

    stop_own_prefix
    trap cleanup EXIT
    view=
    grep -q '^#arch=win64' "$WINEPREFIX/system.reg" && view='Wow6432Node\\'
    for section in "[Software\\\\${view}Tessel Example Product]" \
                   "[Software\\\\${view}Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Tessel Example Product]"; do
      grep -qiF -- "$section" "$WINEPREFIX/system.reg" || fail "system.reg has no $section: not in the 32-bit view"
    done
    check_secrets_absent "$WINEPREFIX" -- "$kept_password"
    echo "PASS: the install keeps the password from the environment, protected, and registers in Settings"
    ;;
  example-unusable-password)
    # A password that the utility would refuse (a blank) cannot be kept: the install writes nothing.
    nsis_example_build "$case_name"
    nsis_example_setup "ab cd" /PORT=3307
    [ $kept_status -eq 2 ] || fail "the install exited with $kept_status, not 2"
    [ -e "$product" ] && fail "the refused install wrote $(find "$product" | head -n 3 | tr '\n' ' ')"
    nsis_example_entry_exists && fail "the refused install registered in Settings"
    [ "$(nsis_example_key_tool dump dump.txt)" = "no key" ] || fail "the refused install kept $(tr -d '\r' <"$work/dump.txt")"
    echo "PASS: a password that cannot be kept refuses the install before anything is written"
    ;;
  example-settings-uninstall)
    nsis_example_build "$case_name"
    nsis_example_server
    nsis_example_install
    entry=$(nsis_example_entry_value QuietUninstallString)
    [ -n "$entry" ] || fail "the Settings entry has no QuietUninstallString"
    echo "Settings starts: ${entry#REG_SZ }"
    unset TESSEL_ADMIN_PASSWORD
    # It copies itself to the temporary folder, starts the copy and returns at once.
    run_bounded "${entry#REG_SZ }" || fail "the uninstall exited with $?"
    deadline=$((SECONDS + RUN_BOUNDED_LIMIT))
    while nsis_example_entry_exists || scratch_server_running; do
      [ $SECONDS -gt $deadline ] && fail "$RUN_BOUNDED_LIMIT s after Settings started the uninstall, its entry or the server is still there"
      sleep 0.1
    done
    grep -q "Shutdown complete" "$SCRATCH_LOG" || fail "the server's log does not say the shutdown completed"
    # The copy removes the uninstaller and the folder a moment after the entry.
    tries=0
    while [ -e "$product/TesselMySqlStop.exe" ] || [ -e "$product/product.ini" ] || [ -e "$product/uninstall.exe" ]; do
      tries=$((tries + 1))
      [ $tries -gt 100 ] && fail "the uninstall left $(ls "$product" | tr '\n' ' ')"
      sleep 0.1
    done
    [ "$(nsis_example_key_tool dump dump.txt)" = "no key" ] || fail "the kept password is still there: $(tr -d '\r' <"$work/dump.txt")"
    echo "PASS: started as Settings starts it, with no password given, the uninstall stopped the server and removed everything"
    ;;
  example-saved-password-wrong|example-saved-value-flipped|example-saved-value-cut|example-saved-value-wrong-type|example-saved-value-missing)
    nsis_example_build "$case_name"
    nsis_example_server
    nsis_example_install
    case $case_name in
      *-wrong) nsis_example_password_changed ;;
      *-flipped) nsis_example_key_tool flip ;;
      *-cut) nsis_example_key_tool cut ;;
      *-wrong-type) nsis_example_key_tool sz ;;
      *-missing) nsis_example_key_tool delete ;;
    esac
    before=$(nsis_example_key_tool dump before.txt)
    nsis_example_uninstall
    if [ $case_name = example-saved-password-wrong ]; then
      [ $kept_status -eq 3 ] || fail "the uninstall exited with $kept_status, not 3"
      nsis_example_nothing_done refused
    else
      [ $kept_status -eq 2 ] || fail "the uninstall exited with $kept_status, not 2"
      nsis_example_nothing_done "not started"
    fi
    [ "$(nsis_example_key_tool dump after.txt)" = "$before" ] || fail "the kept value changed: $(tr -d '\r' <"$work/after.txt")"
    echo "PASS: $case_name: nothing removed, exit status $kept_status, the kept value and the entry stay"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
