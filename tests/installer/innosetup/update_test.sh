#!/usr/bin/env bash
# installer/example.iss (through example_probe.iss) run again over its installation, under Wine
# against a real MariaDB server: an update stops the server before it replaces a file, and one that
# cannot stop it, or a setup into a second folder, replaces nothing:
#
#   update_test.sh BIN_DIR ISCC CASE
#
# CASE is one of case_table below (`--list` prints them); docs/testing.md says what each shows.
# With INNO_TEST_KEEP set, the case's temporary folder is kept (and named) for a look afterwards.
case_table=(
  example-update "an update stops the server before it replaces a file (watched from outside)"
  example-update-wrong-password "an update whose server still answers replaces nothing, exit 7"
  example-update-no-password "an update without a password replaces nothing, exit 7"
  example-second-folder "a setup into another folder while the product is installed: refused, exit 7"
  example-other-folder-update "a setup into another folder that holds a product.ini: no update, its client never given the password"
  example-unregistered-folder "a folder with product.ini and a running server but no Settings entry: refused, nothing replaced, the kept password as it was"
  example-first-folder-gone "the first folder out of reach: a setup elsewhere is refused; removed by hand, its entry left: a setup into another folder installs and keeps its password"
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
# The connection that holds a read view and the watcher (process_name, scripts/lib/processes.sh):
# either may have ended long before.
snapshot=
watcher=
cleanup() {
  stop_scratch_server
  local process
  for process in "$snapshot" "$watcher"; do
    [ -n "$process" ] && signal_process "$process" && wait "${process%% *}" 2>/dev/null
  done
  [ -n "${INNO_TEST_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}

# Each run of a setup (run_bounded): far above what one takes on a loaded machine, and above the
# example's own stop and wait (a minute each at most).
RUN_BOUNDED_LIMIT=240

# "name inode mtime size" of each product file, to see that nothing was replaced.
file_identities() { (cd "$product" && stat -c '%n %i %y %s' TesselMySqlStop.exe product.ini unins000.exe unins000.dat); }

update_case() {
  local limit_ms=60000
  # Its client must reach the server and be refused before the limit: seconds on a loaded machine.
  [ "$case_name" = example-update-wrong-password ] && limit_ms=15000
  local password
  password=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 12)
  inno_example_install "$limit_ms" "$password" "$password"
  local log=$work/second.log
  local log_windows update
  log_windows=$(windows_path "$log")
  # The setup again over the installation, with neither /PORT nor /PIDFILE: they are the installation's.
  update="\"$(windows_path "$setup")\" /VERYSILENT /SUPPRESSMSGBOXES /DIR=\"$product_windows\" /LOG=\"$log_windows\""

  case $case_name in
    example-update)
      # A server with seconds of work at its shutdown, watched from outside while the setup runs:
      # no product file may change before its pid file has gone.
      scratch_as_root -e "START TRANSACTION WITH CONSISTENT SNAPSHOT; SELECT SLEEP(600);" </dev/null >/dev/null 2>&1 &
      snapshot=$(process_name $!)
      local tries=0
      until [ "$(scratch_as_root -N -e 'SELECT COUNT(*) FROM information_schema.innodb_trx' 2>/dev/null)" -ge 1 ] 2>/dev/null; do
        tries=$((tries + 1)); [ $tries -gt 600 ] && fail "the read view was not opened within 60 s"; sleep 0.1
      done
      scratch_slow_shutdown 100000 >/dev/null || fail "could not give the server a slow shutdown"
      local before
      before=$(file_identities)
      scratch_watch_update "$work/watch.txt" "$SCRATCH_PIDFILE" "$product/TesselMySqlStop.exe" "$product/product.ini" \
        "$product/unins000.exe" "$product/unins000.dat"
      watcher=$(process_name "$SCRATCH_WATCH_PID")
      inno_run "$update"
      [ $RUN_STATUS -eq 0 ] || fail "the update exited with $RUN_STATUS"
      wait_for_scratch_server_exit 240 || fail "the server was still running 240 s after the update"
      # The watcher ends with the server: a file that changed while the server ran is in its record.
      wait "${watcher%% *}"; watcher=
      cat "$work/watch.txt"
      local pid_gone ms what rest
      pid_gone=$(awk -v f="$SCRATCH_PIDFILE" '$2 == "gone" && $3 == f {print $1}' "$work/watch.txt")
      [ -n "$pid_gone" ] || fail "the watcher did not see the server's pid file go"
      while read -r ms what rest; do
        [ "$what" = changed ] || continue
        [ "$ms" -ge "$pid_gone" ] || fail "$rest was changed $((pid_gone - ms)) ms before the server's pid file went: the server still ran"
      done <"$work/watch.txt"
      # And the update did replace the product's files.
      [ "$(file_identities | grep '^TesselMySqlStop.exe ')" != "$(grep '^TesselMySqlStop.exe ' <<<"$before")" ] ||
        fail "the update did not replace TesselMySqlStop.exe"
      grep -q "The server on port $port is gone" "$log" || fail "the log does not say the server is gone"
      # The installation's port and pid file stay; the password stays kept.
      [ "$(value_of "$product/product.ini" Port)" = "$port" ] || fail "the update did not keep the port: $(cat "$product/product.ini")"
      [ "$(value_of "$product/product.ini" PidFile)" = "$(windows_path "$SCRATCH_PIDFILE")" ] || fail "the update did not keep the pid file"
      inno_key_tool open
      [ "$KEY_OUT" = "hex=$(utf16_hex "$password")" ] || fail "after the update the kept password is not the installation's"
      ;;

    example-update-wrong-password|example-update-no-password)
      if [ "$case_name" = example-update-wrong-password ]; then
        change_account_password "x$password"
      else
        inno_key_damage delete
      fi
      local before
      before=$(file_identities)
      inno_run "$update"
      [ $RUN_STATUS -eq 7 ] || fail "the update exited with $RUN_STATUS, not 7"
      [ "$(file_identities)" = "$before" ] || fail "the update replaced files: $(diff <(echo "$before") <(file_identities))"
      scratch_server_answers || fail "the server no longer answers"
      if [ "$case_name" = example-update-wrong-password ]; then
        grep -q "still answers: nothing is replaced" "$log" || fail "the log does not say why nothing was replaced"
        grep -q "Access denied for user .tesadm." "$SCRATCH_LOG" || fail "the server's log shows no refused login by tesadm"
        inno_key_tool open
        [ "$KEY_OUT" = "hex=$(utf16_hex "$password")" ] || fail "the kept password changed"
      else
        grep -q "saved password of the product's server could not be read" "$log" || fail "the log does not say that no password could be had"
        grep -q "tesadm" "$SCRATCH_LOG" && fail "the admin client was started without a password"
      fi
      ;;

    example-other-folder-update)
      # Another folder made to look like an installation: a product.ini naming the server, the
      # utility, and a client that records how it was started. Only the installation's own folder
      # is an update: its kept password must not reach that client.
      local other="$work/Program Files/Other Product"
      mkdir -p "$other/MySQL/bin"
      cp "$bin_dir/TesselMySqlStop.exe" "$other/"
      cp "$bin_dir/fake_admin.exe" "$other/MySQL/bin/mysqladmin.exe"
      printf '[Server]\r\nPort=%s\r\nPidFile=%s\r\n' "$port" "$(windows_path "$SCRATCH_PIDFILE")" >"$other/product.ini"
      local other_before
      other_before=$(cd "$other" && find . -type f -exec stat -c '%n %i %y %s' {} + | sort)
      export FAKE_ADMIN_RECORD
      FAKE_ADMIN_RECORD=$(windows_path "$work/other-client.txt")
      inno_run "\"$(windows_path "$setup")\" /VERYSILENT /SUPPRESSMSGBOXES /DIR=\"$(windows_path "$other")\" /LOG=\"$log_windows\""
      unset FAKE_ADMIN_RECORD
      [ $RUN_STATUS -eq 7 ] || fail "the setup into the other folder exited with $RUN_STATUS, not 7"
      [ -e "$work/other-client.txt" ] && fail "the other folder's client was started: $(grep -c password "$work/other-client.txt") record(s)"
      grep -qF "The product is installed in \"$product_windows\"" "$log" || fail "the log does not name the installation"
      [ "$(cd "$other" && find . -type f -exec stat -c '%n %i %y %s' {} + | sort)" = "$other_before" ] || fail "the setup changed the other folder"
      grep -q "tesadm" "$SCRATCH_LOG" && fail "the server's log shows a login by tesadm"
      scratch_server_answers || fail "the server no longer answers"
      inno_key_tool open
      [ "$KEY_OUT" = "hex=$(utf16_hex "$password")" ] || fail "the kept password changed"
      ;;

    example-unregistered-folder)
      # The Settings entry gone (removed by hand, say): the folder's product.ini and server are
      # nobody's that the setup knows; it replaces nothing and stops nothing.
      wine reg delete "$inno_uninstall_key" /f /reg:32 </dev/null >/dev/null 2>&1 || fail "could not remove the Settings entry"
      local before
      before=$(file_identities)
      inno_run "$update" "$password"
      [ $RUN_STATUS -eq 7 ] || fail "the setup into a folder with product.ini but no entry exited with $RUN_STATUS, not 7"
      [ "$(file_identities)" = "$before" ] || fail "the setup replaced files"
      scratch_server_answers || fail "the server no longer answers"
      inno_key_tool open
      [ "$KEY_OUT" = "hex=$(utf16_hex "$password")" ] || fail "the kept password changed"
      ;;

    example-first-folder-gone)
      # The installation's files deleted by hand, its Settings entry and kept password left behind:
      # a setup elsewhere is then no second installation, and its password is kept for its folder.
      # First its folder out of reach, as on a drive that is not connected: it may still be there.
      inno_key_tool open
      local kept_before=$KEY_OUT
      mv "$(dirname "$product")" "$(dirname "$product").away"
      inno_run "\"$(windows_path "$setup")\" /VERYSILENT /SUPPRESSMSGBOXES /PORT=$port /PIDFILE=\"$(windows_path "$SCRATCH_PIDFILE")\" /DIR=\"$(windows_path "$work/Elsewhere/Second")\" /LOG=\"$log_windows\"" "$password"
      mv "$(dirname "$product").away" "$(dirname "$product")"
      [ $RUN_STATUS -eq 7 ] || fail "with the first folder out of reach, the setup elsewhere exited with $RUN_STATUS, not 7"
      [ -e "$work/Elsewhere/Second/product.ini" ] && fail "with the first folder out of reach, the setup elsewhere wrote files"
      inno_key_tool open
      [ "$KEY_OUT" = "$kept_before" ] || fail "with the first folder out of reach, the setup elsewhere changed the kept password"
      rm -rf "$product"
      inno_uninstall_entry InstallLocation || fail "the first install's entry is not there"
      local other="$work/Program Files/Tessel Product 2" other_windows new_password
      other_windows=$(windows_path "$other")
      new_password=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 12)
      inno_run "\"$(windows_path "$setup")\" /VERYSILENT /SUPPRESSMSGBOXES /PORT=$port /PIDFILE=\"$(windows_path "$SCRATCH_PIDFILE")\" /DIR=\"$other_windows\" /LOG=\"$log_windows\"" "$new_password"
      [ $RUN_STATUS -eq 0 ] || fail "with the first folder gone, the setup into another exited with $RUN_STATUS, not 0"
      [ -f "$other/product.ini" ] || fail "the setup into another folder wrote no product.ini"
      inno_key_tool open
      [ "$KEY_OUT" = "hex=$(utf16_hex "$new_password")" ] || fail "the kept password is not the new installation's"
      password_key dump "$inno_key" "$work/key.txt" TesselInstallation
      [ "$KEY_OUT" = "type=1 size=$(( (${#other_windows} + 1) * 2 )) hex=$(utf16_hex "$other_windows")0000" ] ||
        fail "the kept password's installation is not the new folder: $KEY_OUT"
      password=$new_password
      ;;

    example-second-folder)
      # The setup again, into another folder: it would take the installation's kept password.
      local other="$work/Program Files/Tessel Product 2"
      inno_run "\"$(windows_path "$setup")\" /VERYSILENT /SUPPRESSMSGBOXES /DIR=\"$(windows_path "$other")\" /LOG=\"$log_windows\""
      [ $RUN_STATUS -eq 7 ] || fail "the install into a second folder exited with $RUN_STATUS, not 7"
      [ -n "$(ls -A "$other" 2>/dev/null)" ] && fail "the install wrote into the second folder: $(ls -A "$other")"
      grep -qF "The product is installed in \"$product_windows\"" "$log" || fail "the log does not name the installation"
      inno_key_tool open
      [ "$KEY_OUT" = "hex=$(utf16_hex "$password")" ] || fail "the kept password changed"
      ;;
  esac
  [ -f "$log" ] || touch "$log"
  inno_check_password_nowhere "$work/setup.log" "$log" "$work/Program Files" -- "$password"
  echo "PASS: $case_name (exit status ${RUN_STATUS:-0})"
}

update_case
