#!/usr/bin/env bash
# installer/TesselMySqlStop.iss and installer/example.iss, built with Inno Setup's compiler and run
# under Wine:
#
#   innosetup_test.sh BIN_DIR ISCC CASE
#
# CASE is one of case_table below (`--list` prints them): the include's two functions in a test
# setup (tests/installer/innosetup/functions_test.iss), and the example's install, uninstall, kept
# password, Settings entry and update against a real MariaDB server through the real admin client.
# docs/testing.md says what each case shows.
# With INNO_TEST_KEEP set, the case's temporary folder is kept (and named) for a look afterwards.
case_table=(
  functions "TesselStopServer and TesselWaitServerGone called from a setup"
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
  example-kept-password "the install keeps the variable's password protected (a prefix of its own)"
  example-settings-uninstall "Settings' QuietUninstallString uninstalls with nothing given"
  example-saved-wrong "the kept password no longer the account's: nothing removed, exit 1"
  example-saved-flipped "the kept value with bytes changed: nothing started or removed, exit 1"
  example-saved-cut "the kept value cut short: the same"
  example-saved-wrong-type "the kept value not REG_BINARY: the same"
  example-update "an update stops the server before it replaces a file (watched from outside)"
  example-update-wrong-password "an update whose server still answers replaces nothing, exit 7"
  example-update-no-password "an update without a password replaces nothing, exit 7"
  example-second-folder "a setup into another folder while the product is installed: refused, exit 7"
  example-password-not-kept "a given password that cannot be kept: the install is refused, exit 7"
)
usage_arguments="BIN_DIR ISCC CASE"
# shellcheck source=tests/lib/common.sh
source "$(dirname "$0")/../../lib/common.sh"
take_case_arguments 3 "$@"
bin_dir=$1
iscc=$2
case_name=$3

# CTest counts status 77 as skipped.
[ -f "$iscc" ] || skip "no Inno Setup compiler at $iscc (ensure_tools of scripts/lib/packages.sh fetches it)"

start_work innosetup
listener_pid=
recording_pid=
remover_pid=
snapshot_pid=
watcher_pid=
own_env=false
cleanup() {
  stop_scratch_server
  local pid
  for pid in "$listener_pid" "$recording_pid" "$remover_pid" "$snapshot_pid" "$watcher_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  $own_env && stop_windows_env
  [ -n "${INNO_TEST_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}

# Each run of a setup or an uninstaller in the current folder is bounded (run_bounded of
# tests/lib/common.sh, which sets RUN_STATUS and RUN_MS).
RUN_BOUNDED_LIMIT=90

compile() {
  local folder=$1 script=$2
  shift 2
  (cd "$folder" && wine "$iscc" /Q "/O$(windows_path "$work/out")" "$@" "$script") ||
    fail "the compiler could not build $script"
}

# The password in no file under the given folders (the prefix's users folder holds the temporary
# copies of the uninstaller, and the prefix's registry files beside it), as UTF-8 text or as
# UTF-16LE (the form of uninstall logs and registry exports).
check_password_nowhere() {
  local password=$1 found utf16
  shift
  found=$(grep -rlF -- "$password" "$@" "$WINEPREFIX/drive_c/users" "$WINEPREFIX"/*.reg 2>/dev/null)
  [ -z "$found" ] || fail "the password is in $found"
  utf16=$(printf '%s' "$password" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n' | sed 's/../\\x&/g')
  found=$(LC_ALL=C grep -rlaP -- "$utf16" "$@" "$WINEPREFIX/drive_c/users" "$WINEPREFIX"/*.reg 2>/dev/null)
  [ -z "$found" ] || fail "the password is in $found, as UTF-16"
}

functions_case() {
  local folder=$work/functions
  mkdir -p "$folder/utility folder" "$folder/admin client" "$folder/pid-folder"
  cp "$bin_dir/TesselMySqlStop.exe" "$bin_dir/stack_protector_probe.exe" "$folder/utility folder/"
  cp "$bin_dir/fake_admin.exe" "$folder/admin client/"
  cp "$bin_dir/fake_admin.exe" "$folder/utility folder/recording-utility.exe"
  # The real client over TCP: it logs in to whatever accepts on the port it is given.
  printf '#!/bin/sh\nexec "%s" --no-defaults --protocol=TCP --host=127.0.0.1 --connect-timeout=3 "$@"\n' \
    "$(command -v mariadb-admin)" >"$folder/admin client/tcp-client.exe"
  chmod +x "$folder/admin client/tcp-client.exe"
  # The pid file of a server that runs (the stops), and one removed during a wait.
  echo 4242 >"$folder/server.pid"
  echo 4242 >"$folder/removed.pid"
  compile "$here" functions_test.iss "/I$(windows_path "$repo/installer")"

  # Listeners at 127.0.0.1 and at ::1 (none there when this machine has no IPv6).
  python3 - "$folder/ports" <<'PY' &
import socket, sys, time
v4 = socket.socket(); v4.bind(("127.0.0.1", 0)); v4.listen()
port6 = "none"
try:
    v6 = socket.socket(socket.AF_INET6); v6.bind(("::1", 0)); v6.listen(); port6 = v6.getsockname()[1]
except OSError:
    pass
with open(sys.argv[1] + ".tmp", "w") as f: f.write(f"{v4.getsockname()[1]} {port6}\n")
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
time.sleep(120)
PY
  listener_pid=$!
  local tries=0
  until [ -s "$folder/ports" ]; do
    tries=$((tries + 1)); [ $tries -gt 100 ] && fail "the listeners did not start"; sleep 0.05
  done
  local ipv4_port ipv6_port free_port recording_port
  read -r ipv4_port ipv6_port <"$folder/ports"
  [ "$ipv6_port" = none ] && { echo "note: no ::1 on this machine, the IPv6 listener is left out"; ipv6_port=$ipv4_port; }
  free_port=$(scratch_free_port) || fail "no free port"
  # A Windows program on a port of its own that records every connection, as one that took the
  # server's port would see the login.
  recording_port=$(scratch_free_port) || fail "no free port"
  wine "$bin_dir/hold_endpoint.exe" ipv4 "$recording_port" 90000 "$(windows_path "$folder/recording.ready")" \
    "$(windows_path "$folder/recording.txt")" </dev/null >"$folder/recording.log" 2>&1 &
  recording_pid=$!
  tries=0
  until [ -f "$folder/recording.ready" ]; do
    tries=$((tries + 1)); [ $tries -gt 200 ] && fail "the recording listener did not start"; sleep 0.05
  done
  # Removes removed.pid a second after the setup says that its wait begins.
  (
    for _ in $(seq 1200); do
      [ -f "$folder/pid-removal.ready" ] && { sleep 1; rm -f "$folder/removed.pid"; exit 0; }
      sleep 0.05
    done
  ) &
  remover_pid=$!

  # A quote, a ")", a "$" and an e with an accent (in code page 1252 for the client).
  local password="Pw'9)\$x,#é"
  export FUNCTIONS_TEST_RESULTS FUNCTIONS_TEST_UTILITY FUNCTIONS_TEST_CLIENT FUNCTIONS_TEST_PASSWORD \
         FUNCTIONS_TEST_PROBE FUNCTIONS_TEST_FOLDER FUNCTIONS_TEST_FREE_PORT FUNCTIONS_TEST_IPV4_PORT \
         FUNCTIONS_TEST_IPV6_PORT FUNCTIONS_TEST_TCP_CLIENT FUNCTIONS_TEST_RECORDING_PORT
  FUNCTIONS_TEST_RESULTS=$(windows_path "$folder/results.txt")
  FUNCTIONS_TEST_UTILITY=$(windows_path "$folder/utility folder/TesselMySqlStop.exe")
  FUNCTIONS_TEST_CLIENT=$(windows_path "$folder/admin client/fake_admin.exe")
  FUNCTIONS_TEST_TCP_CLIENT=$(windows_path "$folder/admin client/tcp-client.exe")
  FUNCTIONS_TEST_PASSWORD=$password
  # A client whose command is 255 bytes with the password Secret-1 and port 3306 (68 + 171 + 8 + 8).
  local base filler
  base=$(windows_path "$folder/long")
  filler=$(printf 'd%.0s' $(seq $((171 - ${#base} - 1 - 15))))
  mkdir -p "$folder/long/$filler"
  cp "$bin_dir/fake_admin.exe" "$folder/long/$filler/fake_admin.exe"
  cp "$bin_dir/fake_admin.exe" "$folder/admin client/fake_admin.EXE"
  export FUNCTIONS_TEST_LONG_CLIENT
  FUNCTIONS_TEST_LONG_CLIENT="$base\\$filler\\fake_admin.exe"
  FUNCTIONS_TEST_PROBE=$FUNCTIONS_TEST_CLIENT
  FUNCTIONS_TEST_FOLDER=$(windows_path "$folder")
  FUNCTIONS_TEST_FREE_PORT=$free_port
  FUNCTIONS_TEST_IPV4_PORT=$ipv4_port
  FUNCTIONS_TEST_IPV6_PORT=$ipv6_port
  FUNCTIONS_TEST_RECORDING_PORT=$recording_port
  # A UTF-8 locale for the environment's text, whose ANSI code page is 1252.
  LC_ALL=de_DE.UTF-8 run_bounded "\"$(windows_path "$work/out/functions_test.exe")\" /VERYSILENT /SUPPRESSMSGBOXES /LOG=\"$(windows_path "$folder/setup.log")\""
  local results=$folder/results.txt
  [ -f "$results" ] || fail "the test setup wrote no results (exit status $RUN_STATUS)"
  sed 's/^\xEF\xBB\xBF//' "$results" | tr -d '\r' >"$folder/results.clean"
  cat "$folder/results.clean"

  # Each stop: its case, the result wanted, the bounds of its time in milliseconds, and whether
  # the utility (or the program in its place) was to start.
  local stop_cases=(
    "started 1 0 20000 yes"
    "recording-utility 1 0 20000 yes"
    "missing 0 0 20000 no"
    "exits-2 0 0 20000 yes"
    "never-ending 0 1500 4000 yes"
    "no-pid-file 1 0 200 no"
    "refused-port-host 0 0 200 no"
    "refused-port-empty 0 0 200 no"
    "refused-port-zero 0 0 200 no"
    "refused-port-65536 0 0 200 no"
    "refused-port-leading-zero 0 0 200 no"
    "refused-negative-timeout 0 0 200 no"
    "refused-pid-file-empty 0 0 200 no"
    "refused-pid-file-folder 0 0 200 no"
    "refused-password-empty 0 0 200 no"
    "refused-password-blank 0 0 200 no"
    "refused-password-quote 0 0 200 no"
    "refused-password-tab 0 0 200 no"
    "refused-password-control 0 0 200 no"
    "refused-password-delete 0 0 200 no"
    "refused-password-64-bytes 0 0 200 no"
    "refused-password-outside-code-page 0 0 200 no"
    "accepted-password-63-bytes 1 0 20000 yes"
    "accepted-password-accent 1 0 20000 yes"
    "accepted-port-65535 1 0 20000 yes"
    "refused-client-quote 0 0 200 no"
    "refused-utility-quote 0 0 200 no"
    "refused-client-control 0 0 200 no"
    "accepted-client-255 1 0 20000 yes"
    "refused-client-256 0 0 200 no"
    "refused-client-Exe 0 0 200 no"
    "accepted-client-EXE 1 0 20000 yes"
    "refused-client-no-exe 0 0 200 no"
    "refused-client-exe-folder 0 0 200 no"
    "refused-client-outside-code-page 0 0 200 no"
    "refused-pid-relative 0 0 200 no"
    "refused-pid-drive-relative 0 0 200 no"
    "refused-pid-1023 0 0 200 no"
    "accepted-pid-unc 1 0 20000 yes"
  )
  local entry name wanted low high started line ms seen
  for entry in "${stop_cases[@]}"; do
    read -r name wanted low high started <<<"$entry"
    line=$(grep "^stop $name " "$folder/results.clean") || fail "no result for the stop case $name"
    [[ $line == *" result=$wanted "* ]] || fail "$line: not result=$wanted"
    [[ $line == *" variable=absent "* ]] || fail "$line: the variable is still in the setup's environment"
    ms=${line##*ms=}
    [ "$ms" -ge "$low" ] && [ "$ms" -le "$high" ] || fail "$line: not between $low and $high ms"
    [ "$(value_of "$folder/$name-later.txt" password_variable)" = absent ] ||
      fail "$name: a program started after TesselStopServer did not run, or inherited the password"
    if [ "$started" = yes ]; then
      [ -e "$folder/$name-client.txt" ] || [ "$name" = exits-2 ] || fail "$name: nothing was started"
    else
      [ -e "$folder/$name-client.txt" ] && fail "$name: something was started"
    fi
  done
  # What the client received, in code page 1252 as the utility passes it on.
  local expected
  expected=$(printf '%s' "\"$FUNCTIONS_TEST_CLIENT\" --user=tesadm --password=$FUNCTIONS_TEST_PASSWORD --port=3306 --socket=\"TesselMySql3306\" shutdown" |
             iconv -f UTF-8 -t CP1252)
  [ "$(value_of "$folder/started-client.txt" command_line)" = "$expected" ] ||
    fail "the client received $(value_of "$folder/started-client.txt" command_line), not $expected"
  grep -qx ended "$folder/started-client.txt" || fail "TesselStopServer returned before the client had ended"
  local record=$folder/recording-utility-client.txt
  [ "$(value_of "$record" command_line)" = "\"$(windows_path "$folder/utility folder/recording-utility.exe")\" \"$FUNCTIONS_TEST_CLIENT\" 3306" ] ||
    fail "the utility was started as $(value_of "$record" command_line)"
  [ "$(value_of "$record" password_variable)" = present ] || fail "the utility did not receive the password's variable"
  grep -qF -- "${FUNCTIONS_TEST_PASSWORD%é}" "$record" && fail "the password is on the utility's command line"
  [ "$(value_of "$record" startup | cut -d' ' -f1,9)" = "1 0" ] || fail "the utility was not started hidden"
  # The client that did not end within the limit had started, and was left running.
  grep -qx "never-ending client running" "$folder/results.clean" ||
    fail "the client that did not end was not running when the stop returned: $(grep '^never-ending client' "$folder/results.clean")"
  # No pid file: the listener on the port saw nothing.
  grep -q connection "$folder/recording.txt" 2>/dev/null && fail "with no pid file, something connected to the port: $(cat "$folder/recording.txt")"

  # Each wait: its case, the result wanted and the bounds of its time in milliseconds.
  local wait_cases=(
    "gone 1 0 1000"
    "gone-no-wait 1 0 1000"
    "gone-top-port 1 0 1000"
    "negative-timeout 0 0 200"
    "ipv4 0 700 3000"
    "ipv6 0 700 3000"
    "ipv4-no-wait 0 0 1000"
    "pid-present 0 700 1500"
    "pid-present-short 0 50 200"
    "pid-empty 0 0 200"
    "pid-folder 0 0 200"
    "pid-relative 0 0 200"
    "pid-1023 0 0 200"
    "pid-missing-folder 1 0 1000"
    "pid-removed 1 900 3000"
    "pipe 0 700 3000"
    "busy-pipe 0 700 3000"
  )
  for entry in "${wait_cases[@]}"; do
    read -r name wanted low high <<<"$entry"
    line=$(grep "^wait $name " "$folder/results.clean") || fail "no result for the wait case $name"
    [[ $line == *" result=$wanted "* ]] || fail "$line: not result=$wanted"
    ms=${line##*ms=}
    [ "$ms" -ge "$low" ] && [ "$ms" -le "$high" ] || fail "$line: not between $low and $high ms"
  done
  seen=0
  while read -r line; do
    seen=$((seen + 1))
    [[ $line == *" result=0 "* ]] || fail "$line: a bad port was accepted"
    [ "${line##*ms=}" -le 200 ] || fail "$line: a bad port was waited for"
  done < <(grep "^wait bad-port " "$folder/results.clean")
  [ $seen -gt 0 ] || fail "no results for bad ports"

  grep -q "InitializeSetup returned False" "$folder/setup.log" || fail "the setup's log is not complete"
  check_password_nowhere "${FUNCTIONS_TEST_PASSWORD%é}" "$folder/setup.log" "$work/out"
  echo "PASS: TesselStopServer and TesselWaitServerGone, called from a setup"
}

# Takes the prefix-wide lock NAME (one of a kind at a time in this Windows), into the variable LOCK.
take_lock() {
  exec {LOCK}>"$WINEPREFIX/tessel-innosetup-$1.lock"
  flock -w 180 "$LOCK" || fail "another case held the $1 lock for 180 s"
}

# Answers the uninstaller's next message box (its title is the uninstaller's) with KEY, once LOG
# shows that it asked: the COUNT-th "Message box" line. Its windows have one title; the message box
# is the newest.
answer_message_box() {
  local log=$1 count=$2 key=$3 tries=0 id
  until [ "$(grep -ac 'Message box (' "$log" 2>/dev/null)" -ge "$count" ]; do
    tries=$((tries + 1)); [ $tries -gt 600 ] && fail "the uninstaller asked no question $count within 60 s"; sleep 0.1
  done
  tries=0
  until id=$(xdotool search --name '^Tessel Example Product Uninstall$' 2>/dev/null | sort -n | tail -n 1) && [ -n "$id" ]; do
    tries=$((tries + 1)); [ $tries -gt 100 ] && fail "no window of the uninstaller"; sleep 0.1
  done
  sleep 0.3
  xdotool windowfocus --sync "$id" key "$key" || fail "xdotool could not answer the message box"
}

example_case() {
  # The wait limit: short where the test waits it out, long where the uninstall must not wait.
  local limit_ms=60000
  case $case_name in example-wrong-password|example-hung-client|example-killed-server) limit_ms=3000 ;; esac
  mkdir -p "$work/release/installer"
  cp "$bin_dir/TesselMySqlStop.exe" "$work/release/"
  cp "$repo/installer/TesselMySqlStop.iss" "$repo/installer/example.iss" \
     "$here/example_probe.iss" "$work/release/installer/"
  compile "$work/release/installer" example_probe.iss "/DTesselServerGoneTimeoutMs=$limit_ms" \
    "/DProbeAppId=$probe_app_id" "/DTesselPasswordKey=$probe_key"
  local setup=$work/out/TesselExampleSetup.exe
  [ -f "$setup" ] || fail "the compiler wrote no TesselExampleSetup.exe"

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
  # Setups copy themselves into temporary folders too: the cases of this prefix install one at a time.
  take_lock install
  if [ "$case_name" = example-foreign-folder ]; then
    # Through wine's own Unicode command line: run_command_line.exe would pass it on in the ANSI
    # code page, where the name has no form.
    LC_ALL=de_DE.UTF-8 timeout 90 wine "$setup" /VERYSILENT /SUPPRESSMSGBOXES "/PORT=$port" \
      "/PIDFILE=$(windows_path "$pid_file")" "/DIR=$product_windows" "/LOG=$(windows_path "$work/setup.log")" \
      </dev/null >"$work/setup.out" 2>&1
    RUN_STATUS=$?
  else
    # The password kept by the install is the account's.
    TESSEL_ADMIN_PASSWORD=$password LC_ALL=de_DE.UTF-8 run_bounded "\"$(windows_path "$setup")\" /VERYSILENT /SUPPRESSMSGBOXES /PORT=$port /PIDFILE=\"$(windows_path "$pid_file")\" /DIR=\"$product_windows\" /LOG=\"$(windows_path "$work/setup.log")\""
  fi
  flock -u "$LOCK"
  if [ "$case_name" = example-foreign-folder ]; then
    [ $RUN_STATUS -ne 0 ] || fail "the install into $product_windows exited with 0"
    [ -e "$product" ] && fail "the install wrote $product: $(ls -A "$product")"
    grep -q "cannot hold exactly" "$work/setup.log" || fail "the setup's log does not say why the folder was refused"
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
    export FAKE_ADMIN_SLEEP_MS=20000
  fi
  [ "$case_name" = example-missing-utility ] && rm "$product/TesselMySqlStop.exe"
  # Neither source: no variable, and nothing kept.
  case $case_name in example-unset-password|example-empty-password) key_damage delete ;; esac
  [ "$case_name" = example-no-port-file ] && rm "$product/product.ini"
  [ "$case_name" = example-no-pid-file-setting ] && sed -i '/^PidFile=/d' "$product/product.ini"
  if [ "$case_name" = example-killed-server ]; then
    # Killed: no shutdown, and its pid file stays behind.
    kill -9 "$SCRATCH_PID"
    wait_for_scratch_server_exit 30 || fail "the killed server did not end"
    [ -f "$pid_file" ] || fail "the killed server left no pid file"
  fi

  local tried=$password
  case $case_name in
    example-wrong-password) tried="x$password"; export TESSEL_ADMIN_PASSWORD=$tried ;;
    example-empty-password) export TESSEL_ADMIN_PASSWORD= ;;
    example-unset-password) unset TESSEL_ADMIN_PASSWORD ;;
    *) export TESSEL_ADMIN_PASSWORD=$password ;;
  esac
  export INNO_TEST_PROBE FAKE_ADMIN_RECORD
  INNO_TEST_PROBE=$(windows_path "$bin_dir/fake_admin.exe")
  FAKE_ADMIN_RECORD=$(windows_path "$work")\\probe.txt
  local log=$work/uninstall.log started_ms
  if [ "$case_name" = example-slow-shutdown ]; then
    # Just before the uninstall, and with a read view held open meanwhile: the server would purge in
    # the background, and be done before the shutdown. The shutdown ends that connection first.
    scratch_as_root -e "START TRANSACTION WITH CONSISTENT SNAPSHOT; SELECT SLEEP(600);" \
      </dev/null >/dev/null 2>&1 &
    snapshot_pid=$!
    local tries=0
    until [ "$(scratch_as_root -N -e 'SELECT COUNT(*) FROM information_schema.innodb_trx' 2>/dev/null)" -ge 1 ] 2>/dev/null; do
      tries=$((tries + 1)); [ $tries -gt 100 ] && fail "the read view was not opened"; sleep 0.1
    done
    scratch_slow_shutdown 100000 >/dev/null || fail "could not give the server a slow shutdown"
    started_ms=$(date +%s%3N)
    scratch_watch_shutdown "$work/watch.txt" "$SCRATCH_PIDFILE" "$product/TesselMySqlStop.exe" "$product/product.ini" "$product/unins000.dat"
  fi
  # The uninstaller copies itself into a temporary folder whose name it picks from a fixed sequence:
  # two started at the same moment in one Windows pick the same one, and one of them ends at once.
  # The cases of this prefix start theirs one at a time.
  take_lock uninstall
  local command_line
  command_line="\"$product_windows\\unins000.exe\" /VERYSILENT /SUPPRESSMSGBOXES /LOG=\"$(windows_path "$log")\""
  case $case_name in
    example-answer-no|example-answer-yes)
      # Not silent: Inno asks "Are you sure?", answered here as a user would.
      command_line="\"$product_windows\\unins000.exe\" /LOG=\"$(windows_path "$log")\""
      ( run_bounded "$command_line"; echo "$RUN_STATUS $RUN_MS" >"$work/run.status" ) >"$work/run.out" 2>&1 &
      local runner=$!
      if [ "$case_name" = example-answer-no ]; then
        answer_message_box "$log" 1 n
      else
        answer_message_box "$log" 1 y
        # Then "... was successfully removed", or the refusal.
        answer_message_box "$log" 2 Return
      fi
      wait "$runner"
      cat "$work/run.out"
      [ -f "$work/run.status" ] || fail "the uninstaller was not run"
      read -r RUN_STATUS RUN_MS <"$work/run.status"
      ;;
    *)
      run_bounded "$command_line"
      ;;
  esac
  flock -u "$LOCK"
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
        tries=$((tries + 1)); [ $tries -gt 200 ] && fail "the uninstaller had not ended 20 s after it returned"; sleep 0.1
      done
      grep -q "The server on port $port is gone" "$log" || fail "the log does not say the server is gone"
      case $case_name in
        example-slow-shutdown)
          wait_for_scratch_server_exit 60 || fail "the server was still running 60 s after the uninstall"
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
          wait_for_scratch_server_exit 30 || fail "the server was still running 30 s after the uninstall"
          grep -q "Shutdown complete" "$SCRATCH_LOG" || fail "the server's log does not say the shutdown completed"
          [ "$case_name" = example-answer-yes ] && { grep -q "User chose Yes" "$log" || fail "the log does not show the answer Yes"; }
          ;;
        *)
          [ "$RUN_MS" -lt 20000 ] || fail "with no server the uninstall took $RUN_MS ms: it waited"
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
        example-wrong-password)
          grep -q "still answers: nothing is uninstalled" "$log" || fail "the log does not say why nothing was removed"
          [ "$RUN_MS" -ge "$limit_ms" ] || fail "the uninstall gave up after $RUN_MS ms, before the limit of $limit_ms"
          grep -q "Access denied for user .tesadm." "$SCRATCH_LOG" || fail "the server's log shows no refused login by tesadm"
          ;;
        example-missing-utility)
          grep -q "could not be started" "$log" || fail "the log does not say the utility failed"
          grep -q "still answers: nothing is uninstalled" "$log" || fail "the log does not say why nothing was removed"
          [ "$RUN_MS" -lt 20000 ] || fail "with no utility the uninstall took $RUN_MS ms: it waited"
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
          [ "$RUN_MS" -lt $((limit_ms + 10000)) ] || fail "the uninstall took $RUN_MS ms: it waited for the utility past the limit"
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
  check_password_nowhere "$tried" "$work/setup.log" "$log" "$work/Program Files" "$work/out"
  echo "PASS: $case_name (exit status $RUN_STATUS)"
}

# ------------------------------------------------------------------------------------------------
# The kept password: the example's install keeps it, its uninstall from Settings and its update read
# it. Each case is a product of its own (its entry in Settings, its key), so that the cases of one
# Windows keep apart.
probe_app_id="Tessel Example $case_name"
probe_key="Software\\Tessel Example Test\\$case_name"
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${probe_app_id}_is1"

# password_key.exe dump, dacl or open on the case's key: the text it wrote, in KEY_OUT.
key_tool() {
  rm -f "$work/key.txt"
  wine "$bin_dir/password_key.exe" "$1" "$probe_key" "$(windows_path "$work/key.txt")" </dev/null >/dev/null 2>&1 ||
    fail "password_key.exe $1 failed"
  KEY_OUT=$(tr -d '\r' <"$work/key.txt")
}
# The kept value changed: flip (bytes changed), cut (cut short), sz (the wrong type) or delete.
key_damage() {
  wine "$bin_dir/password_key.exe" "$1" "$probe_key" </dev/null >/dev/null 2>&1 || fail "password_key.exe $1 failed"
}
# The value NAME of the case's entry in Settings (32-bit view); false when the entry is missing.
uninstall_entry() {
  local out
  out=$(wine reg query "$uninstall_key" /v "$1" /reg:32 </dev/null 2>/dev/null | tr -d '\r') || return 1
  ENTRY_VALUE=$(sed -n "s/^ *$1 *REG_SZ *//p" <<<"$out")
  [ -n "$ENTRY_VALUE" ]
}
# "name inode mtime size" of each product file, to see that nothing was replaced.
file_identities() { (cd "$product" && stat -c '%n %i %y %s' TesselMySqlStop.exe product.ini unins000.exe unins000.dat); }

# Builds the case's example with the wait limit LIMIT_MS, with nothing of an earlier run of the case
# left. Sets setup, product, product_windows.
kept_build() {
  local limit_ms=$1
  mkdir -p "$work/release/installer"
  cp "$bin_dir/TesselMySqlStop.exe" "$work/release/"
  cp "$repo/installer/TesselMySqlStop.iss" "$repo/installer/example.iss" \
     "$here/example_probe.iss" "$work/release/installer/"
  compile "$work/release/installer" example_probe.iss "/DTesselServerGoneTimeoutMs=$limit_ms" \
    "/DProbeAppId=$probe_app_id" "/DTesselPasswordKey=$probe_key"
  setup=$work/out/TesselExampleSetup.exe
  product="$work/Program Files/Tessel Product"
  product_windows=$(windows_path "$product")
  # A prefix lasts between runs: what an earlier run of this case left (a failed one keeps its
  # kept password and its entry in Settings) must not stand in for what this one writes.
  wine reg delete "HKLM\\$probe_key" /f /reg:32 </dev/null >/dev/null 2>&1
  wine reg delete "$uninstall_key" /f /reg:32 </dev/null >/dev/null 2>&1
  key_tool dump
  [ "$KEY_OUT" = "no key" ] || fail "the key of an earlier run is still there: $KEY_OUT"
}

# Builds the case's example, starts a real server with PASSWORD, installs with INSTALL_PASSWORD in
# TESSEL_ADMIN_PASSWORD (none when empty) and puts the real admin client where the example expects
# it. Sets port.
kept_install() {
  local limit_ms=$1 install_password=$2
  kept_build "$limit_ms"
  start_scratch_server "$work/server" "$password" || fail "could not start the scratch server"
  port=$SCRATCH_PORT
  take_lock install
  if [ -n "$install_password" ]; then export TESSEL_ADMIN_PASSWORD=$install_password; else unset TESSEL_ADMIN_PASSWORD; fi
  LC_ALL=de_DE.UTF-8 run_bounded "\"$(windows_path "$setup")\" /VERYSILENT /SUPPRESSMSGBOXES /PORT=$port /PIDFILE=\"$(windows_path "$SCRATCH_PIDFILE")\" /DIR=\"$product_windows\" /LOG=\"$(windows_path "$work/setup.log")\""
  unset TESSEL_ADMIN_PASSWORD
  flock -u "$LOCK"
  [ $RUN_STATUS -eq 0 ] || fail "the silent install exited with $RUN_STATUS"
  [ -f "$product/unins000.exe" ] || fail "the install wrote no uninstaller"
  mkdir -p "$product/MySQL/bin"
  printf '#!/bin/sh\ncd "%s" && exec "%s" "$@"\n' "$(dirname "$SCRATCH_SOCKET")" "$(command -v mariadb-admin)" \
    >"$product/MySQL/bin/mysqladmin.exe"
  chmod +x "$product/MySQL/bin/mysqladmin.exe"
}

# Runs COMMAND_LINE, a setup (KIND install) or an uninstaller (KIND uninstall), one of its kind at a
# time in this Windows, with TESSEL_ADMIN_PASSWORD set to PASSWORD, or not set at all without one.
kept_run() {
  take_lock "$1"
  unset TESSEL_ADMIN_PASSWORD
  if [ $# -gt 2 ]; then
    TESSEL_ADMIN_PASSWORD=$3 LC_ALL=de_DE.UTF-8 run_bounded "$2"
  else
    LC_ALL=de_DE.UTF-8 run_bounded "$2"
  fi
  flock -u "$LOCK"
  echo "$1: exit status $RUN_STATUS after $RUN_MS ms"
}

# The account's password changed after the install: what is kept is wrong.
change_account_password() {
  scratch_as_root -e "ALTER USER 'tesadm'@'localhost' IDENTIFIED BY '$1'; ALTER USER 'tesadm'@'127.0.0.1' IDENTIFIED BY '$1';" ||
    fail "could not change the account's password"
}

utf16_hex() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n'; }
ascii_hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }

kept_case() {
  local limit_ms=60000
  case $case_name in example-saved-wrong|example-update-wrong-password) limit_ms=3000 ;; esac
  password=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 12)
  if [ "$case_name" = example-kept-password ]; then
    # It ends the Wine server to search the prefix's files: in a prefix of its own.
    start_windows_env "$work/prefix" "${WINEARCH:-win32}" || fail "could not start a Windows of the case's own"
    own_env=true
    touch "$work/prefix-made"
  fi
  if [ "$case_name" = example-password-not-kept ]; then
    # A password that the utility would refuse (a blank) cannot be kept: nothing is installed.
    kept_build 60000
    kept_run install "\"$(windows_path "$setup")\" /VERYSILENT /SUPPRESSMSGBOXES /DIR=\"$product_windows\" /LOG=\"$(windows_path "$work/setup.log")\"" "Pw with blank"
    [ $RUN_STATUS -eq 7 ] || fail "the install exited with $RUN_STATUS, not 7"
    [ -n "$(ls -A "$product" 2>/dev/null)" ] && fail "the install wrote $(ls -A "$product")"
    grep -q "could not be kept" "$work/setup.log" || fail "the setup's log does not say why nothing was installed"
    key_tool dump
    [ "$KEY_OUT" = "no key" ] || fail "the install wrote $KEY_OUT"
    uninstall_entry UninstallString && fail "the install made an entry in Settings"
    echo "PASS: $case_name (exit status $RUN_STATUS)"
    return
  fi
  local install_password=$password
  [ "$case_name" = example-settings-uninstall ] && install_password=
  kept_install "$limit_ms" "$install_password"
  local log=$work/second.log
  local log_windows normal_uninstall update
  log_windows=$(windows_path "$log")
  normal_uninstall="\"$product_windows\\unins000.exe\" /VERYSILENT /SUPPRESSMSGBOXES /LOG=\"$log_windows\""
  # The setup again over the installation, with neither /PORT nor /PIDFILE: they are the installation's.
  update="\"$(windows_path "$setup")\" /VERYSILENT /SUPPRESSMSGBOXES /DIR=\"$product_windows\" /LOG=\"$log_windows\""

  case $case_name in
    example-kept-password)
      key_tool dump
      [[ $KEY_OUT == "type=3 size="[1-9]*" hex="* ]] || fail "the kept value is $KEY_OUT, not REG_BINARY"
      local form hex=${KEY_OUT##*hex=}
      for form in "$(ascii_hex "$password")" "$(utf16_hex "$password")" "$(ascii_hex "$(ascii_hex "$password")")"; do
        [[ $hex == *"$form"* ]] && fail "the kept value holds the password ($form)"
      done
      key_tool dacl
      [ "$KEY_OUT" = 'D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)' ] || fail "the key's DACL is $KEY_OUT"
      key_tool open
      [ "$KEY_OUT" = "hex=$(utf16_hex "$password")" ] || fail "the kept value decrypts to $KEY_OUT, not the password given"
      # The registry reaches its files once the Wine server has ended.
      wineserver -k; wineserver -w
      grep -qiF "\"TesselAdminPassword\"=hex:" "$WINEPREFIX/system.reg" || fail "system.reg holds no kept value"
      local found files=()
      mapfile -t files < <(find "$WINEPREFIX" "$work/Program Files" "$work/setup.log" -type f -newer "$work/prefix-made")
      [ ${#files[@]} -gt 0 ] || fail "no file of the prefix changed"
      for form in "$password" "$(ascii_hex "$password")"; do
        found=$(grep -liF -- "$form" "${files[@]}")
        [ -z "$found" ] || fail "the password ($form) is in $found"
      done
      # UTF-16LE, and the registry files' hex of it (41,00,... over folded lines).
      found=$(LC_ALL=C grep -laP -- "$(utf16_hex "$password" | sed 's/../\\x&/g')" "${files[@]}")
      [ -z "$found" ] || fail "the password is in $found, as UTF-16"
      found=$(for f in "${files[@]}"; do tr -d ',\\\r\n ' <"$f" | grep -qiF -- "$(utf16_hex "$password")" && echo "$f"; done)
      [ -z "$found" ] || fail "the password is in $found, as hex"
      echo "searched ${#files[@]} changed files of the prefix"
      ;;

    example-settings-uninstall)
      # Installed with nothing given: a new password, which the product gives to its account.
      key_tool open
      local made
      made=$(sed 's/^hex=//' <<<"$KEY_OUT" | xxd -r -p | iconv -f UTF-16LE -t UTF-8)
      [[ $made =~ ^[A-Za-z0-9]{24}$ ]] || fail "the install kept '$made', not a new password of 24 letters and digits"
      change_account_password "$made"
      uninstall_entry QuietUninstallString || fail "no QuietUninstallString in $uninstall_key"
      local quiet=$ENTRY_VALUE
      echo "QuietUninstallString: $quiet"
      # Nothing anywhere holds the variable: not this environment, not Windows' own.
      [ -z "${TESSEL_ADMIN_PASSWORD+set}" ] || fail "TESSEL_ADMIN_PASSWORD is set"
      wine reg query 'HKCU\Environment' </dev/null 2>/dev/null | grep -qi TESSEL_ADMIN_PASSWORD && fail "the user's environment holds TESSEL_ADMIN_PASSWORD"
      wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' </dev/null 2>/dev/null |
        grep -qi TESSEL_ADMIN_PASSWORD && fail "the system's environment holds TESSEL_ADMIN_PASSWORD"
      kept_run uninstall "$quiet /SUPPRESSMSGBOXES /LOG=\"$log_windows\""
      [ $RUN_STATUS -eq 0 ] || fail "the uninstall from Settings exited with $RUN_STATUS"
      local tries=0
      until [ ! -e "$product/unins000.exe" ] && grep -q "Log closed" "$log" 2>/dev/null; do
        tries=$((tries + 1)); [ $tries -gt 200 ] && fail "the uninstaller had not ended 20 s after it returned"; sleep 0.1
      done
      wait_for_scratch_server_exit 30 || fail "the server was still running 30 s after the uninstall"
      grep -q "Shutdown complete" "$SCRATCH_LOG" || fail "the server's log does not say the shutdown completed"
      local file
      for file in TesselMySqlStop.exe product.ini unins000.dat; do
        [ -e "$product/$file" ] && fail "the uninstall left $file"
      done
      key_tool dump
      [ "$KEY_OUT" = "no key" ] || fail "the kept password is still there: $KEY_OUT"
      uninstall_entry UninstallString && fail "the entry in Settings is still there"
      check_password_nowhere "$made" "$work/setup.log" "$log" "$work/out"
      ;;

    example-saved-wrong|example-saved-flipped|example-saved-cut|example-saved-wrong-type)
      case $case_name in
        example-saved-wrong) change_account_password "x$password" ;;
        example-saved-flipped) key_damage flip ;;
        example-saved-cut) key_damage cut ;;
        example-saved-wrong-type) key_damage sz ;;
      esac
      kept_run uninstall "$normal_uninstall"
      [ $RUN_STATUS -eq 1 ] || fail "the uninstall exited with $RUN_STATUS, not 1"
      local file
      for file in TesselMySqlStop.exe product.ini unins000.exe unins000.dat; do
        [ -e "$product/$file" ] || fail "the uninstall removed $file"
      done
      scratch_server_answers || fail "the server no longer answers"
      key_tool dump
      [[ $KEY_OUT == type=* ]] || fail "the kept value is gone: $KEY_OUT"
      uninstall_entry UninstallString || fail "the entry in Settings is gone"
      if [ "$case_name" = example-saved-wrong ]; then
        grep -q "still answers: nothing is uninstalled" "$log" || fail "the log does not say why nothing was removed"
        grep -q "Access denied for user .tesadm." "$SCRATCH_LOG" || fail "the server's log shows no refused login by tesadm"
      else
        grep -q "saved password of the product's server could not be read" "$log" || fail "the log does not say that the kept password could not be read"
        grep -q "tesadm" "$SCRATCH_LOG" && fail "the admin client was started without a password"
      fi
      ;;

    example-update)
      # A server with seconds of work at its shutdown, watched from outside while the setup runs:
      # no product file may change before its pid file has gone.
      scratch_as_root -e "START TRANSACTION WITH CONSISTENT SNAPSHOT; SELECT SLEEP(600);" </dev/null >/dev/null 2>&1 &
      snapshot_pid=$!
      local tries=0
      until [ "$(scratch_as_root -N -e 'SELECT COUNT(*) FROM information_schema.innodb_trx' 2>/dev/null)" -ge 1 ] 2>/dev/null; do
        tries=$((tries + 1)); [ $tries -gt 100 ] && fail "the read view was not opened"; sleep 0.1
      done
      scratch_slow_shutdown 100000 >/dev/null || fail "could not give the server a slow shutdown"
      local before
      before=$(file_identities)
      scratch_watch_update "$work/watch.txt" "$SCRATCH_PIDFILE" "$product/TesselMySqlStop.exe" "$product/product.ini" \
        "$product/unins000.exe" "$product/unins000.dat"
      watcher_pid=$SCRATCH_WATCH_PID
      kept_run install "$update"
      [ $RUN_STATUS -eq 0 ] || fail "the update exited with $RUN_STATUS"
      wait_for_scratch_server_exit 30 || fail "the server was still running 30 s after the update"
      # The watcher ends with the server: a file that changed while the server ran is in its record.
      wait "$watcher_pid"; watcher_pid=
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
      key_tool open
      [ "$KEY_OUT" = "hex=$(utf16_hex "$password")" ] || fail "after the update the kept password is not the installation's"
      ;;

    example-update-wrong-password|example-update-no-password)
      if [ "$case_name" = example-update-wrong-password ]; then
        change_account_password "x$password"
      else
        key_damage delete
      fi
      local before
      before=$(file_identities)
      kept_run install "$update"
      [ $RUN_STATUS -eq 7 ] || fail "the update exited with $RUN_STATUS, not 7"
      [ "$(file_identities)" = "$before" ] || fail "the update replaced files: $(diff <(echo "$before") <(file_identities))"
      scratch_server_answers || fail "the server no longer answers"
      if [ "$case_name" = example-update-wrong-password ]; then
        grep -q "still answers: nothing is replaced" "$log" || fail "the log does not say why nothing was replaced"
        grep -q "Access denied for user .tesadm." "$SCRATCH_LOG" || fail "the server's log shows no refused login by tesadm"
        key_tool open
        [ "$KEY_OUT" = "hex=$(utf16_hex "$password")" ] || fail "the kept password changed"
      else
        grep -q "saved password of the product's server could not be read" "$log" || fail "the log does not say that no password could be had"
        grep -q "tesadm" "$SCRATCH_LOG" && fail "the admin client was started without a password"
      fi
      ;;

    example-second-folder)
      # The setup again, into another folder: it would take the installation's kept password.
      local other="$work/Program Files/Tessel Product 2"
      kept_run install "\"$(windows_path "$setup")\" /VERYSILENT /SUPPRESSMSGBOXES /DIR=\"$(windows_path "$other")\" /LOG=\"$log_windows\""
      [ $RUN_STATUS -eq 7 ] || fail "the install into a second folder exited with $RUN_STATUS, not 7"
      [ -n "$(ls -A "$other" 2>/dev/null)" ] && fail "the install wrote into the second folder: $(ls -A "$other")"
      grep -qF "The product is installed in \"$product_windows\"" "$log" || fail "the log does not name the installation"
      key_tool open
      [ "$KEY_OUT" = "hex=$(utf16_hex "$password")" ] || fail "the kept password changed"
      ;;
  esac
  [ -f "$log" ] || touch "$log"
  [ "$case_name" = example-kept-password ] || check_password_nowhere "$password" "$work/setup.log" "$log" "$work/Program Files" "$work/out"
  echo "PASS: $case_name (exit status ${RUN_STATUS:-0})"
}

case $case_name in
  functions) functions_case ;;
  example-kept-password|example-settings-uninstall|example-saved-*|example-update*|example-second-folder|example-password-not-kept) kept_case ;;
  example-*)
    example_case ;;
  *) fail "unknown case $case_name" ;;
esac
