#!/usr/bin/env bash
# installer/TesselMySqlStop.nsh's macros in the test installers of tests/installer/nsis/ (header_test,
# wait_test, stop_test, literal_password_test), built Unicode and ANSI by the build
# (tests/installer/lib.sh's table) and run under Wine:
#
#   macros_test.sh BIN_DIR INSTALLERS_DIR CASE
#
# CASE is one of case_table below (`--list` prints them); docs/testing.md says what each shows.
case_table=(
  header-unicode "the header's macro in a Unicode installer and its uninstaller"
  header-ansi "the same, built ANSI"
  header-literal-password "a literal password with \$\\\` and \$\$ reaches the client as ab\`cd\$g"
  wait-unicode "the wait over its table of cases, Unicode"
  wait-ansi "the same, built ANSI"
  stop-unicode "the stop's and the check's refusals, its wait for the utility, its job, Unicode"
  stop-ansi "the same, built ANSI"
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
# Each run of a test installer: its longest table takes seconds; the test's TIMEOUT is above the sum.
# (The run as another user: up to 300 s, for Wine to make its prefix when there is no template.)
export RUN_BOUNDED_LIMIT=120
charset_name=Unicode
case $case_name in *-ansi) charset_name=ANSI ;; esac
test_installer=

# One run of the header's test installer and then of its uninstaller, in a folder of its own, with
# the error flag before the macro the opposite of the one expected after it. Several run at once,
# each in a subshell. Before the first: header_test_setup.
# Usage: run_header_test FOLDER UTILITY_PATH EXPECTED_ERRORS
run_header_test() {
  local folder=$1 utility=$2
  mkdir -p "$folder"
  cp "$test_installer" "$folder/header_test.exe"
  export HEADER_TEST_FOLDER HEADER_TEST_UTILITY HEADER_TEST_CLIENT HEADER_TEST_PORT HEADER_TEST_PASSWORD
  export HEADER_TEST_PIDFILE HEADER_TEST_TIMEOUT HEADER_TEST_FLAG
  HEADER_TEST_FOLDER=$(windows_path "$folder")
  HEADER_TEST_UTILITY=$(windows_path "$utility")
  HEADER_TEST_PORT=3306
  HEADER_TEST_PIDFILE=$(windows_path "$work/server.pid")
  HEADER_TEST_TIMEOUT=60000
  HEADER_TEST_FLAG=$([ "$3" = 1 ] && echo clear || echo set)
  # Inherited: the macro must leave the installer without it all the same.
  export TESSEL_ADMIN_PASSWORD=inherited-value
  run_bounded "\"$HEADER_TEST_FOLDER\\header_test.exe\"" || fail "the test installer exited with $?"
  [ -f "$folder/header_test_uninstall.exe" ] || fail "the test installer wrote no uninstaller"
  run_bounded "\"$HEADER_TEST_FOLDER\\header_test_uninstall.exe\" _?=$HEADER_TEST_FOLDER" ||
    fail "the test uninstaller exited with $?"
  unset TESSEL_ADMIN_PASSWORD
}

header_test_setup() {
  export HEADER_TEST_CLIENT HEADER_TEST_PASSWORD
  HEADER_TEST_CLIENT=$(windows_path "$work/admin client/fake_admin.exe")
  # Characters that would end or split the text of a plugin call, and a "$".
  HEADER_TEST_PASSWORD="Pw'9)\$x,#"
  # A server's pid file: the stop starts the utility only while it exists.
  echo 4242 >"$work/server.pid"
}

# What each section left behind. Usage: check_section FOLDER SECTION EXPECTED_ERRORS
check_section() {
  local folder=$1 section=$2 errors=$3 results=$1/$2-results.txt where
  where="$2 ($(basename "$1"))"
  [ -f "$results" ] || fail "$where: the section wrote no results"
  [ "$(value_of "$results" errors)" = "$errors" ] ||
    fail "$where: error flag $(value_of "$results" errors) after the macro, not $errors"
  [ -z "$(value_of "$results" registers)" ] || fail "$where: the macro changed$(value_of "$results" registers)"
  [ "$(value_of "$results" stack)" = same ] || fail "$where: the macro changed the stack"
  [ "$(value_of "$results" variable)" = absent ] ||
    fail "$where: TESSEL_ADMIN_PASSWORD is still in the installer's environment"
  [ "$(value_of "$folder/$section-later.txt" password_variable)" = absent ] ||
    fail "$where: a program started after the macro did not run, or inherited the password"
  grep -q "^Execute: " "$folder/$section-details.txt" || fail "$where: no details were read"
  grep -qF -- "$HEADER_TEST_PASSWORD" "$folder/$section-details.txt" &&
    fail "$where: the password is in the details"
  return 0
}

# Holds a pipe or a listener (hold_endpoint.exe KIND PORT MS [RECORD]) in the background until it is
# ready. Usage: hold KIND PORT MILLISECONDS [RECORD_FILE]; false (with the reason) when it cannot.
holders=()
hold() {
  local ready=$work/ready-$1-$2 tries=0
  wine "$bin_dir/hold_endpoint.exe" "$1" "$2" "$3" "$(windows_path "$ready")" ${4:+"$4"} </dev/null >"$work/hold-$1-$2.log" 2>&1 &
  holders+=("$(process_name $!)")
  until grep -q "^ready" "$ready" 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -gt 300 ] || ! process_running "${holders[-1]}"; then
      cat "$work/hold-$1-$2.log"
      return 1
    fi
    sleep 0.05
  done
}
# A recording listener (hold_endpoint.exe ipv4 0 MS RECORD) on a port that the system chooses, from
# its ephemeral range, where scratch_free_port never probes (its probes would be recorded as
# connections) and nothing else listens. Usage: hold_recorder MILLISECONDS RECORD_FILE; sets
# recorder_port.
hold_recorder() {
  hold ipv4 0 "$1" "$2" >/dev/null || return 1
  recorder_port=$(sed -n 's/^ready \([0-9][0-9]*\)$/\1/p' "$work/ready-ipv4-0")
  rm -f "$work/ready-ipv4-0"
  [ -n "$recorder_port" ]
}
stop_holders() {
  local holder
  for holder in "${holders[@]}"; do
    signal_process "$holder" || true
    wait "${holder%% *}" 2>/dev/null || true
  done
  holders=()
}

# Runs the wait test installer over the cases in "$work/cases-$wait_run.txt"; its lines go to
# "$work/results-$wait_run.txt" (wait_run names the run: several run at once).
wait_run=table
run_wait_cases() {
  export WAIT_TEST_CASES WAIT_TEST_RESULTS
  WAIT_TEST_CASES=$(windows_path "$work/cases-$wait_run.txt")
  WAIT_TEST_RESULTS=$(windows_path "$work/results-$wait_run.txt")
  rm -f "$work/results-$wait_run.txt"
  run_bounded "\"$(windows_path "$test_installer")\" /S" || fail "the wait test installer exited with $?"
  [ -f "$work/results-$wait_run.txt" ] || fail "the wait test installer wrote no results"
}

# One case: port, pid file, timeout, the error flag expected afterwards (0 or 1), the least and the
# most time it may take (ms), and what it is.
wait_cases=()
add_wait_case() { wait_cases+=("$@"); }

# Checks each result line against its case.
check_wait_results() {
  local i=0 line errors elapsed
  while IFS= read -r line; do
    line=${line%$'\r'}
    local port=${wait_cases[i]} timeout=${wait_cases[i + 2]} expected=${wait_cases[i + 3]}
    local least=${wait_cases[i + 4]} most=${wait_cases[i + 5]} what=${wait_cases[i + 6]}
    [ -n "$what" ] || fail "more results than cases"
    errors=$(sed -n 's/^errors=\([01]\) .*/\1/p' <<<"$line")
    elapsed=$(sed -n 's/.* elapsed=\(-\{0,1\}[0-9]*\) .*/\1/p' <<<"$line")
    echo "$what (port '$port', timeout '$timeout'): $line"
    [ "$errors" = "$expected" ] || fail "$what: error flag $errors, not $expected"
    [ "$elapsed" -ge "$least" ] || fail "$what: returned after $elapsed ms, before $least ms"
    [ "$elapsed" -le "$most" ] || fail "$what: returned after $elapsed ms, later than $most ms"
    grep -q ' registers= stack=same$' <<<"$line" || fail "$what: registers or stack changed: $line"
    grep -q ' pipe-not-connected ' <<<"$line" && fail "$what: the test installer could not take the pipe's instance"
    i=$((i + 7))
  done <"$work/results-$wait_run.txt"
  [ $i -eq ${#wait_cases[@]} ] || fail "the wait test installer ran $((i / 7)) of $((${#wait_cases[@]} / 7)) cases"
}

write_wait_cases() {
  local i
  : >"$work/cases-$wait_run.txt"
  for ((i = 0; i < ${#wait_cases[@]}; i += 7)); do
    # The flag before the call is the opposite of the one expected, so that the macro must set it.
    printf '%s\r\n%s\r\n%s\r\n%s\r\n' "${wait_cases[i]}" "${wait_cases[i + 1]}" "${wait_cases[i + 2]}" \
      "$([ "${wait_cases[i + 3]}" = 1 ] && echo clear || echo set)" >>"$work/cases-$wait_run.txt"
  done
}


case $case_name in
  wait-unicode|wait-ansi)
    nsis_installer "$case_name"
    test_installer=$installer
    # The run as another user (below): its Wine session ended too, before its prefix goes.
    as_user=()
    [ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/nobody")
    stop_other_user() {
      [ ${#as_user[@]} -gt 0 ] && [ -d "$work/nobody/prefix" ] || return 0
      WINEPREFIX=$work/nobody/prefix "${as_user[@]}" wineserver -k 2>/dev/null
      WINEPREFIX=$work/nobody/prefix "${as_user[@]}" wineserver -w 2>/dev/null
    }
    trap 'stop_holders; stop_other_user; cleanup' EXIT
    free=$(scratch_free_port) || fail "no free port"
    ipv4=$(scratch_free_port) || fail "no free port"
    ipv6=$(scratch_free_port) || fail "no free port"
    pipe=$(scratch_free_port) || fail "no free port"
    hold ipv4 "$ipv4" 300000 || fail "cannot listen on 127.0.0.1:$ipv4"
    hold pipe "$pipe" 300000 || fail "cannot hold the pipe TesselMySql$pipe"
    busy=$(scratch_free_port) || fail "no free port"
    hold pipe "$busy" 300000 || fail "cannot hold the pipe TesselMySql$busy"
    if hold ipv6 "$ipv6" 300000; then has_ipv6=1; else has_ipv6=0; echo "no IPv6 loopback: its case is left out"; fi

    # The pid file: none (the server has removed it), one that is there, a folder.
    none=$(windows_path "$work/none.pid")
    echo 4242 >"$work/left.pid"
    left=$(windows_path "$work/left.pid")
    folder=$(windows_path "$work")
    hold_recorder 300000 "$(windows_path "$work/connections.txt")" || fail "cannot listen on a port of 127.0.0.1"
    recorded=$recorder_port

    # Arguments that are not a port, a pid file or a timeout: the flag at once, and no wait, even
    # where something answers.
    for port in "" 0 080 "000$free" 65536 99999999999 4294967297 -1 +80 0x50 "80 " " 80" 8o 3e3 "$ipv4$ipv4"; do
      add_wait_case "$port" "$none" 5000 1 0 1000 "not a port"
    done
    for timeout in "" -1 abc 1e3 2147483648 4294967296 +5 " 5" "5 " 0x10; do
      add_wait_case "$free" "$none" "$timeout" 1 0 1000 "not a timeout"
    done
    add_wait_case "$free" "" 5000 1 0 1000 "an empty pid file name"
    add_wait_case "$free" "$folder" 5000 1 0 1000 "a pid file name that names a folder"
    add_wait_case "$free" "$folder\\mysqld*.pid" 5000 1 0 1000 "a pid file name that no file can have (a wildcard)"
    add_wait_case "$free" "$folder\\my|sqld.pid" 5000 1 0 1000 "a pid file name that no file can have (a bar)"
    add_wait_case "$free" none.pid 5000 1 0 1000 "a relative pid file name"
    add_wait_case "$free" "${none:0:2}none.pid" 5000 1 0 1000 "a pid file name relative to a drive"
    add_wait_case "$free" "pad:1023:$none" 5000 1 0 1000 "a pid file name of 1023 characters"
    # Only W functions take a name that long, and with \\?\ alone on Windows.
    [ "$case_name" = wait-unicode ] &&
      add_wait_case "$free" "pad:1022:\\\\?\\$none" 5000 0 0 2000 "a pid file name of 1022 characters (no such file): gone"
    # "Path not found" is no pid file, as "file not found" is: a server that never ran left none.
    add_wait_case "$free" "$folder\\missing folder\\none.pid" 5000 0 0 2000 "a pid file in a folder that does not exist: gone"
    add_wait_case "$free" "$none" 20000 0 0 2000 "nothing on the port: gone at once"
    add_wait_case "$free" "$none" 00020000 0 0 2000 "a timeout with leading zeros"
    add_wait_case "$free" "$none" 0 0 0 1000 "a timeout of 0, nothing on the port"
    add_wait_case "$free" "$none" 2147483647 0 0 2000 "the longest timeout, nothing on the port"
    add_wait_case "$free" "$left" 1200 1 1200 4000 "the pid file there, nothing on the port: still answers after the timeout"
    add_wait_case "$free" "$left" 0 1 0 1000 "the pid file there, a timeout of 0"
    add_wait_case "$recorded" "$left" 1200 1 1200 4000 "the pid file there and a listener: still answers, and nothing connects"
    add_wait_case "$ipv4" "$none" 1200 1 1200 4000 "a listener on 127.0.0.1: still answers after the timeout"
    add_wait_case "$ipv4" "$none" 0 1 0 1000 "a listener on 127.0.0.1, a timeout of 0"
    add_wait_case "$pipe" "$none" 1200 1 1200 4000 "the pipe exists: still answers after the timeout"
    # Its only instance taken by the test installer: WaitNamedPipe then fails, but not with "not found".
    add_wait_case "busy:$busy" "$none" 1200 1 1200 4000 "the pipe's only instance busy: still answers after the timeout"
    [ $has_ipv6 = 1 ] && add_wait_case "$ipv6" "$none" 1200 1 1200 4000 "a listener on ::1: still answers after the timeout"
    write_wait_cases
    # The table and the single cases below each in a run of their own, at the same time: each
    # subshell fails by its status, and says why.
    runs=()
    ( run_wait_cases; check_wait_results
      # While the pid file is there, the wait connects to nothing: each attempt is a warning in the
      # server's log.
      [ -s "$work/connections.txt" ] && fail "the wait connected to the port while the pid file was there"
      exit 0 ) &
    runs+=($!)

    # What goes while it waits: it returns soon after, long before its timeout.
    for kind in ipv4 pipe $([ $has_ipv6 = 1 ] && echo ipv6); do
      port=$(scratch_free_port) || fail "no free port"
      hold "$kind" "$port" 120000 || fail "cannot hold $kind $port"
      holder=${holders[-1]}
      ( wait_run=$kind wait_cases=()
        add_wait_case "$port" "$none" 60000 0 1000 30000 "$kind released after 5 s: gone soon after, long before the limit"
        write_wait_cases
        # Released 5 s after the test installer has opened its results, just before its one case
        # starts: a hold timed from its own start could end before a slow start of the installer,
        # and 5 s leave a loaded machine time to go from there to the wait.
        (
          for _ in $(seq 1200); do [ -e "$work/results-$wait_run.txt" ] && break; sleep 0.05; done
          sleep 5
          signal_process "$holder"
        ) &
        run_wait_cases
        check_wait_results
        exit 0 ) &
      runs+=($!)
    done
    # Without Winsock nothing can be said about the port: still answers, at once.
    ( wait_run=no-winsock wait_cases=()
      add_wait_case "$free" "$none" 20000 1 0 2000 "no Winsock: still answers, at once"
      write_wait_cases
      WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}ws2_32=d" run_wait_cases
      check_wait_results
      exit 0 ) &
    runs+=($!)
    # A pid file of its own, which the table's cases do not look at.
    echo 4242 >"$work/removed.pid"
    ( wait_run=pid-removed wait_cases=()
      add_wait_case "$free" "$(windows_path "$work/removed.pid")" 60000 0 1000 30000 "the pid file removed after 5 s: gone soon after, long before the limit"
      write_wait_cases
      # Removed 5 s after the test installer has opened its results, just before its one case starts.
      (
        for _ in $(seq 1200); do [ -e "$work/results-$wait_run.txt" ] && break; sleep 0.05; done
        sleep 5
        rm -f "$work/removed.pid"
      ) &
      run_wait_cases
      check_wait_results
      exit 0 ) &
    runs+=($!)
    # A pid file whose state cannot be had: in a folder that the Wine session's user may not enter
    # (GetFileAttributes: access denied, not "not found"). Root enters any folder: the session then
    # runs as nobody, in a prefix of its own, as the test kit's read-only case does.
    ( wait_run=unreadable wait_cases=()
      mkdir -p "$work/locked"
      echo 4242 >"$work/locked/server.pid"
      # The Windows names first: winepath does not run in another user's prefix.
      locked=$(windows_path "$work/locked/server.pid")
      cases_file=$(windows_path "$work/cases-$wait_run.txt")
      results_file=$(windows_path "$work/results-$wait_run.txt")
      if [ ${#as_user[@]} -gt 0 ]; then
        chmod 755 "$work"
        mkdir -p "$work/nobody"
        suite_prefix=$WINEPREFIX
        export WINEPREFIX=$work/nobody/prefix
        if [ -f "${TESSEL_PREFIX_TEMPLATE:-}/system.reg" ]; then
          new_windows_prefix "$WINEPREFIX" copy || fail "cannot make the prefix $WINEPREFIX"
        else
          # Without a template, a copy of the suite's prefix: Wine making one anew as another user
          # took minutes on a loaded machine.
          mkdir -p "$WINEPREFIX" && cp -a "$suite_prefix/." "$WINEPREFIX/" || fail "cannot copy the prefix $suite_prefix"
        fi
        rm -f "$WINEPREFIX/wineserver"
        chown -R 65534:65534 "$work/nobody"
        trap stop_other_user EXIT
        chown 65534:65534 "$work/locked/server.pid"
      fi
      chmod 700 "$work/locked"
      [ ${#as_user[@]} -gt 0 ] || chmod 000 "$work/locked"
      add_wait_case "$free" "$locked" 1200 1 1200 4000 "a pid file in a folder that may not be entered: still answers after the timeout"
      write_wait_cases
      touch "$work/results-$wait_run.txt"
      [ ${#as_user[@]} -eq 0 ] || chown 65534:65534 "$work/results-$wait_run.txt" "$work/cases-$wait_run.txt"
      WAIT_TEST_CASES=$cases_file WAIT_TEST_RESULTS=$results_file \
        timeout -k 5 300 "${as_user[@]}" wine "$test_installer" /S </dev/null >/dev/null 2>&1 || fail "the wait test installer, as another user, exited with $?"
      chmod 700 "$work/locked"
      check_wait_results
      exit 0 ) &
    runs+=($!)
    failed=0
    for run in "${runs[@]}"; do wait "$run" || failed=$((failed + 1)); done
    [ $failed -eq 0 ] || fail "$failed of the ${#runs[@]} runs of the wait test installer failed (above)"
    echo "PASS: the wait, in an installer built $charset_name"
    ;;
  stop-unicode|stop-ansi)
    nsis_installer "$case_name"
    test_installer=$installer
    trap 'stop_holders; cleanup' EXIT
    mkdir -p "$work/stop" "$work/utility folder" "$work/admin client" "$work/tcp client"
    cp "$bin_dir/TesselMySqlStop.exe" "$work/utility folder/"
    cp "$bin_dir/fake_admin.exe" "$work/admin client/"
    # A client that connects over TCP to whatever holds the port, as a Windows client would.
    printf '#!/bin/bash\nexec mariadb-admin --no-defaults --protocol=TCP --host=127.0.0.1 --connect-timeout=3 "$@"\n' \
      >"$work/tcp client/mysqladmin.exe"
    chmod +x "$work/tcp client/mysqladmin.exe"
    export STOP_TEST_FOLDER STOP_TEST_UTILITY STOP_TEST_FAKE_CLIENT STOP_TEST_TCP_CLIENT
    STOP_TEST_FOLDER=$(windows_path "$work/stop")
    STOP_TEST_UTILITY=$(windows_path "$work/utility folder/TesselMySqlStop.exe")
    STOP_TEST_FAKE_CLIENT=$(windows_path "$work/admin client/fake_admin.exe")
    STOP_TEST_TCP_CLIENT=$(windows_path "$work/tcp client/mysqladmin.exe")
    echo 4242 >"$work/server.pid"
    present=$(windows_path "$work/server.pid")
    none=$(windows_path "$work/none.pid")
    hold_recorder 120000 "$(windows_path "$work/connections.txt")" || fail "cannot listen on a port of 127.0.0.1"
    listened=$recorder_port

    # One case: client (fake or tcp), port, pid file, password, timeout, the client's sleep, the error
    # flag expected (0 or 1), whether the client starts (started or not), the least and the most
    # time it may take (ms), and what it is.
    stop_cases=()
    add_stop_case() { stop_cases+=("$@"); }
    long63=$(printf 'p%.0s' $(seq 63))
    add_stop_case fake 3306 "$present" Secret-1 60000 0 0 started 0 20000 "a pid file: the utility runs the client"
    add_stop_case fake 3306 "$present" "$long63" 60000 0 0 started 0 20000 "a password of 63 bytes"
    add_stop_case fake 3306 "$present" Secret-1 2147483647 0 0 started 0 20000 "the longest timeout"
    add_stop_case fake 3306 "$present" Secret-1 0060000 0 0 started 0 20000 "a timeout with leading zeros"
    add_stop_case fake 65535 "$present" Secret-1 60000 0 0 started 0 20000 "the highest port"
    add_stop_case fake 1 "$present" Secret-1 60000 0 0 started 0 20000 "the lowest port"
    add_stop_case fake 3306 "$present" "pässwörd" 60000 0 0 started 0 20000 "a password that the code page holds"
    for password in "" "${long63}p" "a b" 'a"b' $'a\tb' $'a\x01b' $'a\x7fb' $'ab\x1f'; do
      add_stop_case fake 3306 "$present" "$password" 60000 0 1 not 0 1000 "a password that the utility refuses"
    done
    # In 1252, Ł has only its look-alike L; the ANSI build cannot even be handed it.
    [ "$case_name" = stop-unicode ] &&
      add_stop_case fake 3306 "$present" "abcŁdef" 60000 0 1 not 0 1000 "a password outside the code page"
    for port in '3306" --host=evil' 080 0 65536 "" abc "3306 "; do
      add_stop_case fake "$port" "$present" Secret-1 60000 0 1 not 0 1000 "a port that the wait refuses"
    done
    for timeout in "" -1 2147483648 abc "5 "; do
      add_stop_case fake 3306 "$present" Secret-1 "$timeout" 0 1 not 0 1000 "a timeout out of range"
    done
    add_stop_case fake 3306 "" Secret-1 60000 0 1 not 0 1000 "an empty pid file name"
    add_stop_case fake 3306 "$none" Secret-1 60000 0 0 not 0 1000 "no pid file: nothing to stop"
    add_stop_case tcp "$listened" "$none" Secret-1 60000 0 0 not 0 1000 "no pid file, something else on the port"
    # The paths as the utility takes them: a double quote would move the port that the client gets.
    fake=$STOP_TEST_FAKE_CLIENT
    add_stop_case "$fake\" \"3307" 3306 "$present" Secret-1 60000 0 1 not 0 1000 "a double quote in the client"
    add_stop_case "utility:$STOP_TEST_UTILITY\" \"$fake\" 3307 \"x" 3306 "$present" Secret-1 60000 0 1 not 0 1000 "a double quote in the utility"
    add_stop_case "${fake%fake_admin.exe}fake"$'\x01'"admin.exe" 3306 "$present" Secret-1 60000 0 1 not 0 1000 "a control character in the client"
    # The command that the utility builds: 68 bytes, the client, the password and the port twice.
    base=$(windows_path "$work/long")
    filler=$(printf 'd%.0s' $(seq $((171 - ${#base} - 1 - 15))))
    mkdir -p "$work/long/$filler"
    cp "$bin_dir/fake_admin.exe" "$work/long/$filler/fake_admin.exe"
    cp "$bin_dir/fake_admin.exe" "$work/long/$filler/FAKE_ADMIN.EXE"
    add_stop_case "$base\\$filler\\fake_admin.exe" 3306 "$present" Secret-1 60000 0 0 started 0 20000 "a command of 255 bytes"
    add_stop_case "$base\\${filler}d\\fake_admin.exe" 3306 "$present" Secret-1 60000 0 1 not 0 1000 "a command of 256 bytes"
    add_stop_case "$base\\$filler\\FAKE_ADMIN.EXE" 3306 "$present" Secret-1 60000 0 0 started 0 20000 "a client ending in .EXE"
    add_stop_case "${fake%.exe}.Exe" 3306 "$present" Secret-1 60000 0 1 not 0 1000 "a client ending in .Exe"
    add_stop_case "${fake%.exe}" 3306 "$present" Secret-1 60000 0 1 not 0 1000 "a client without .exe"
    add_stop_case "$(windows_path "$work")\\x.exe\\fake_admin.exe" 3306 "$present" Secret-1 60000 0 1 not 0 1000 "a client with .exe in a folder name"
    [ "$case_name" = stop-unicode ] &&
      add_stop_case "$(windows_path "$work")\\Łclient\\fake_admin.exe" 3306 "$present" Secret-1 60000 0 1 not 0 1000 "a client outside the code page"
    # The pid file's name: absolute, shorter than 1023 characters, not a folder.
    add_stop_case fake 3306 "$(windows_path "$work")" Secret-1 60000 0 1 not 0 1000 "a pid file name that names a folder"
    add_stop_case fake 3306 "$(windows_path "$work")\\mysqld?.pid" Secret-1 60000 0 1 not 0 1000 "a pid file name that no file can have: refused, not present"
    add_stop_case fake 3306 server.pid Secret-1 60000 0 1 not 0 1000 "a relative pid file name"
    add_stop_case fake 3306 "${present:0:2}server.pid" Secret-1 60000 0 1 not 0 1000 "a pid file name relative to a drive"
    add_stop_case fake 3306 "pad:1023:$none" Secret-1 60000 0 1 not 0 1000 "a pid file name of 1023 characters"
    # Only W functions take a name that long, and with \\?\ alone on Windows.
    [ "$case_name" = stop-unicode ] &&
      add_stop_case fake 3306 "pad:1022:\\\\?\\$none" Secret-1 60000 0 0 not 0 1000 "a pid file name of 1022 characters (no such file)"
    add_stop_case fake 3306 "$(windows_path "$work")\\missing folder\\server.pid" Secret-1 60000 0 0 not 0 1000 "a pid file in a folder that does not exist: no server"
    add_stop_case fake 3306 "\\\\?\\$present" Secret-1 60000 0 0 started 0 20000 "a pid file named by a \\\\?\\ path"
    # Last: a client that does not end within the limit, ended with the utility. The limit is one
    # that a loaded machine starts the utility and its client within (at 1.5 s the client was once
    # not started yet); the client sleeps 60 s, far longer than the rest of the installer's run.
    add_stop_case fake 3306 "$present" Secret-1 15000 60000 1 started 15000 45000 "a client that does not end within the timeout"

    : >"$work/cases.utf8"
    for ((i = 0; i < ${#stop_cases[@]}; i += 11)); do
      printf '%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n' "${stop_cases[i]}" "${stop_cases[i + 1]}" \
        "${stop_cases[i + 2]}" "${stop_cases[i + 3]}" "${stop_cases[i + 4]}" "${stop_cases[i + 5]}" \
        "$([ "${stop_cases[i + 6]}" = 1 ] && echo clear || echo set)" >>"$work/cases.utf8"
    done
    if [ "$charset_name" = Unicode ]; then
      iconv -f UTF-8 -t UTF-16LE "$work/cases.utf8" >"$work/stop/cases.txt" || fail "iconv"
    else
      iconv -f UTF-8 -t CP1252 "$work/cases.utf8" >"$work/stop/cases.txt" || fail "iconv"
    fi
    # Started without the variable: afterwards it must be absent, whether the macro set it or not.
    unset TESSEL_ADMIN_PASSWORD
    LC_ALL=de_DE.UTF-8 run_bounded "\"$(windows_path "$test_installer")\" /S" || fail "the stop test installer exited with $?"
    returned=$(date +%s%N)
    [ -f "$work/stop/results.txt" ] || fail "the stop test installer wrote no results"

    n=0
    while IFS= read -r line; do
      line=${line%$'\r'}
      i=$((n * 11))
      n=$((n + 1))
      what=${stop_cases[i + 10]:-}
      [ -n "$what" ] || fail "more results than cases"
      printf '%s (port %q, password %q, timeout %q): %s\n' "$what" "${stop_cases[i + 1]}" "${stop_cases[i + 3]}" \
        "${stop_cases[i + 4]}" "$line"
      errors=$(sed -n 's/^errors=\([01]\) .*/\1/p' <<<"$line")
      elapsed=$(sed -n 's/.* elapsed=\(-\{0,1\}[0-9]*\) .*/\1/p' <<<"$line")
      [ "$errors" = "${stop_cases[i + 6]}" ] || fail "$what: error flag $errors, not ${stop_cases[i + 6]}"
      [ "$elapsed" -ge "${stop_cases[i + 8]}" ] || fail "$what: returned after $elapsed ms, before ${stop_cases[i + 8]} ms"
      [ "$elapsed" -le "${stop_cases[i + 9]}" ] || fail "$what: returned after $elapsed ms, later than ${stop_cases[i + 9]} ms"
      grep -q ' variable=absent ' <<<"$line" || fail "$what: TESSEL_ADMIN_PASSWORD is in the installer's environment"
      grep -q ' registers= stack=same$' <<<"$line" || fail "$what: registers or stack changed: $line"
      record=$work/stop/client-$n.txt
      if [ "${stop_cases[i + 7]}" = started ]; then
        [ -f "$record" ] || fail "$what: the client was not started"
        expected=" --password=$(iconv -f UTF-8 -t CP1252 <<<"${stop_cases[i + 3]}") --port=${stop_cases[i + 1]} "
        grep -qaF -- "$expected" "$record" || fail "$what: the client received $(value_of "$record" command_line)"
      else
        [ -e "$record" ] && fail "$what: the client was started"
      fi
    done <"$work/stop/results.txt"
    [ $n -eq $((${#stop_cases[@]} / 11)) ] || fail "the stop test installer ran $n of $((${#stop_cases[@]} / 11)) cases"
    [ -s "$work/connections.txt" ] && fail "something connected to the port without a pid file: $(cat "$work/connections.txt")"

    # TesselCheckStop before each stop, with the flag set and then clear before it: set exactly where
    # the stop refused at once (but for its timeout, which the check does not take), and nothing
    # started.
    n=0
    while IFS= read -r line; do
      line=${line%$'\r'}
      i=$((n * 11))
      n=$((n + 1))
      what=${stop_cases[i + 10]:-}
      [ -n "$what" ] || fail "more checks than cases"
      expected=clear
      [ "${stop_cases[i + 6]}" = 1 ] && [ "${stop_cases[i + 7]}" = not ] && [ "$what" != "a timeout out of range" ] && expected="set"
      [ "$line" = "check $expected $expected registers=" ] ||
        fail "$what: TesselCheckStop gave '$line', not 'check $expected $expected registers='"
      [ -e "$work/stop/check-$n.txt" ] && fail "$what: TesselCheckStop started the client"
    done <"$work/stop/checks.txt"
    [ $n -eq $((${#stop_cases[@]} / 11)) ] || fail "the stop test installer checked $n of $((${#stop_cases[@]} / 11)) cases"

    # The client that outlasted the timeout ended with the utility, in their job, when the stop gave
    # up: from outside, neither is in the process list soon after the installer returned, and the
    # client never woke to record its end (it sleeps 60 s).
    record=$work/stop/client-$n.txt
    tries=0
    while running=$(pgrep -af -- "$(basename "$work")\\\\(utility folder|admin client)\\\\"); do
      tries=$((tries + 1))
      [ $tries -gt 300 ] && fail "30 s after the stop gave up, still running: $running"
      sleep 0.1
    done
    echo "neither the utility nor its client runs $((($(date +%s%N) - returned) / 1000000)) ms after the installer returned"
    grep -qx ended "$record" && fail "the client outlived the stop's limit and ended by itself"

    # An ANSI build in code page 932: a lead byte followed by a byte that cannot follow it is no text
    # there, and the utility refuses it; the stop must refuse it at once, in the password or the client.
    if [ "$charset_name" = ANSI ]; then
      rm -f "$work/stop/client-"*.txt
      { printf '%s\r\n' fake 3306 "$present" $'ab\x810z' 60000 0 clear
        printf '%s\r\n' "${STOP_TEST_FAKE_CLIENT%fake_admin.exe}"$'ab\x810z\\fake_admin.exe' 3306 "$present" Secret-1 60000 0 clear
      } >"$work/stop/cases.txt"
      LC_ALL=ja_JP.UTF-8 run_bounded "\"$(windows_path "$test_installer")\" /S" || fail "the stop test installer exited with $?"
      cat "$work/stop/results.txt"
      [ "$(grep -c '^errors=1 ' "$work/stop/results.txt")" = 2 ] ||
        fail "code page 932: a password or a client that is no text there was not refused"
      [ -e "$work/stop/client-1.txt" ] || [ -e "$work/stop/client-2.txt" ] && fail "code page 932: the client was started"
    fi

    # The same listener records a client that the stop does start: the check above can see one.
    echo 4242 >"$work/server.pid"
    stop_cases=()
    add_stop_case tcp "$listened" "$present" Secret-1 20000 0 0 started 0 20000 "a pid file, something else on the port"
    printf '%s\r\n' tcp "$listened" "$present" Secret-1 20000 0 set >"$work/cases.utf8"
    if [ "$charset_name" = Unicode ]; then iconv -f UTF-8 -t UTF-16LE "$work/cases.utf8" >"$work/stop/cases.txt"
    else cp "$work/cases.utf8" "$work/stop/cases.txt"; fi
    LC_ALL=de_DE.UTF-8 run_bounded "\"$(windows_path "$test_installer")\" /S" || fail "the stop test installer exited with $?"
    cat "$work/stop/results.txt"
    # The listener records a connection once it has accepted it, which may be after the client gave up.
    tries=0
    until grep -q '^connection$' "$work/connections.txt" 2>/dev/null; do
      tries=$((tries + 1))
      [ $tries -gt 600 ] && fail "the listener recorded no connection from a client that was started, within 30 s"
      sleep 0.05
    done
    echo "PASS: the stop, in an installer built $charset_name"
    ;;
  header-literal-password)
    # Built by the build: makensis refuses no backtick written as the header says.
    nsis_installer literal-password
    test_installer=$installer
    export LITERAL_TEST_UTILITY LITERAL_TEST_CLIENT LITERAL_TEST_PIDFILE FAKE_ADMIN_RECORD
    echo 4242 >"$work/server.pid"
    LITERAL_TEST_PIDFILE=$(windows_path "$work/server.pid")
    LITERAL_TEST_UTILITY=$(windows_path "$bin_dir/TesselMySqlStop.exe")
    LITERAL_TEST_CLIENT=$(windows_path "$bin_dir/fake_admin.exe")
    FAKE_ADMIN_RECORD=$(windows_path "$work/client.txt")
    run_bounded "\"$(windows_path "$test_installer")\"" || fail "the test installer exited with $?"
    grep -qF -- ' --password=ab`cd$g ' "$work/client.txt" ||
      fail "the client received $(value_of "$work/client.txt" command_line)"
    echo "PASS: a literal password with a backtick and a dollar sign reaches the client"
    ;;
  header-unicode|header-ansi)
    nsis_installer "$case_name"
    test_installer=$installer
    mkdir -p "$work/utility folder" "$work/admin client"
    cp "$bin_dir/TesselMySqlStop.exe" "$work/utility folder/"
    cp "$bin_dir/fake_admin.exe" "$work/admin client/"
    # What Windows starts for an unquoted "...\utility folder\TesselMySqlStop.exe": the client
    # would then record the utility's command line.
    cp "$bin_dir/fake_admin.exe" "$work/utility.exe"

    header_test_setup
    # The three folders' runs at once; each subshell fails by its status, and says why.
    runs=()
    (run_header_test "$work/started" "$work/utility folder/TesselMySqlStop.exe" 0) &
    runs+=($!)
    # The probe without its arguments exits with 2.
    cp "$bin_dir/stack_protector_probe.exe" "$work/utility folder/"
    for situation in missing:missing.exe exits-2:stack_protector_probe.exe; do
      (run_header_test "$work/${situation%%:*}" "$work/utility folder/${situation#*:}" 1) &
      runs+=($!)
    done
    failed=0
    for run in "${runs[@]}"; do wait "$run" || failed=$((failed + 1)); done
    [ $failed -eq 0 ] || fail "$failed of the ${#runs[@]} runs of the header's test installer failed (above)"

    expected="\"$HEADER_TEST_CLIENT\" --user=tesadm --password=$HEADER_TEST_PASSWORD --port=3306 --socket=\"TesselMySql3306\" shutdown"
    for section in install uninstall; do
      check_section "$work/started" $section 0
      record=$work/started/$section-client.txt
      [ "$(value_of "$record" command_line)" = "$expected" ] ||
        fail "$section: the client received $(value_of "$record" command_line), not $expected"
      [ "$(value_of "$record" password_variable)" = absent ] || fail "$section: the client inherited the password"
      grep -qx "ended" "$record" || fail "$section: the macro returned before the client had ended"
    done

    for situation in missing exits-2; do
      folder=$work/$situation
      for section in install uninstall; do
        check_section "$folder" $section 1
        [ -e "$folder/$section-client.txt" ] && fail "$section ($situation): something started the client"
      done
    done
    echo "PASS: the macro, in an installer and an uninstaller built $charset_name"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
