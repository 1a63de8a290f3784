#!/usr/bin/env bash
# installer/example.iss (through example_probe.iss) and its kept password, under Wine against a real
# MariaDB server: what the install keeps and where, the uninstall from Settings with nothing given,
# and a kept value that is wrong or damaged:
#
#   kept_password_test.sh BIN_DIR ISCC CASE
#
# CASE is one of case_table below (`--list` prints them); docs/testing.md says what each shows.
# With INNO_TEST_KEEP set, the case's temporary folder is kept (and named) for a look afterwards.
case_table=(
  example-kept-password "the install keeps the variable's password protected (a prefix of its own)"
  example-settings-uninstall "Settings' QuietUninstallString uninstalls with nothing given"
  example-saved-wrong "the kept password no longer the account's: nothing removed, exit 1"
  example-saved-flipped "the kept value with bytes changed: nothing started or removed, exit 1"
  example-saved-cut "the kept value cut short: the same"
  example-saved-wrong-type "the kept value not REG_BINARY: the same"
  example-password-not-kept "a given password that cannot be kept: the install is refused, exit 7"
  example-failed-install "a file that cannot be written: rolled back, no kept password, no Settings entry"
  example-utility-held "TesselMySqlStop.exe in use during the uninstall stays, and so does the kept password"
)
usage_arguments="BIN_DIR ISCC CASE"
# shellcheck source=tests/lib/common.sh
source "$(dirname "$0")/../../lib/common.sh"
# shellcheck source=tests/installer/lib.sh
source "$(dirname "$0")/../lib.sh"
take_case_arguments 3 "$@"
bin_dir=$1
iscc=$2
case_name=$3

inno_start "$case_name"
own_env=false
cleanup() {
  stop_scratch_server
  local pid
  for pid in $(inno_running_from "$work"); do kill -9 "$pid" 2>/dev/null; done
  $own_env && stop_windows_env
  [ -n "${INNO_TEST_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}

# Each run of a setup or an uninstaller (run_bounded): far above what one takes on a loaded machine,
# and above the example's own stop and wait (a minute each at most).
RUN_BOUNDED_LIMIT=240

kept_case() {
  local limit_ms=60000
  # Its client must reach the server and be refused before the limit: seconds on a loaded machine.
  [ "$case_name" = example-saved-wrong ] && limit_ms=15000
  local password
  password=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 12)
  if [ "$case_name" = example-kept-password ] || [ "$case_name" = example-utility-held ]; then
    # It ends the Wine server to search the prefix's files, or leaves an uninstall that asks for a
    # restart: in a prefix of its own.
    new_windows_prefix "$work/prefix" || fail "could not make a prefix of the case's own"
    start_windows_env "$work/prefix" "${WINEARCH:-win32}" || fail "could not start a Windows of the case's own"
    own_env=true
    touch "$work/prefix-made"
  fi
  if [ "$case_name" = example-password-not-kept ]; then
    # A password that the utility would refuse (a blank) cannot be kept: nothing is installed.
    inno_example_build 60000
    local product="$work/Program Files/Tessel Product"
    inno_forget_earlier_run
    inno_run "\"$(windows_path "$setup")\" /VERYSILENT /SUPPRESSMSGBOXES /DIR=\"$(windows_path "$product")\" /LOG=\"$(windows_path "$work/setup.log")\"" "Pw with blank"
    [ $RUN_STATUS -eq 7 ] || fail "the install exited with $RUN_STATUS, not 7"
    [ -n "$(ls -A "$product" 2>/dev/null)" ] && fail "the install wrote $(ls -A "$product")"
    grep -q "Password is refused" "$work/setup.log" || fail "the setup's log does not say why nothing was installed"
    inno_key_tool dump
    [ "$KEY_OUT" = "no key" ] || fail "the install wrote $KEY_OUT"
    inno_uninstall_entry UninstallString && fail "the install made an entry in Settings"
    echo "PASS: $case_name (exit status $RUN_STATUS)"
    return
  fi
  if [ "$case_name" = example-failed-install ]; then
    # A folder where the utility's file is to go: it cannot be written, and the install is rolled back.
    inno_example_build 60000
    local product="$work/Program Files/Tessel Product"
    inno_forget_earlier_run
    mkdir -p "$product/TesselMySqlStop.exe"
    inno_run "\"$(windows_path "$setup")\" /VERYSILENT /SUPPRESSMSGBOXES /DIR=\"$(windows_path "$product")\" /LOG=\"$(windows_path "$work/setup.log")\"" "$password"
    [ $RUN_STATUS -ne 0 ] || fail "the failed install exited with 0"
    grep -q "Rolling back changes" "$work/setup.log" || fail "the install was not rolled back: $(tail -n 5 "$work/setup.log")"
    inno_key_tool dump
    [ "$KEY_OUT" = "no key" ] || fail "the failed install left a kept password: $KEY_OUT"
    inno_uninstall_entry UninstallString && fail "the failed install made an entry in Settings"
    grep -q "the password that it kept is forgotten" "$work/setup.log" || fail "the setup's log does not say that the password went"
    inno_check_password_nowhere "$work/setup.log" "$work/Program Files" -- "$password"
    echo "PASS: $case_name (exit status $RUN_STATUS)"
    return
  fi
  if [ "$case_name" = example-settings-uninstall ]; then
    inno_example_install "$limit_ms" "$password"
  else
    inno_example_install "$limit_ms" "$password" "$password"
  fi
  local log=$work/second.log
  local log_windows normal_uninstall
  log_windows=$(windows_path "$log")
  normal_uninstall="\"$product_windows\\unins000.exe\" /VERYSILENT /SUPPRESSMSGBOXES /LOG=\"$log_windows\""

  case $case_name in
    example-kept-password)
      inno_key_tool dump
      [[ $KEY_OUT == "type=3 size="[1-9]*" hex="* ]] || fail "the kept value is $KEY_OUT, not REG_BINARY"
      local form hex=${KEY_OUT##*hex=}
      for form in "$(ascii_hex "$password")" "$(utf16_hex "$password")" "$(ascii_hex "$(ascii_hex "$password")")"; do
        [[ $hex == *"$form"* ]] && fail "the kept value holds the password ($form)"
      done
      inno_key_tool dacl
      [ "$KEY_OUT" = 'D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)' ] || fail "the key's DACL is $KEY_OUT"
      inno_key_tool open
      [ "$KEY_OUT" = "hex=$(utf16_hex "$password")" ] || fail "the kept value decrypts to $KEY_OUT, not the password given"
      # The registry reaches its files once the Wine server has ended.
      wineserver -k; wineserver -w
      grep -qiF "\"TesselAdminPassword\"=hex:" "$WINEPREFIX/system.reg" || fail "system.reg holds no kept value"
      check_secrets_absent --since "$work/prefix-made" "$WINEPREFIX" "$work/Program Files" "$work/setup.log" "$work/temp" -- "$password"
      ;;

    example-settings-uninstall)
      # Installed with nothing given: a new password, which the product gives to its account.
      inno_key_tool open
      local made
      made=$(sed 's/^hex=//' <<<"$KEY_OUT" | xxd -r -p | iconv -f UTF-16LE -t UTF-8)
      [[ $made =~ ^[A-Za-z0-9]{24}$ ]] || fail "the install kept '$made', not a new password of 24 letters and digits"
      change_account_password "$made"
      inno_uninstall_entry QuietUninstallString || fail "no QuietUninstallString in $inno_uninstall_key"
      local quiet=$ENTRY_VALUE
      echo "QuietUninstallString: $quiet"
      # Nothing anywhere holds the variable: not this environment, not Windows' own.
      [ -z "${TESSEL_ADMIN_PASSWORD+set}" ] || fail "TESSEL_ADMIN_PASSWORD is set"
      wine reg query 'HKCU\Environment' </dev/null 2>/dev/null | grep -qi TESSEL_ADMIN_PASSWORD && fail "the user's environment holds TESSEL_ADMIN_PASSWORD"
      wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' </dev/null 2>/dev/null |
        grep -qi TESSEL_ADMIN_PASSWORD && fail "the system's environment holds TESSEL_ADMIN_PASSWORD"
      inno_uninstaller_turn shared "$log"
      inno_run "$quiet /SUPPRESSMSGBOXES /LOG=\"$log_windows\"" {inno_uninstaller_lock}>&-
      inno_uninstaller_done
      [ $RUN_STATUS -eq 0 ] || fail "the uninstall from Settings exited with $RUN_STATUS"
      local tries=0
      until [ ! -e "$product/unins000.exe" ] && grep -q "Log closed" "$log" 2>/dev/null; do
        tries=$((tries + 1)); [ $tries -gt 1200 ] && fail "the uninstaller had not ended 120 s after it returned"; sleep 0.1
      done
      wait_for_scratch_server_exit 120 || fail "the server was still running 120 s after the uninstall"
      grep -q "Shutdown complete" "$SCRATCH_LOG" || fail "the server's log does not say the shutdown completed"
      local file
      for file in TesselMySqlStop.exe product.ini unins000.dat; do
        [ -e "$product/$file" ] && fail "the uninstall left $file"
      done
      inno_key_tool dump
      [ "$KEY_OUT" = "no key" ] || fail "the kept password is still there: $KEY_OUT"
      inno_uninstall_entry UninstallString && fail "the entry in Settings is still there"
      inno_check_password_nowhere "$work/setup.log" "$log" -- "$made"
      ;;

    example-utility-held)
      # The utility in use (running, waiting for a client that sleeps) cannot be removed: the
      # uninstall stops the server and removes the rest, and the kept password stays for a stop
      # that may yet be needed.
      mkdir -p "$work/held"
      cp "$bin_dir/fake_admin.exe" "$work/held/sleeper.exe"
      (cd "$work/held" && TESSEL_ADMIN_PASSWORD=Held-1 FAKE_ADMIN_SLEEP_MS=600000 FAKE_ADMIN_RECORD=$(windows_path "$work/held/record.txt") \
         setsid wine "$product/TesselMySqlStop.exe" "$(windows_path "$work/held/sleeper.exe")" 3306 </dev/null >/dev/null 2>&1 &)
      local tries=0
      until [ -s "$work/held/record.txt" ]; do
        tries=$((tries + 1)); [ $tries -gt 1200 ] && fail "the held utility's client did not start within 120 s"; sleep 0.1
      done
      inno_run "\"$product_windows\\unins000.exe\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /LOG=\"$log_windows\""
      [ $RUN_STATUS -eq 0 ] || fail "the uninstall exited with $RUN_STATUS"
      wait_for_scratch_server_exit 120 || fail "the server was still running 120 s after the uninstall"
      local tries=0
      until grep -q "Log closed" "$log" 2>/dev/null; do
        tries=$((tries + 1)); [ $tries -gt 1200 ] && fail "the uninstaller had not ended 120 s after it returned"; sleep 0.1
      done
      [ -f "$product/TesselMySqlStop.exe" ] || fail "the utility in use was removed"
      grep -q "TesselMySqlStop.exe is still there: the kept password stays" "$log" || fail "the log does not say that the password stays"
      inno_key_tool open
      [ "$KEY_OUT" = "hex=$(utf16_hex "$password")" ] || fail "with the utility still there the kept password went: $KEY_OUT"
      ;;

    example-saved-wrong|example-saved-flipped|example-saved-cut|example-saved-wrong-type)
      case $case_name in
        example-saved-wrong) change_account_password "x$password" ;;
        example-saved-flipped) inno_key_damage flip ;;
        example-saved-cut) inno_key_damage cut ;;
        example-saved-wrong-type) inno_key_damage sz ;;
      esac
      inno_uninstaller_turn shared "$log"; inno_run "$normal_uninstall" {inno_uninstaller_lock}>&-; inno_uninstaller_done
      [ $RUN_STATUS -eq 1 ] || fail "the uninstall exited with $RUN_STATUS, not 1"
      local file
      for file in TesselMySqlStop.exe product.ini unins000.exe unins000.dat; do
        [ -e "$product/$file" ] || fail "the uninstall removed $file"
      done
      scratch_server_answers || fail "the server no longer answers"
      inno_key_tool dump
      [[ $KEY_OUT == type=* ]] || fail "the kept value is gone: $KEY_OUT"
      inno_uninstall_entry UninstallString || fail "the entry in Settings is gone"
      if [ "$case_name" = example-saved-wrong ]; then
        grep -q "still answers: nothing is uninstalled" "$log" || fail "the log does not say why nothing was removed"
        grep -q "Access denied for user .tesadm." "$SCRATCH_LOG" || fail "the server's log shows no refused login by tesadm"
      else
        grep -q "saved password of the product's server could not be read" "$log" || fail "the log does not say that the kept password could not be read"
        grep -q "tesadm" "$SCRATCH_LOG" && fail "the admin client was started without a password"
      fi
      ;;

  esac
  [ -f "$log" ] || touch "$log"
  [ "$case_name" = example-kept-password ] || inno_check_password_nowhere "$work/setup.log" "$log" "$work/Program Files" -- "$password"
  echo "PASS: $case_name (exit status ${RUN_STATUS:-0})"
}

kept_case
