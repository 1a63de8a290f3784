#!/usr/bin/env bash
# installer/TesselMySqlStop.iss's two functions called directly from a test setup
# (tests/installer/innosetup/functions_test.iss), built with Inno Setup's compiler and run under Wine:
#
#   functions_test.sh BIN_DIR ISCC CASE
#
# CASE is one of case_table below (`--list` prints them); docs/testing.md says what each shows.
# With INNO_TEST_KEEP set, the case's temporary folder is kept (and named) for a look afterwards.
case_table=(
  functions "TesselCheckStop, TesselStopServer, TesselWaitServerGone, TesselTakeEnvironmentPassword called from a setup"
  pid-file-unreadable "a pid file in a folder that the setup cannot read counts as there: the stop runs, the wait waits"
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
# What the case started in the background, by process_name (scripts/lib/processes.sh): each may have
# ended long before.
listener=
recording=
hung_pids=
remover=
cleanup() {
  local pid process
  # What a run killed at its limit (or a stop that did not end them) left running of the case's own.
  [ -d "$work/functions" ] && hung_pids=$(inno_running_from "$work/functions/admin client/hung_admin.exe" \
                                                       "$work/functions/utility folder/TesselMySqlStop.exe")
  for process in "$listener" "$recording" "$remover"; do
    [ -n "$process" ] && signal_process "$process" && wait "${process%% *}" 2>/dev/null
  done
  # Found running just now.
  for pid in $hung_pids; do kill "$pid" 2>/dev/null; done
  if [ ${#as_user[@]} -gt 0 ]; then
    "${as_user[@]}" wineserver -k 2>/dev/null
    "${as_user[@]}" wineserver -w 2>/dev/null
  fi
  [ -n "${INNO_TEST_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
# The Wine session's user for pid-file-unreadable: this one, or (as root, who reads any folder) an
# unprivileged one in a prefix of its own, as the test kit's read-only case does.
as_user=()

# The setup's run (run_bounded), far above the half minute it takes on a loaded machine.
RUN_BOUNDED_LIMIT=300

functions_case() {
  local folder=$work/functions
  mkdir -p "$folder/utility folder" "$folder/admin client" "$folder/pid-folder"
  cp "$bin_dir/TesselMySqlStop.exe" "$bin_dir/stack_protector_probe.exe" "$folder/utility folder/"
  cp "$bin_dir/fake_admin.exe" "$folder/admin client/"
  cp "$bin_dir/fake_admin.exe" "$folder/admin client/hung_admin.exe"
  cp "$bin_dir/fake_admin.exe" "$folder/utility folder/recording-utility.exe"
  # The real client over TCP: it logs in to whatever accepts on the port it is given.
  printf '#!/bin/sh\nexec "%s" --no-defaults --protocol=TCP --host=127.0.0.1 --connect-timeout=3 "$@"\n' \
    "$(command -v mariadb-admin)" >"$folder/admin client/tcp-client.exe"
  chmod +x "$folder/admin client/tcp-client.exe"
  # The pid file of a server that runs (the stops), and one removed during a wait.
  echo 4242 >"$folder/server.pid"
  echo 4242 >"$folder/removed.pid"
  inno_build "$here" functions_test.iss "/I$(windows_path "$repo/installer")"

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
time.sleep(900)
PY
  listener=$(process_name $!)
  local tries=0
  until [ -s "$folder/ports" ]; do
    tries=$((tries + 1)); [ $tries -gt 1200 ] && fail "the listeners did not start within 60 s"; sleep 0.05
  done
  local ipv4_port ipv6_port free_port recording_port
  read -r ipv4_port ipv6_port <"$folder/ports"
  [ "$ipv6_port" = none ] && { echo "note: no ::1 on this machine, the IPv6 listener is left out"; ipv6_port=$ipv4_port; }
  free_port=$(scratch_free_port) || fail "no free port"
  # A Windows program that records every connection, as one that took the server's port would see
  # the login; on a port that the system chooses (0), from its ephemeral range, where no other
  # test's port allocator probes and so nothing else connects.
  wine "$bin_dir/hold_endpoint.exe" ipv4 0 900000 "$(windows_path "$folder/recording.ready")" \
    "$(windows_path "$folder/recording.txt")" </dev/null >"$folder/recording.log" 2>&1 &
  recording=$(process_name $!)
  tries=0
  until recording_port=$(sed -n 's/^ready \([0-9][0-9]*\)$/\1/p' "$folder/recording.ready" 2>/dev/null) &&
        [ -n "$recording_port" ]; do
    tries=$((tries + 1)); [ $tries -gt 1200 ] && fail "the recording listener did not start within 60 s"; sleep 0.05
  done
  echo "recording listener on 127.0.0.1:$recording_port"
  # Removes removed.pid a second after the setup says that its wait begins.
  (
    for _ in $(seq 12000); do
      [ -f "$folder/pid-removal.ready" ] && { sleep 1; rm -f "$folder/removed.pid"; exit 0; }
      sleep 0.05
    done
  ) &
  remover=$(process_name $!)

  # A quote, a ")", a "$" and an e with an accent (in code page 1252 for the client).
  local password="Pw'9)\$x,#é"
  export FUNCTIONS_TEST_RESULTS FUNCTIONS_TEST_UTILITY FUNCTIONS_TEST_CLIENT FUNCTIONS_TEST_PASSWORD \
         FUNCTIONS_TEST_PROBE FUNCTIONS_TEST_FOLDER FUNCTIONS_TEST_FREE_PORT FUNCTIONS_TEST_IPV4_PORT \
         FUNCTIONS_TEST_IPV6_PORT FUNCTIONS_TEST_TCP_CLIENT FUNCTIONS_TEST_RECORDING_PORT FUNCTIONS_TEST_HUNG_CLIENT
  FUNCTIONS_TEST_RESULTS=$(windows_path "$folder/results.txt")
  FUNCTIONS_TEST_UTILITY=$(windows_path "$folder/utility folder/TesselMySqlStop.exe")
  FUNCTIONS_TEST_CLIENT=$(windows_path "$folder/admin client/fake_admin.exe")
  FUNCTIONS_TEST_TCP_CLIENT=$(windows_path "$folder/admin client/tcp-client.exe")
  FUNCTIONS_TEST_HUNG_CLIENT=$(windows_path "$folder/admin client/hung_admin.exe")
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
  LC_ALL=de_DE.UTF-8 run_bounded "\"$(windows_path "$INNO_BUILT/functions_test.exe")\" /VERYSILENT /SUPPRESSMSGBOXES /LOG=\"$(windows_path "$folder/setup.log")\""
  local results=$folder/results.txt
  [ -f "$results" ] || fail "the test setup wrote no results (exit status $RUN_STATUS)"
  sed 's/^\xEF\xBB\xBF//' "$results" | tr -d '\r' >"$folder/results.clean"
  cat "$folder/results.clean"

  # Each stop: its case, the result wanted, TesselCheckStop's answer for the same arguments (the
  # limit is not one of them), the bounds of its time in milliseconds, and whether the utility (or
  # the program in its place) was to start.
  local stop_cases=(
    "started 1 1 0 20000 yes"
    "recording-utility 1 1 0 20000 yes"
    "missing 0 1 0 20000 no"
    "exits-2 0 1 0 20000 yes"
    "never-ending 0 1 15000 45000 yes"
    "no-pid-file 1 1 0 1000 no"
    "refused-port-host 0 0 0 1000 no"
    "refused-port-empty 0 0 0 1000 no"
    "refused-port-zero 0 0 0 1000 no"
    "refused-port-65536 0 0 0 1000 no"
    "refused-port-leading-zero 0 0 0 1000 no"
    "refused-negative-timeout 0 1 0 1000 no"
    "refused-pid-file-empty 0 0 0 1000 no"
    "refused-pid-file-folder 0 0 0 1000 no"
    "refused-pid-file-wildcard 0 0 0 1000 no"
    "refused-password-empty 0 0 0 1000 no"
    "refused-password-blank 0 0 0 1000 no"
    "refused-password-quote 0 0 0 1000 no"
    "refused-password-tab 0 0 0 1000 no"
    "refused-password-control 0 0 0 1000 no"
    "refused-password-delete 0 0 0 1000 no"
    "refused-password-64-bytes 0 0 0 1000 no"
    "refused-password-outside-code-page 0 0 0 1000 no"
    "accepted-password-63-bytes 1 1 0 20000 yes"
    "accepted-password-accent 1 1 0 20000 yes"
    "accepted-port-65535 1 1 0 20000 yes"
    "refused-client-quote 0 0 0 1000 no"
    "refused-utility-quote 0 0 0 1000 no"
    "refused-client-control 0 0 0 1000 no"
    "accepted-client-255 1 1 0 20000 yes"
    "refused-client-256 0 0 0 1000 no"
    "refused-client-Exe 0 0 0 1000 no"
    "accepted-client-EXE 1 1 0 20000 yes"
    "refused-client-no-exe 0 0 0 1000 no"
    "refused-client-exe-folder 0 0 0 1000 no"
    "refused-client-outside-code-page 0 0 0 1000 no"
    "refused-pid-relative 0 0 0 1000 no"
    "refused-pid-drive-relative 0 0 0 1000 no"
    "refused-pid-1023 0 0 0 1000 no"
    "accepted-pid-unc 1 1 0 20000 yes"
  )
  local entry name wanted check low high started line ms seen
  for entry in "${stop_cases[@]}"; do
    read -r name wanted check low high started <<<"$entry"
    line=$(grep "^stop $name " "$folder/results.clean") || fail "no result for the stop case $name"
    [[ $line == *" result=$wanted "* ]] || fail "$line: not result=$wanted"
    [[ $line == *" check=$check "* ]] || fail "$line: TesselCheckStop did not answer $check"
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
  # The stop that gave up at its limit ended the utility and its client, which would have slept for
  # minutes more: neither runs now, and the client never came to its end.
  [ -f "$folder/never-ending-client.txt" ] || fail "the client of the stop that gave up was not started"
  grep -qx ended "$folder/never-ending-client.txt" && fail "the client of the stop that gave up ran to its end"
  hung_pids=$(inno_running_from "$folder/admin client/hung_admin.exe" "$folder/utility folder/TesselMySqlStop.exe")
  [ -z "$hung_pids" ] || fail "after the stop gave up, still running: $(ps -o pid=,comm= -p "${hung_pids//$'\n'/,}" | tr "\n" " ")"
  # Each refusal says in the setup's log which argument it refused.
  local said
  for said in 'Port "abc" is refused' 'PidFile "absent.pid" is refused' 'Password is refused' 'Utility "' 'Client "'; do
    grep -qF "$said" "$folder/setup.log" || fail "the setup's log has no line with: $said"
  done
  # TesselTakeEnvironmentPassword: the value, and none left behind.
  for entry in 'set "Taken-1"' 'not-set ""' 'empty ""'; do
    grep -qxF "take $entry variable=absent" "$folder/results.clean" || fail "no line take $entry variable=absent"
  done
  # No pid file: the listener on the port saw nothing.
  grep -q connection "$folder/recording.txt" 2>/dev/null && fail "with no pid file, something connected to the port: $(cat "$folder/recording.txt")"

  # Each wait: its case, the result wanted and the bounds of its time in milliseconds.
  local wait_cases=(
    "gone 1 0 4000"
    "gone-no-wait 1 0 4000"
    "gone-top-port 1 0 4000"
    "negative-timeout 0 0 200"
    "ipv4 0 700 3000"
    "ipv6 0 700 3000"
    "ipv4-no-wait 0 0 1000"
    "pid-present 0 700 1500"
    "pid-present-short 0 50 200"
    "pid-empty 0 0 200"
    "pid-folder 0 0 200"
    "pid-bar 0 0 200"
    "pid-relative 0 0 200"
    "pid-1023 0 0 200"
    "pid-missing-folder 1 0 4000"
    "pid-removed 1 900 8000"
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
  inno_check_password_nowhere "$folder/setup.log" -- "$FUNCTIONS_TEST_PASSWORD" "${FUNCTIONS_TEST_PASSWORD%é}"
  echo "PASS: TesselStopServer and TesselWaitServerGone, called from a setup"
}

# A pid file in a folder that the setup's user cannot read: its state cannot be had, so the server
# may still run. The stop must run the utility (here the recording program in its place), and the
# wait must wait to its limit; read as "gone", the uninstaller would remove a running server's files.
unreadable_case() {
  local folder=$work/functions free_port
  mkdir -p "$folder/utility folder" "$folder/admin client" "$folder/locked"
  cp "$bin_dir/fake_admin.exe" "$folder/admin client/"
  cp "$bin_dir/fake_admin.exe" "$folder/utility folder/recording-utility.exe"
  echo 4242 >"$folder/locked/server.pid"
  inno_build "$here" functions_test.iss "/I$(windows_path "$repo/installer")"
  free_port=$(scratch_free_port) || fail "no free port"
  # The paths as this prefix names them, before the session may change to another user's.
  export FUNCTIONS_TEST_MODE=unreadable FUNCTIONS_TEST_RESULTS FUNCTIONS_TEST_UTILITY FUNCTIONS_TEST_CLIENT \
         FUNCTIONS_TEST_FOLDER FUNCTIONS_TEST_FREE_PORT FUNCTIONS_TEST_PID_FILE
  local setup=$INNO_BUILT/functions_test.exe
  if [ "$(id -u)" -eq 0 ]; then
    chmod 755 "$work"
    mkdir "$work/home"
    chown -R 65534:65534 "$work/home" "$folder" "$work/temp"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/home" WINEPREFIX="$work/home/prefix")
    new_windows_prefix "$work/home/prefix" copy || fail "could not make a prefix for the other user"
    # Its server's folder its own too (a copied prefix names the template's in its file wineserver).
    rm -f "$work/home/prefix/wineserver"
    chown -R 65534:65534 "$work/home/prefix"
    # The build is root's: a copy that the other user can read.
    cp "$setup" "$work/home/functions_test.exe"
    cp "$bin_dir/run_command_line.exe" "$work/home/"
    chown 65534:65534 "$work/home/functions_test.exe" "$work/home/run_command_line.exe"
    setup=$work/home/functions_test.exe
    "${as_user[@]}" setsid wineserver -p </dev/null >/dev/null 2>&1
    "${as_user[@]}" setsid wine cmd /c exit </dev/null >/dev/null 2>&1
  fi
  chmod 000 "$folder/locked"
  FUNCTIONS_TEST_RESULTS=$(windows_path "$folder/results.txt")
  FUNCTIONS_TEST_UTILITY=$(windows_path "$folder/utility folder/recording-utility.exe")
  FUNCTIONS_TEST_CLIENT=$(windows_path "$folder/admin client/fake_admin.exe")
  FUNCTIONS_TEST_FOLDER=$(windows_path "$folder")
  FUNCTIONS_TEST_FREE_PORT=$free_port
  FUNCTIONS_TEST_PID_FILE=$(windows_path "$folder/locked/server.pid")
  # The folder really is unreadable for the setup's user.
  "${as_user[@]}" test -e "$folder/locked/server.pid" && fail "the setup's user can see into $folder/locked"
  local start status=0
  start=$(date +%s)
  RUN_COMMAND_LINE="\"$(windows_path "$setup")\" /VERYSILENT /SUPPRESSMSGBOXES /LOG=\"$(windows_path "$folder/setup.log")\"" \
    LC_ALL=de_DE.UTF-8 timeout "$RUN_BOUNDED_LIMIT" "${as_user[@]}" wine "$(dirname "$setup")/run_command_line.exe" </dev/null || status=$?
  [ $status -eq 124 ] && fail "the setup was still running after $RUN_BOUNDED_LIMIT s"
  echo "the setup exited with $status after $(($(date +%s) - start)) s"
  chmod 755 "$folder/locked"
  [ -f "$folder/results.txt" ] || fail "the test setup wrote no results (exit status $status)"
  sed 's/^\xEF\xBB\xBF//' "$folder/results.txt" | tr -d '\r' | tee "$folder/results.clean"
  local line
  line=$(grep '^stop unreadable-pid ' "$folder/results.clean") || fail "no result for the stop"
  [[ $line == *" result=1 check=1 "* ]] || fail "$line: not result=1 check=1"
  [ -f "$folder/unreadable-pid-client.txt" ] || fail "the stop started nothing: it took the unreadable pid file for none"
  line=$(grep '^wait unreadable-pid ' "$folder/results.clean") || fail "no result for the wait"
  [[ $line == *" result=0 "* ]] || fail "$line: the unreadable pid file was taken for gone"
  [ "${line##*ms=}" -ge 700 ] || fail "$line: the wait ended before its limit"
  echo "PASS: a pid file whose state cannot be had counts as there"
}

case $case_name in
  functions) functions_case ;;
  pid-file-unreadable) unreadable_case ;;
esac
