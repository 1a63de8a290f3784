#!/usr/bin/env bash
# installer/example.iss, built with Inno Setup's compiler (through example_probe.iss) and run under
# Wine: installed silently, then uninstalled against a real MariaDB server through the real admin
# client, or with something in the way:
#
#   example_test.sh BIN_DIR ISCC CASE
#
# CASE is one of case_table below (`--list` prints them); docs/testing.md says what each shows.
# With INNO_TEST_KEEP set, the case's temporary folder is kept (and named) for a look afterwards.
case_table=(
  example-right-password "the example's uninstall stops the server, waits until it is gone, removes the files"
  example-wrong-password "nothing removed, non-zero, the server still answers after the whole limit"
  example-empty-password "nothing removed, the client never started"
  example-unset-password "the same, with the variable not set"
  example-missing-utility "nothing removed, at once, the server still answers"
  example-no-server "nothing on the port: gone at once, the files go, exit 0"
  example-no-port-file "product.ini gone: nothing removed, the server still answers"
  example-slow-shutdown "a shutdown that takes seconds: the files go only after the server has ended"
  example-killed-server "a server killed during the wait leaves its pid file: nothing removed"
  example-no-pid-file-setting "no pid file kept: nothing removed, the client never started"
  example-hung-client "a client that never ends: the uninstall gives up at its limit"
  example-answer-no "the user answers No: nothing stopped, nothing removed"
  example-answer-yes "the user answers Yes: the server stops, the files go"
  example-foreign-folder "an install folder outside the code page"
  example-install-checked-folders "a folder too long for the uninstall's command is refused at install, nothing written; the edge installs"
  example-install-checked-ports "a port the uninstall could not use is refused at install, nothing written; the edge installs"
  example-install-checked-pid-files "a pid file the uninstall could not look for is refused at install, nothing written"
  example-install-checked-passwords "a password the uninstall could not give is refused at install, nothing written; the edge installs"
  example-silent-refusal "a /SILENT uninstall that cannot stop the server shows no box: it logs, exits 1 at once"
  example-slow-client "a stop that takes most of the limit: the wait gets only what is left of it"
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
# The connection that holds a read view (process_name, scripts/lib/processes.sh): the shutdown may
# have ended it long before.
snapshot=
own_env=false
cleanup() {
  stop_scratch_server
  [ -n "$snapshot" ] && signal_process "$snapshot" && wait "${snapshot%% *}" 2>/dev/null
  # Whatever of the case's own programs a run killed at its limit left running (a setup or an
  # uninstaller that held a box, its client).
  local pid
  for pid in $(inno_running_from "$work"); do kill -9 "$pid" 2>/dev/null; done
  $own_env && stop_windows_env
  [ -n "${INNO_TEST_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}

# Each run of a setup or an uninstaller (run_bounded): far above what one takes on a loaded machine,
# and above the example's own stop and wait (a minute each at most).
RUN_BOUNDED_LIMIT=240

# Answers the uninstaller's next message box (its title is the uninstaller's) with KEY, once LOG
# shows that it asked: the COUNT-th "Message box" line. Every uninstaller's windows have one title:
# the case runs in a Windows and on a display of its own, so the visible ones are its own, and the
# message box is the newest of them (the highest id of its X client). Each xdotool call is bounded:
# one that hangs says so, and the loop goes on.
answer_message_box() {
  local log=$1 count=$2 key=$3 tries=0 id
  # Within the uninstaller's own limit (run_bounded's 240 s), so that a failure here says what
  # was on the display.
  until [ "$(grep -ac 'Message box (' "$log" 2>/dev/null || true)" -ge "$count" ] 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -gt 2000 ]; then
      echo "--- the visible windows:"
      timeout 20 xdotool search --onlyvisible --name '.' getwindowname %@ 2>/dev/null | head -n 20
      fail "the uninstaller asked no question $count within 200 s"
    fi
    sleep 0.1
  done
  tries=0
  until id=$(uninstaller_windows | sort -n | tail -n 1) && [ -n "$id" ]; do
    tries=$((tries + 1)); [ $tries -gt 600 ] && fail "no window of the uninstaller within 60 s"; sleep 0.1
  done
  sleep 0.3
  # Again until the box has gone: on a loaded machine a key sent as the box appears can be lost.
  tries=0
  while uninstaller_windows | grep -qx "$id"; do
    tries=$((tries + 1)); [ $tries -gt 30 ] && fail "the message box did not take the key $key in 30 tries"
    # The box may take the last key and go between the look and this one: that is no failure;
    # a box that stays is, after the tries.
    timeout 20 xdotool windowfocus --sync "$id" key "$key" 2>/dev/null || echo "xdotool could not send $key (the box may have gone)"
    sleep 2
  done
}

# Each install that the uninstall could never serve, and the edges that it could, by group (each
# group a case: example-install-checked-GROUP, with a product of its own, so that the groups run
# side by side): the group, the case, the folder (below $work/Program Files; FOLDER<N> is a folder
# name that makes the admin client's command N bytes with the password below and port 3306), the
# setup's arguments, and what must be in the log for a refusal ("accepted" for an install that must
# go ahead), and the password given (Checked-1234 when none is named).
checked_installs=(
  "folders|long-folder|$(printf 'p%.0s' $(seq 100))|/PORT=3306|Client \""
  "folders|command-256|FOLDER256|/PORT=3306|Client \""
  "folders|command-255|FOLDER255|/PORT=3306|accepted"
  "ports|port-abc|Tessel Product|/PORT=abc|Port \"abc\" is refused"
  "ports|port-zero|Tessel Product|/PORT=0|Port \"0\" is refused"
  "ports|port-65536|Tessel Product|/PORT=65536|Port \"65536\" is refused"
  "ports|port-leading-zero|Tessel Product|/PORT=03306|Port \"03306\" is refused"
  "ports|port-65535|Tessel Product|/PORT=65535|accepted"
  "pid-files|pid-file-relative|Tessel Product|/PORT=3306 /PIDFILE=mysqld.pid|PidFile \"mysqld.pid\" is refused"
  "pid-files|pid-file-drive-relative|Tessel Product|/PORT=3306 /PIDFILE=C:mysqld.pid|PidFile \"C:mysqld.pid\" is refused"
  "pid-files|pid-file-folder|Tessel Product|/PORT=3306 /PIDFILE=C:\\windows|PidFile \"C:\\windows\" is refused"
  "passwords|password-63-bytes|Tessel Product|/PORT=3306|accepted|$(printf 'a%.0s' $(seq 63))"
  "passwords|password-64-bytes|Tessel Product|/PORT=3306|Password is refused|$(printf 'a%.0s' $(seq 64))"
  "passwords|password-outside-code-page|Tessel Product|/PORT=3306|Password is refused|pЖw-1234"
  "passwords|password-blank|Tessel Product|/PORT=3306|Password is refused|Checked 1234"
)

# The setup into each folder of GROUP's rows of checked_installs, silent (/SILENT: a box would hold
# it), with the password Checked-1234: a refusal writes nothing (no folder, no Settings entry, no kept
# password); an edge installs.
install_checked_case() {
  local group=$1 rows=0
  inno_example_build 60000
  local password entry row_group name folder arguments said product product_windows base filler bytes
  local client_tail='\MySQL\bin\mysqladmin.exe'
  base=$(windows_path "$work/Program Files")
  for entry in "${checked_installs[@]}"; do
    IFS='|' read -r row_group name folder arguments said password <<<"$entry"
    # A row whose group has no case would run nowhere.
    [[ " ${case_table[*]} " == *" example-install-checked-$row_group "* ]] || fail "$name: no case example-install-checked-$row_group"
    [ "$row_group" = "$group" ] || continue
    rows=$((rows + 1))
    password=${password:-Checked-1234}
    inno_forget_earlier_run
    if [[ $folder == FOLDER* ]]; then
      # 68 bytes of the utility's own, the client, the password (12) and the port twice (8).
      bytes=$((${folder#FOLDER} - 68 - ${#password} - 8 - ${#client_tail} - ${#base} - 1))
      filler=$(printf 'c%.0s' $(seq "$bytes"))
      folder=$filler
    fi
    product="$work/Program Files/$folder"
    product_windows=$(windows_path "$product")
    rm -f "$work/setup.log"
    # /SILENT shows its progress window: a window that takes the focus from a message box that a
    # case answers with keys. Such windows take the uninstaller lock too, shared.
    inno_uninstaller_turn shared "$work/setup.log"
    inno_run "\"$(windows_path "$setup")\" /SILENT $arguments /DIR=\"$product_windows\" /LOG=\"$(windows_path "$work/setup.log")\"" "$password" {inno_uninstaller_lock}>&-
    inno_uninstaller_done
    if [ "$said" = accepted ]; then
      [ $RUN_STATUS -eq 0 ] || fail "$name: the install exited with $RUN_STATUS: $(grep -a 'refused' "$work/setup.log")"
      [ -f "$product/TesselMySqlStop.exe" ] || fail "$name: the install wrote no TesselMySqlStop.exe"
      inno_key_tool dump
      [[ $KEY_OUT == type=3* ]] || fail "$name: the install kept no password: $KEY_OUT"
      rm -rf "$product"
    else
      # /SILENT without /SUPPRESSMSGBOXES: ended before the first file, at ssInstall.
      [ $RUN_STATUS -eq 3 ] || fail "$name: the install exited with $RUN_STATUS, not 3"
      [ "$RUN_MS" -lt 60000 ] || fail "$name: the refusal took $RUN_MS ms (a box held it?)"
      grep -qaF "$said" "$work/setup.log" || fail "$name: the setup's log does not say: $said"
      grep -qa "Message box" "$work/setup.log" && fail "$name: the silent setup showed a box"
      [ -e "$product" ] && fail "$name: the install wrote $product: $(ls -A "$product")"
      inno_key_tool dump
      [ "$KEY_OUT" = "no key" ] || fail "$name: the refused install kept a password: $KEY_OUT"
      inno_uninstall_entry UninstallString && fail "$name: the refused install made an entry in Settings"
    fi
    # The refusal names the argument, never the password.
    check_secrets_absent "$work/setup.log" -- "$password"
    echo "$name: exit status $RUN_STATUS"
  done
  [ $rows -gt 0 ] || fail "checked_installs has no row of the group $group"
  inno_forget_earlier_run
  echo "PASS: $case_name ($rows installs)"
}

uninstaller_windows() {
  timeout 20 xdotool search --onlyvisible --name '^Tessel Example Product Uninstall$' 2>/dev/null
  [ $? -ne 124 ] || echo "xdotool search did not answer within 20 s" >&2
}

example_case() {
  [[ $case_name == example-install-checked-* ]] && { install_checked_case "${case_name#example-install-checked-}"; return; }
  case $case_name in
    example-answer-no|example-answer-yes)
      # Its keys go to the display's focus: in a Windows and on a display of its own, no window of
      # another test takes the focus, and no other client holds the display.
      new_windows_prefix "$work/prefix" || fail "could not make a prefix of the case's own"
      start_windows_env "$work/prefix" "${WINEARCH:-win32}" || fail "could not start a Windows of the case's own"
      own_env=true
      ;;
  esac
  # The wait limit: short where the test waits it out, long where the uninstall must not wait.
  local limit_ms=60000
  [ "$case_name" = example-hung-client ] && limit_ms=3000
  # Where the client must reach the server and be refused, or the utility end, before the limit:
  # seconds on a loaded machine.
  case $case_name in example-wrong-password|example-killed-server|example-silent-refusal) limit_ms=15000 ;; esac
  [ "$case_name" = example-slow-client ] && limit_ms=20000
  inno_example_build "$limit_ms"
  inno_forget_earlier_run

  local password port socket_folder pid_file
  password=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 12)
  case $case_name in
    example-no-server|example-foreign-folder)
      port=$(scratch_free_port) || fail "no free port"
      socket_folder=$work
      pid_file=$work/no-server.pid
      ;;
    *)
      start_scratch_server "$work/server" "$password" || fail "could not start the scratch server"
      echo "server: pid $SCRATCH_PID, port $SCRATCH_PORT, socket $SCRATCH_SOCKET"
      port=$SCRATCH_PORT
      socket_folder=$(dirname "$SCRATCH_SOCKET")
      pid_file=$SCRATCH_PIDFILE
      ;;
  esac

  local product="$work/Program Files/Tessel Product" product_windows
  # Cyrillic, which code page 1252 (the locale below) does not have.
  [ "$case_name" = example-foreign-folder ] && product="$work/Program Files/Продукт"
  product_windows=$(windows_path "$product")
  local install
  install="\"$(windows_path "$setup")\" /VERYSILENT /SUPPRESSMSGBOXES /PORT=$port /PIDFILE=\"$(windows_path "$pid_file")\" /DIR=\"$product_windows\" /LOG=\"$(windows_path "$work/setup.log")\""
  if [ "$case_name" = example-foreign-folder ]; then
    # Started in UTF-16: in the ANSI code page the name has no form.
    RUN_COMMAND_LINE_WIDE=1 inno_run "$install"
  else
    # The password kept by the install is the account's.
    inno_run "$install" "$password"
  fi
  if [ "$case_name" = example-foreign-folder ]; then
    [ $RUN_STATUS -ne 0 ] || fail "the install into $product_windows exited with 0"
    [ -e "$product" ] && fail "the install wrote $product: $(ls -A "$product")"
    grep -qa 'Client ".* is refused' "$work/setup.log" || fail "the setup's log does not say why the folder was refused"
    inno_key_tool dump
    [ "$KEY_OUT" = "no key" ] || fail "the refused install kept a password: $KEY_OUT"
    inno_uninstall_entry UninstallString && fail "the refused install made an entry in Settings"
    echo "PASS: $case_name (exit status $RUN_STATUS)"
    return
  fi
  [ $RUN_STATUS -eq 0 ] || fail "the silent install exited with $RUN_STATUS"
  cmp "$product/TesselMySqlStop.exe" "$bin_dir/TesselMySqlStop.exe" || fail "the install did not put the utility there"
  [ "$(value_of "$product/product.ini" Port)" = "$port" ] || fail "the install did not keep the port"
  [ "$(value_of "$product/product.ini" PidFile)" = "$(windows_path "$pid_file")" ] || fail "the install did not keep the pid file"
  [ -f "$product/unins000.exe" ] || fail "the install wrote no uninstaller"
  # The product's admin client where the example expects it: Debian's mariadb-admin, started in the
  # folder of the server's socket, which it finds relative to its current folder.
  # With the right password it shuts the server down a moment after it has returned, as a server
  # that takes its time to stop would: the uninstaller must wait for it, not take the utility's word.
  mkdir -p "$product/MySQL/bin"
  local client
  client="cd \"$socket_folder\" && exec \"$(command -v mariadb-admin)\" \"\$@\""
  [ "$case_name" = example-right-password ] && client="{ sleep 1.5 && $client; } </dev/null >/dev/null 2>&1 &"
  printf '#!/bin/sh\n%s\n' "$client" >"$product/MySQL/bin/mysqladmin.exe"
  chmod +x "$product/MySQL/bin/mysqladmin.exe"
  # A client that does not end (as the real one against a server that does not answer).
  if [ "$case_name" = example-hung-client ]; then
    cp "$bin_dir/fake_admin.exe" "$product/MySQL/bin/mysqladmin.exe"
    export FAKE_ADMIN_SLEEP_MS=200000
  fi
  # A client that takes 16 s of the limit of 20 and ends with 0, the server left running: the wait
  # after it gets the 4 s left, not 20 more.
  if [ "$case_name" = example-slow-client ]; then
    cp "$bin_dir/fake_admin.exe" "$product/MySQL/bin/mysqladmin.exe"
    export FAKE_ADMIN_SLEEP_MS=16000
  fi
  [ "$case_name" = example-missing-utility ] && rm "$product/TesselMySqlStop.exe"
  # Neither source: no variable, and nothing kept.
  case $case_name in example-unset-password|example-empty-password) inno_key_damage delete ;; esac
  [ "$case_name" = example-no-port-file ] && rm "$product/product.ini"
  [ "$case_name" = example-no-pid-file-setting ] && sed -i '/^PidFile=/d' "$product/product.ini"
  if [ "$case_name" = example-killed-server ]; then
    # Killed: no shutdown, and its pid file stays behind.
    signal_process "$SCRATCH_PROCESS" KILL || fail "the server had ended before it could be killed"
    wait_for_scratch_server_exit 120 || fail "the killed server did not end"
    [ -f "$pid_file" ] || fail "the killed server left no pid file"
  fi

  local tried=$password
  case $case_name in
    example-wrong-password|example-silent-refusal) tried="x$password"; export TESSEL_ADMIN_PASSWORD=$tried ;;
    example-empty-password) export TESSEL_ADMIN_PASSWORD= ;;
    example-unset-password) unset TESSEL_ADMIN_PASSWORD ;;
    *) export TESSEL_ADMIN_PASSWORD=$password ;;
  esac
  export INNO_TEST_PROBE FAKE_ADMIN_RECORD
  INNO_TEST_PROBE=$(windows_path "$bin_dir/fake_admin.exe")
  FAKE_ADMIN_RECORD=$(windows_path "$work")\\probe.txt
  local log=$work/uninstall.log started_ms
  # A failure shows how far the uninstaller got.
  fail_shows+=("$log")
  if [ "$case_name" = example-slow-shutdown ]; then
    # Just before the uninstall, and with a read view held open meanwhile: the server would purge in
    # the background, and be done before the shutdown. The shutdown ends that connection first.
    scratch_as_root -e "START TRANSACTION WITH CONSISTENT SNAPSHOT; SELECT SLEEP(600);" \
      </dev/null >/dev/null 2>&1 &
    snapshot=$(process_name $!)
    local tries=0
    until [ "$(scratch_as_root -N -e 'SELECT COUNT(*) FROM information_schema.innodb_trx' 2>/dev/null)" -ge 1 ] 2>/dev/null; do
      tries=$((tries + 1)); [ $tries -gt 600 ] && fail "the read view was not opened within 60 s"; sleep 0.1
    done
    scratch_slow_shutdown 100000 >/dev/null || fail "could not give the server a slow shutdown"
    started_ms=$(date +%s%3N)
    scratch_watch_shutdown "$work/watch.txt" "$SCRATCH_PIDFILE" "$product/TesselMySqlStop.exe" "$product/product.ini" "$product/unins000.dat"
  fi
  local command_line
  command_line="\"$product_windows\\unins000.exe\" /VERYSILENT /SUPPRESSMSGBOXES /LOG=\"$(windows_path "$log")\""
  # As Settings' QuietUninstallString runs it: /SILENT, which leaves message boxes on.
  [ "$case_name" = example-silent-refusal ] && command_line="\"$product_windows\\unins000.exe\" /SILENT /LOG=\"$(windows_path "$log")\""
  case $case_name in
    example-answer-no|example-answer-yes)
      # Not silent: Inno asks "Are you sure?", answered here as a user would.
      command_line="\"$product_windows\\unins000.exe\" /LOG=\"$(windows_path "$log")\""
      inno_uninstaller_turn exclusive "$log"
      # Its output also in the test's (a limit that ends the test from there says so).
      ( run_bounded "$command_line"; echo "$RUN_STATUS $RUN_MS" >"$work/run.status" ) {inno_uninstaller_lock}>&- > >(tee "$work/run.out") 2>&1 &
      local runner=$!
      if [ "$case_name" = example-answer-no ]; then
        answer_message_box "$log" 1 n
      else
        answer_message_box "$log" 1 y
        # Then "... was successfully removed", or the refusal.
        answer_message_box "$log" 2 Return
      fi
      wait "$runner"
      [ -f "$work/run.status" ] || fail "the uninstaller was not run"
      read -r RUN_STATUS RUN_MS <"$work/run.status"
      inno_uninstaller_done
      ;;
    example-silent-refusal)
      # A box would hold it until someone clicked: a short limit, as for a refusal.
      inno_uninstaller_turn shared "$log"
      RUN_BOUNDED_LIMIT=90 run_bounded "$command_line" {inno_uninstaller_lock}>&-
      inno_uninstaller_done
      ;;
    *)
      inno_uninstaller_turn shared "$log"
      run_bounded "$command_line" {inno_uninstaller_lock}>&-
      inno_uninstaller_done
      ;;
  esac
  unset TESSEL_ADMIN_PASSWORD FAKE_ADMIN_SLEEP_MS
  echo "uninstall: exit status $RUN_STATUS after $RUN_MS ms"
  [ -f "$log" ] || fail "the uninstaller wrote no log"

  case $case_name in
    example-right-password|example-no-server|example-slow-shutdown|example-answer-yes)
      [ $RUN_STATUS -eq 0 ] || fail "the uninstall exited with $RUN_STATUS"
      # The uninstaller returns once it has removed the product; its own exe goes just after.
      local file
      for file in TesselMySqlStop.exe product.ini unins000.dat; do
        [ -e "$product/$file" ] && fail "the uninstall left $file"
      done
      # Its last steps (its own exe, the end of its code, its log) follow in the temporary copy.
      local tries=0
      until [ ! -e "$product/unins000.exe" ] && grep -q "Log closed" "$log" && grep -qx ended "$work/probe.txt" 2>/dev/null; do
        tries=$((tries + 1)); [ $tries -gt 1200 ] && fail "the uninstaller had not ended 120 s after it returned"; sleep 0.1
      done
      grep -q "The server on port $port is gone" "$log" || fail "the log does not say the server is gone"
      case $case_name in
        example-slow-shutdown)
          wait_for_scratch_server_exit 240 || fail "the server was still running 240 s after the uninstall"
          wait "$SCRATCH_WATCH_PID"
          echo "$started_ms uninstall started"
          cat "$work/watch.txt"
          local pid_gone
          pid_gone=$(awk -v f="$SCRATCH_PIDFILE" '$2 == "gone" && $3 == f {print $1}' "$work/watch.txt")
          [ -n "$pid_gone" ] || fail "the watcher did not see the pid file go"
          # A file missing from the record went after the server had ended.
          local ms rest
          while read -r ms _ rest; do
            [ "$rest" = "$SCRATCH_PIDFILE" ] && continue
            [ "$ms" -ge "$pid_gone" ] || fail "$rest went $((pid_gone - ms)) ms before the server's pid file: the server still ran"
          done < <(grep ' gone ' "$work/watch.txt")
          ;;
        example-right-password|example-answer-yes)
          wait_for_scratch_server_exit 120 || fail "the server was still running 120 s after the uninstall"
          grep -q "Shutdown complete" "$SCRATCH_LOG" || fail "the server's log does not say the shutdown completed"
          [ "$case_name" = example-answer-yes ] && { grep -q "User chose Yes" "$log" || fail "the log does not show the answer Yes"; }
          ;;
        *)
          [ "$RUN_MS" -lt 45000 ] || fail "with no server the uninstall took $RUN_MS ms: it waited"
          ;;
      esac
      ;;
    *)
      [ $RUN_STATUS -eq 1 ] || fail "the uninstall exited with $RUN_STATUS, not 1"
      local file
      for file in TesselMySqlStop.exe product.ini unins000.exe unins000.dat; do
        [ "$case_name" = example-missing-utility ] && [ $file = TesselMySqlStop.exe ] && continue
        [ "$case_name" = example-no-port-file ] && [ $file = product.ini ] && continue
        [ -e "$product/$file" ] || fail "the uninstall removed $file"
      done
      if [ "$case_name" = example-killed-server ]; then
        [ -f "$pid_file" ] || fail "the killed server's pid file is gone"
      else
        scratch_server_answers || fail "the server no longer answers"
      fi
      case $case_name in
        example-silent-refusal)
          grep -q "still answers: nothing is uninstalled" "$log" || fail "the log does not say why nothing was removed"
          grep -qa "Message box" "$log" && fail "the silent uninstall showed a box: $(grep -a -A1 'Message box' "$log")"
          [ "$RUN_MS" -lt 60000 ] || fail "the silent refusal took $RUN_MS ms"
          ;;
        example-slow-client)
          grep -q "still answers: nothing is uninstalled" "$log" || fail "the log does not say why nothing was removed"
          # Stop and wait within the limit and the wait's last round (about 6 s), with the
          # uninstaller's own seconds: a wait that got the whole limit again would take 16 s more.
          [ "$RUN_MS" -ge "$limit_ms" ] || fail "the uninstall gave up after $RUN_MS ms, before the limit of $limit_ms"
          [ "$RUN_MS" -lt $((limit_ms + 12000)) ] || fail "the uninstall took $RUN_MS ms: the wait did not count from the stop's start"
          ;;
        example-wrong-password)
          grep -q "still answers: nothing is uninstalled" "$log" || fail "the log does not say why nothing was removed"
          [ "$RUN_MS" -ge "$limit_ms" ] || fail "the uninstall gave up after $RUN_MS ms, before the limit of $limit_ms"
          grep -q "Access denied for user .tesadm." "$SCRATCH_LOG" || fail "the server's log shows no refused login by tesadm"
          ;;
        example-missing-utility)
          grep -q "could not be started" "$log" || fail "the log does not say the utility failed"
          grep -q "still answers: nothing is uninstalled" "$log" || fail "the log does not say why nothing was removed"
          [ "$RUN_MS" -lt 45000 ] || fail "with no utility the uninstall took $RUN_MS ms: it waited"
          ;;
        example-no-port-file)
          grep -q "no port" "$log" || fail "the log does not say that the port is unknown"
          ;;
        example-no-pid-file-setting)
          grep -q "no pid file" "$log" || fail "the log does not say that the pid file is unknown"
          grep -q "tesadm" "$SCRATCH_LOG" && fail "the admin client was started without a pid file to watch"
          ;;
        example-killed-server)
          grep -qF "pid file \"$(windows_path "$pid_file")\"" "$log" || fail "the log does not name the pid file"
          grep -q "may be removed" "$log" || fail "the log does not say that the pid file may be removed"
          ;;
        example-hung-client)
          grep -q "did not end within $limit_ms ms" "$log" || fail "the log does not say that the utility did not end"
          [ "$RUN_MS" -ge "$limit_ms" ] || fail "the uninstall gave up after $RUN_MS ms, before the limit of $limit_ms"
          [ "$RUN_MS" -lt $((limit_ms + 40000)) ] || fail "the uninstall took $RUN_MS ms: it waited for the utility past the limit"
          # The stop that gave up ended the utility and its client, which would sleep for minutes.
          local left
          left=$(inno_running_from "$product/MySQL/bin/mysqladmin.exe" "$product/TesselMySqlStop.exe")
          [ -z "$left" ] || fail "after the uninstall gave up, still running: $(ps -o pid=,comm= -p "${left//$'\n'/,}" | tr '\n' ' ')"
          ;;
        example-answer-no)
          grep -q "User chose No" "$log" || fail "the log does not show the answer No"
          # Nothing stopped: the client never ran, and the server still runs.
          grep -q "tesadm" "$SCRATCH_LOG" && fail "the admin client was started although the user answered No"
          ;;
        *)
          grep -q "not set or empty" "$log" || fail "the log does not say the password is missing"
          grep -q "tesadm" "$SCRATCH_LOG" && fail "the admin client was started without a password"
          ;;
      esac
      ;;
  esac

  [ -f "$work/probe.txt" ] || fail "the uninstaller started no program at its end"
  [ "$(value_of "$work/probe.txt" password_variable)" = absent ] ||
    fail "a program that the uninstaller started inherited TESSEL_ADMIN_PASSWORD"
  inno_check_password_nowhere "$work/setup.log" "$log" "$work/Program Files" -- "$tried" "$password"
  echo "PASS: $case_name (exit status $RUN_STATUS)"
}

example_case
