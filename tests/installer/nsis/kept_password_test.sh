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
  example-install-refusals-folders "a folder the uninstall's stop would refuse (too long, outside the code page), the install refuses first: exit 2, nothing written; the edges install"
  example-install-refusals-ports "a port the uninstall's stop would refuse, the install refuses first: exit 2, nothing written; the edges install"
  example-install-refusals-pid-files "a pid file the uninstall's stop would refuse, the install refuses first: exit 2, nothing written; an absolute one installs"
  example-install-refusals-passwords "a password the uninstall's stop would refuse, the install refuses first: exit 2, nothing written; the edge installs"
  example-failed-file "a file that cannot be written: the install exits 4, with no kept password or entry"
  example-utility-held "the utility held open during the uninstall: its entry and kept password stay"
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
  example-install-refusals-*)
    # Each install of the group (the case's name ends in it; each group a product of its own, so
    # that they run side by side) with the paths, port, pid file and password that its uninstall
    # would use, into a folder of its own; a refused one writes nothing (no folder, no Settings
    # entry, no kept password), an accepted one (the limits exactly at the edge) installs, and is
    # forgotten again.
    group=${case_name#example-install-refusals-}
    nsis_example_build "$case_name"
    mkdir -p "$work/data" "$work/Program Files"
    base=$(windows_path "$work/Program Files")
    data=$(windows_path "$work/data")
    p63=$(printf 'p%.0s' $(seq 63))
    # The folder of N characters: the utility's command is 68 bytes, the client's path (the folder
    # and \MySQL\bin\mysqladmin.exe, 25), the password and the port twice: with 63 bytes of
    # password and port 3306, 255 bytes for a folder of 91 characters.
    folder_of() { printf '%s\\%s' "$base" "$(printf 'f%.0s' $(seq $(($1 - ${#base} - 1))))"; }
    [ ${#base} -lt 80 ] || fail "the work folder's name is too long for the cases: $base"
    # group, status, TESSEL_ADMIN_PASSWORD ("-": not set), folder, setup arguments, what it is
    refusals=(
      folders 2 "$p63" "$(folder_of 100)" "/PORT=3306" "a folder of 100 characters: a command of 264 bytes"
      folders 2 "$p63" "$(folder_of 92)" "/PORT=3306" "a folder of 92 characters: a command of 256 bytes"
      folders 0 "$p63" "$(folder_of 91)" "/PORT=3306" "a folder of 91 characters: a command of 255 bytes"
      folders 2 - "$base\\Tessel Łódź" "" "a folder outside the ANSI code page"
      folders 0 - "$base\\Tessel Lodz é" "" "a folder that the ANSI code page holds"
      ports 2 - "$base\\port" "/PORT=abc" "a port that is no number"
      ports 2 - "$base\\port" "/PORT=0" "port 0"
      ports 2 - "$base\\port" "/PORT=65536" "port 65536"
      ports 2 - "$base\\port" "/PORT=03306" "a port with a leading zero"
      ports 0 - "$base\\port" "/PORT=65535" "port 65535"
      ports 0 - "$base\\port" "/PORT=1" "port 1"
      pid-files 2 - "$base\\pid" "/PIDFILE=mysqld.pid" "a relative pid file"
      pid-files 2 - "$base\\pid" "/PIDFILE=${data:0:2}mysqld.pid" "a pid file relative to a drive"
      pid-files 2 - "$base\\pid" "/PIDFILE=$data" "a pid file that names a folder"
      pid-files 0 - "$base\\pid" "/PIDFILE=$data\\mysqld.pid" "an absolute pid file that does not exist yet"
      passwords 2 "ab cd" "$base\\password" "" "a password with a blank"
      passwords 2 'ab"cd' "$base\\password" "" "a password with a double quote"
      passwords 2 "${p63}p" "$base\\password" "" "a password of 64 bytes"
      passwords 0 "$p63" "$base\\password" "" "a password of 63 bytes"
    )
    rows=0
    for ((i = 0; i < ${#refusals[@]}; i += 6)); do
      row_group=${refusals[i]} expected=${refusals[i + 1]} password=${refusals[i + 2]} folder=${refusals[i + 3]} arguments=${refusals[i + 4]} what=${refusals[i + 5]}
      # A row whose group has no case would run nowhere.
      [[ " ${case_table[*]} " == *" example-install-refusals-$row_group "* ]] || fail "$what: no case example-install-refusals-$row_group"
      [ "$row_group" = "$group" ] || continue
      rows=$((rows + 1))
      installer_forget_product "$kept_entry" "$kept_key"
      unix_folder=$(winepath -u "$folder" 2>/dev/null)
      rm -rf "$unix_folder"
      status=0
      if [ "$password" = - ]; then
        (unset TESSEL_ADMIN_PASSWORD; RUN_COMMAND_LINE_WIDE=1 LC_ALL=de_DE.UTF-8 run_bounded "\"$setup\" /S $arguments /D=$folder") || status=$?
      else
        (export TESSEL_ADMIN_PASSWORD=$password; RUN_COMMAND_LINE_WIDE=1 LC_ALL=de_DE.UTF-8 run_bounded "\"$setup\" /S $arguments /D=$folder") || status=$?
      fi
      echo "$what: exit status $status"
      [ $status -eq "$expected" ] || fail "$what: the install exited with $status, not $expected"
      if [ "$expected" -eq 0 ]; then
        [ -f "$unix_folder/product.ini" ] || fail "$what: the install wrote no product.ini"
        nsis_example_entry_exists || fail "$what: the install did not register in Settings"
      else
        [ -e "$unix_folder" ] && fail "$what: the refused install wrote $(find "$unix_folder" | head -n 3 | tr '\n' ' ')"
        nsis_example_entry_exists && fail "$what: the refused install registered in Settings"
        [ "$(nsis_example_key_tool dump dump.txt)" = "no key" ] || fail "$what: the refused install kept $(tr -d '\r' <"$work/dump.txt")"
      fi
    done
    [ $rows -gt 0 ] || fail "the table has no row of the group $group"
    installer_forget_product "$kept_entry" "$kept_key"
    echo "PASS: $rows installs ($group): the install refused, before writing anything, each argument that its uninstall's stop would refuse, and took each at the edge"
    ;;
  example-failed-file)
    # A folder where the utility goes: File cannot write it, and NSIS's silent answer goes on.
    nsis_example_build "$case_name"
    mkdir -p "$product/TesselMySqlStop.exe"
    kept_password=K$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 15)
    nsis_example_setup "$kept_password" /PORT=3307
    [ $kept_status -eq 4 ] || fail "the install exited with $kept_status, not 4"
    [ -d "$product/TesselMySqlStop.exe" ] || fail "the folder in the utility's place is gone"
    for file in product.ini uninstall.exe; do [ -e "$product/$file" ] && fail "the failed install left $file"; done
    nsis_example_entry_exists && fail "the failed install registered in Settings"
    [ "$(nsis_example_key_tool dump dump.txt)" = "no key" ] || fail "the failed install left its kept password: $(tr -d '\r' <"$work/dump.txt")"
    echo "PASS: a file that could not be written: exit status 4, no entry, no kept password"
    ;;
  example-utility-held)
    # No server: the uninstall stops nothing, finds the port free, and removes what it can. The
    # utility, running from the product's folder while its client sleeps, cannot be removed.
    nsis_example_build "$case_name"
    port=$(scratch_free_port) || fail "no free port"
    kept_password=K$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 15)
    nsis_example_setup "$kept_password" "/PORT=$port /PIDFILE=$(windows_path "$work/none/mysqld.pid")"
    [ $kept_status -eq 0 ] || fail "the install exited with $kept_status"
    mkdir -p "$work/client"
    cp "$bin_dir/fake_admin.exe" "$work/client/"
    ( export FAKE_ADMIN_RECORD FAKE_ADMIN_SLEEP_MS=120000 TESSEL_ADMIN_PASSWORD=Held-1
      FAKE_ADMIN_RECORD=$(windows_path "$work/client/record.txt")
      exec wine "$product/TesselMySqlStop.exe" "$(windows_path "$work/client/fake_admin.exe")" "$port" </dev/null >/dev/null 2>&1 ) &
    holder=$(process_name $!)
    end_holder() {
      local pid
      signal_process "$holder"; wait "${holder%% *}" 2>/dev/null
      for pid in $(pgrep -f -- "$(basename "$work")\\\\client\\\\fake_admin.exe"); do kill "$pid" 2>/dev/null; done
    }
    trap 'end_holder; cleanup' EXIT
    tries=0
    until [ -s "$work/client/record.txt" ]; do
      tries=$((tries + 1))
      [ $tries -gt 600 ] && fail "the held utility did not start its client within 60 s"
      sleep 0.1
    done
    nsis_example_uninstall
    [ -e "$product/TesselMySqlStop.exe" ] || fail "the running utility was removed: the case shows nothing"
    [ $kept_status -eq 4 ] || fail "the uninstall that left the utility exited with $kept_status, not 4"
    nsis_example_entry_exists || fail "the utility stayed, and the Settings entry went"
    [ "$(nsis_example_key_tool dump dump.txt)" != "no key" ] || fail "the utility stayed, and the kept password went"
    end_holder
    echo "PASS: the utility held during the uninstall: it stays, and so do its entry and kept password; exit status 4"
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
