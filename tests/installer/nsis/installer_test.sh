#!/usr/bin/env bash
# installer/TesselMySqlStop.nsh and installer/example.nsi, built with makensis and run under Wine:
#
#   installer_test.sh BIN_DIR MAKENSIS CASE
#
# CASE is one of case_table below (`--list` prints them): the header's stop, wait and literal
# password in test installers (tests/installer/nsis/*.nsi), Unicode and ANSI, and the example's
# install, uninstall, kept password, Settings entry and update against a real MariaDB server
# through the real admin client. docs/testing.md says what each case shows.
case_table=(
  header-unicode "the header's macro in a Unicode installer and its uninstaller"
  header-ansi "the same, built ANSI"
  header-literal-password "a literal password with \$\\\` and \$\$ reaches the client as ab\`cd\$g"
  wait-unicode "the wait over its table of cases, Unicode"
  wait-ansi "the same, built ANSI"
  stop-unicode "the stop's refusals and its wait for the utility, Unicode"
  stop-ansi "the same, built ANSI"
  example-right-password "the example's uninstall stops the server, waits, removes the files"
  example-wrong-password "the server still answers after the wait: nothing removed, exit 3"
  example-empty-password "refused before anything is started: nothing removed, exit 2"
  example-unset-password "the same, with the variable not set"
  example-no-server "nothing on the port: gone at once, the files go, exit 0"
  example-missing-utility "the stop fails, the server still answers: nothing removed, exit 3"
  example-slow-shutdown "a shutdown that takes seconds: the files go only after the server has ended"
  example-killed-server "a server killed during the wait leaves its pid file: nothing removed"
  example-stuck-client "a client that never ends: the stop gives up at its limit"
  example-no-port-entry "no port kept: nothing removed"
  example-no-pid-file-entry "no pid file kept: nothing removed"
  example-ansi-right-password "the ANSI example stops the server"
  example-ansi-look-alike "the ANSI example refuses a password with only a look-alike in its code page"
  example-outside-code-page "an install folder outside the code page is refused before anything is written"
  example-kept-password "the install keeps the variable's password protected (a prefix of its own)"
  example-unusable-password "a password the utility would refuse: the install refuses it, nothing written"
  example-settings-uninstall "Settings' QuietUninstallString uninstalls with no password given"
  example-saved-password-wrong "the kept password no longer the account's: nothing removed, exit 3"
  example-saved-value-flipped "the kept value with bytes changed: nothing started or removed, exit 2"
  example-saved-value-cut "the kept value cut short: the same"
  example-saved-value-wrong-type "the kept value not REG_BINARY: the same"
  example-saved-value-missing "no kept value and no variable: the same"
  example-update-running "an update stops the server before it replaces a file (watched from outside)"
  example-update-wrong-password "an update whose server still answers replaces nothing, exit 3"
  example-update-no-password "an update without a password replaces nothing, exit 2"
  example-second-folder "an install into another folder while the product is installed: refused, exit 2"
)
usage_arguments="BIN_DIR MAKENSIS CASE"
# shellcheck source=tests/lib/common.sh
source "$(dirname "$0")/../../lib/common.sh"
take_case_arguments 3 "$@"
bin_dir=$1
makensis=$2
case_name=$3

start_work installer

# run_bounded (tests/lib/common.sh) bounds each installer run: one that waits for ever fails the
# test instead of hanging it.

# One run of the header's test installer and then of its uninstaller, in a folder of its own, with
# the error flag before the macro the opposite of the one expected after it.
# Usage: run_header_test FOLDER UTILITY_PATH EXPECTED_ERRORS
run_header_test() {
  local folder=$1 utility=$2
  mkdir -p "$folder"
  cp "$work/header_test.exe" "$folder/"
  export HEADER_TEST_FOLDER HEADER_TEST_UTILITY HEADER_TEST_CLIENT HEADER_TEST_PORT HEADER_TEST_PASSWORD
  export HEADER_TEST_PIDFILE HEADER_TEST_TIMEOUT HEADER_TEST_FLAG
  HEADER_TEST_FOLDER=$(windows_path "$folder")
  HEADER_TEST_UTILITY=$(windows_path "$utility")
  HEADER_TEST_CLIENT=$(windows_path "$work/admin client/fake_admin.exe")
  HEADER_TEST_PORT=3306
  # A server's pid file: the stop starts the utility only while it exists.
  echo 4242 >"$work/server.pid"
  HEADER_TEST_PIDFILE=$(windows_path "$work/server.pid")
  HEADER_TEST_TIMEOUT=60000
  HEADER_TEST_FLAG=$([ "$3" = 1 ] && echo clear || echo set)
  # Characters that would end or split the text of a plugin call, and a "$".
  HEADER_TEST_PASSWORD="Pw'9)\$x,#"
  # Inherited: the macro must leave the installer without it all the same.
  export TESSEL_ADMIN_PASSWORD=inherited-value
  run_bounded "\"$HEADER_TEST_FOLDER\\header_test.exe\"" || fail "the test installer exited with $?"
  [ -f "$folder/header_test_uninstall.exe" ] || fail "the test installer wrote no uninstaller"
  run_bounded "\"$HEADER_TEST_FOLDER\\header_test_uninstall.exe\" _?=$HEADER_TEST_FOLDER" ||
    fail "the test uninstaller exited with $?"
  unset TESSEL_ADMIN_PASSWORD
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

# The utility and the header as the release zip holds them: the exe, and installer/ beside it.
lay_out_release() {
  mkdir -p "$work/release/installer"
  cp "$bin_dir/TesselMySqlStop.exe" "$work/release/"
  cp "$repo/installer/TesselMySqlStop.nsh" "$repo/installer/example.nsi" "$work/release/installer/"
}

# Holds a pipe or a listener (hold_endpoint.exe KIND PORT MS [RECORD]) in the background until it is
# ready. Usage: hold KIND PORT MILLISECONDS [RECORD_FILE]; false (with the reason) when it cannot.
holder_pids=()
hold() {
  local ready=$work/ready-$1-$2 tries=0
  wine "$bin_dir/hold_endpoint.exe" "$1" "$2" "$3" "$(windows_path "$ready")" ${4:+"$4"} </dev/null >"$work/hold-$1-$2.log" 2>&1 &
  holder_pids+=($!)
  until [ -f "$ready" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 300 ] || ! kill -0 "${holder_pids[-1]}" 2>/dev/null; then
      cat "$work/hold-$1-$2.log"
      return 1
    fi
    sleep 0.05
  done
}
stop_holders() {
  local pid
  for pid in "${holder_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  holder_pids=()
}

# Runs the wait test installer over the cases in "$work/cases.txt"; its lines go to "$work/results.txt".
run_wait_cases() {
  export WAIT_TEST_CASES WAIT_TEST_RESULTS
  WAIT_TEST_CASES=$(windows_path "$work/cases.txt")
  WAIT_TEST_RESULTS=$(windows_path "$work/results.txt")
  rm -f "$work/results.txt"
  run_bounded "\"$(windows_path "$work/wait_test.exe")\" /S" || fail "the wait test installer exited with $?"
  [ -f "$work/results.txt" ] || fail "the wait test installer wrote no results"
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
    i=$((i + 7))
  done <"$work/results.txt"
  [ $i -eq ${#wait_cases[@]} ] || fail "the wait test installer ran $((i / 7)) of $((${#wait_cases[@]} / 7)) cases"
}

write_wait_cases() {
  local i
  : >"$work/cases.txt"
  for ((i = 0; i < ${#wait_cases[@]}; i += 7)); do
    # The flag before the call is the opposite of the one expected, so that the macro must set it.
    printf '%s\r\n%s\r\n%s\r\n%s\r\n' "${wait_cases[i]}" "${wait_cases[i + 1]}" "${wait_cases[i + 2]}" \
      "$([ "${wait_cases[i + 3]}" = 1 ] && echo clear || echo set)" >>"$work/cases.txt"
  done
}

# Builds tests/installer/nsis/NAME.nsi into the work folder, ANSI for a case whose name ends in -ansi and
# Unicode otherwise; charset_name says which.
build_test_installer() {
  local charset=()
  charset_name=Unicode
  case $case_name in *-ansi) charset=(-DANSI) charset_name=ANSI ;; esac
  cp "$here/$1.nsi" "$work/"
  "$makensis" -V2 "${charset[@]}" "-X!addincludedir $repo/installer" "$work/$1.nsi" ||
    fail "makensis could not build $1.nsi"
}

# ---------------------------------------------------------------------------------------------------
# The example's kept password, its Settings entry and its update in place (the example-kept-*,
# example-settings-*, example-saved-* and example-update-* cases).

# Builds example.nsi with a wait of $1 ms as the product named $2 (its Settings entry and the key
# of its kept password go by that name), and sets the names the cases use.
kept_build() {
  kept_name=$2
  kept_key="Software\\$kept_name"
  kept_entry="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$kept_name"
  lay_out_release
  (cd "$work/release/installer" && "$makensis" -V2 "-DTESSEL_WAIT_MS=$1" "-DPRODUCT_NAME=$kept_name" example.nsi) ||
    fail "makensis could not build the example"
  setup=$(windows_path "$work/release/installer/TesselExampleSetup.exe")
  product="$work/Program Files/Tessel Product"
  product_windows=$(windows_path "$product")
  kept_files=("$product/TesselMySqlStop.exe" "$product/product.ini" "$product/uninstall.exe")
}

# A real server whose tesadm has the password $kept_password.
kept_server() {
  kept_password=K$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 15)
  start_scratch_server "$work/server" "$kept_password" || fail "could not start the scratch server"
  echo "server: pid $SCRATCH_PID, port $SCRATCH_PORT"
}

# The product's admin client: a script that reaches the server through its socket from any current
# folder (the uninstaller's copy in the temporary folder, as Settings starts it, has its own).
kept_client() {
  mkdir -p "$product/MySQL/bin"
  printf '#!/bin/bash\ncd "%s" && exec mariadb-admin "$@"\n' "$(dirname "$SCRATCH_SOCKET")" >"$product/MySQL/bin/mysqladmin.exe"
  chmod +x "$product/MySQL/bin/mysqladmin.exe"
}

# The silent setup with TESSEL_ADMIN_PASSWORD set to $1 (unset when $1 is "-") and the arguments
# after it; its exit status goes to $kept_status.
kept_setup() {
  local password=$1
  shift
  kept_status=0
  if [ "$password" = - ]; then
    (unset TESSEL_ADMIN_PASSWORD; run_bounded "\"$setup\" /S $* /D=$product_windows") || kept_status=$?
  else
    (export TESSEL_ADMIN_PASSWORD=$password; run_bounded "\"$setup\" /S $* /D=$product_windows") || kept_status=$?
  fi
  echo "the setup exited with $kept_status"
}
kept_install() {
  kept_setup "$kept_password" "/PORT=$SCRATCH_PORT /PIDFILE=$(windows_path "$SCRATCH_PIDFILE")"
  [ $kept_status -eq 0 ] || fail "the install exited with $kept_status"
  kept_client
}

# password_key.exe VERB on the kept password's key [to the file OUT, which it prints].
kept_key_tool() {
  wine "$bin_dir/password_key.exe" "$1" "$kept_key" ${2:+"$(windows_path "$work/$2")"} >/dev/null 2>&1 ||
    fail "password_key.exe $1 failed"
  [ -n "${2:-}" ] && tr -d '\r' <"$work/$2"
  return 0
}

# One value of the Settings entry (32-bit view), as "TYPE DATA"; nothing when it is not there.
entry_value() {
  wine reg query "$kept_entry" /v "$1" /reg:32 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *\(REG_[A-Z]*\) *\(.*\)\$/\1 \2/p"
}
entry_exists() { wine reg query "$kept_entry" /reg:32 >/dev/null 2>&1; }

# Each product file's inode, mtime and ctime.
kept_states() { stat -c '%n %i %y %z' -- "${kept_files[@]}" 2>&1; }

# The uninstaller, in place, with no TESSEL_ADMIN_PASSWORD; exit status to $kept_status.
kept_uninstall() {
  kept_status=0
  (unset TESSEL_ADMIN_PASSWORD; run_bounded "\"$product_windows\\uninstall.exe\" /S _?=$product_windows") || kept_status=$?
  echo "the uninstall exited with $kept_status"
}

# Nothing removed, the server running, the entry there. $1: "refused" when the client must have
# logged in and been refused, "not started" when nothing may have been started.
kept_nothing_done() {
  local file
  for file in "${kept_files[@]}"; do [ -e "$file" ] || fail "$(basename "$file") was removed"; done
  entry_exists || fail "the Settings entry is gone"
  if [ "$1" = refused ]; then
    # The client ends soon after its refused login.
    local tries=0
    until grep -q "Access denied for user .tesadm." "$SCRATCH_LOG"; do
      tries=$((tries + 1))
      [ $tries -gt 100 ] && fail "the server's log shows no refused login by tesadm"
      sleep 0.1
    done
  else
    grep -q "tesadm" "$SCRATCH_LOG" && fail "the server's log shows a login by tesadm: the client was started"
  fi
  scratch_server_answers || fail "the server no longer answers"
}

# The account's password changed after the install: the kept one is wrong now.
kept_password_changed() {
  scratch_as_root -e "ALTER USER 'tesadm'@'localhost' IDENTIFIED BY 'x$kept_password'; ALTER USER 'tesadm'@'127.0.0.1' IDENTIFIED BY 'x$kept_password';" ||
    fail "could not change the account's password"
}

# No file of the prefix holds the password $1 in ASCII, UTF-16LE or as hex (as the registry files
# write binary values, over lines that end in a backslash).
kept_prefix_clean() {
  python3 - "$WINEPREFIX" "$1" <<'PY' || fail "the password is in a file of the prefix"
import os, re, sys
place, secret = sys.argv[1], sys.argv[2]
forms = []
for data in (secret.encode(), secret.encode("utf-16-le")):
    forms += [data, data.hex().encode()]
scanned = found = 0
for root, dirs, files in os.walk(place):
    for name in files:
        path = os.path.join(root, name)
        if os.path.islink(path):
            continue
        try:
            data = open(path, "rb").read()
        except OSError:
            continue
        scanned += 1
        if path.endswith(".reg"):
            data = re.sub(rb"\\\r?\n\s*", b"", data).replace(b",", b"").lower()
        for form in forms:
            if form in data:
                print(f"FAIL: {form[:40]!r} is in {path}")
                found += 1
                break
print(f"searched {scanned} files of the prefix")
sys.exit(1 if found else 0)
PY
}

case $case_name in
  wait-unicode|wait-ansi)
    build_test_installer wait_test
    trap 'stop_holders; cleanup' EXIT
    free=$(scratch_free_port) || fail "no free port"
    ipv4=$(scratch_free_port) || fail "no free port"
    ipv6=$(scratch_free_port) || fail "no free port"
    pipe=$(scratch_free_port) || fail "no free port"
    hold ipv4 "$ipv4" 60000 || fail "cannot listen on 127.0.0.1:$ipv4"
    hold pipe "$pipe" 60000 || fail "cannot hold the pipe TesselMySql$pipe"
    if hold ipv6 "$ipv6" 60000; then has_ipv6=1; else has_ipv6=0; echo "no IPv6 loopback: its case is left out"; fi

    # The pid file: none (the server has removed it), one that is there, a folder.
    none=$(windows_path "$work/none.pid")
    echo 4242 >"$work/left.pid"
    left=$(windows_path "$work/left.pid")
    folder=$(windows_path "$work")
    recorded=$(scratch_free_port) || fail "no free port"
    hold ipv4 "$recorded" 60000 "$(windows_path "$work/connections.txt")" || fail "cannot listen on 127.0.0.1:$recorded"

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
    [ $has_ipv6 = 1 ] && add_wait_case "$ipv6" "$none" 1200 1 1200 4000 "a listener on ::1: still answers after the timeout"
    write_wait_cases
    run_wait_cases
    check_wait_results
    # While the pid file is there, the wait connects to nothing: each attempt is a warning in the
    # server's log.
    [ -s "$work/connections.txt" ] && fail "the wait connected to the port while the pid file was there"

    # What goes while it waits: it returns soon after, long before its timeout.
    for kind in ipv4 pipe $([ $has_ipv6 = 1 ] && echo ipv6); do
      port=$(scratch_free_port) || fail "no free port"
      wait_cases=()
      add_wait_case "$port" "$none" 20000 0 1000 9000 "$kind released after 2 s: gone soon after"
      write_wait_cases
      hold "$kind" "$port" 60000 || fail "cannot hold $kind $port"
      # Released 2 s after the test installer has opened its results, just before its one case
      # starts: a hold timed from its own start could end before a slow start of the installer.
      rm -f "$work/results.txt"
      holder=${holder_pids[-1]}
      (
        for _ in $(seq 600); do [ -e "$work/results.txt" ] && break; sleep 0.05; done
        sleep 2
        kill "$holder" 2>/dev/null
      ) &
      run_wait_cases
      check_wait_results
    done
    # Without Winsock nothing can be said about the port: still answers, at once.
    wait_cases=()
    add_wait_case "$free" "$none" 20000 1 0 2000 "no Winsock: still answers, at once"
    write_wait_cases
    WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}ws2_32=d" run_wait_cases
    check_wait_results
    wait_cases=()
    add_wait_case "$free" "$left" 20000 0 1000 9000 "the pid file removed after 2 s: gone soon after"
    write_wait_cases
    # Removed 2 s after the test installer has opened its results, just before its one case starts.
    rm -f "$work/results.txt"
    (
      for _ in $(seq 600); do [ -e "$work/results.txt" ] && break; sleep 0.05; done
      sleep 2
      rm -f "$work/left.pid"
    ) &
    run_wait_cases
    check_wait_results
    echo "PASS: the wait, in an installer built $charset_name"
    ;;
  stop-unicode|stop-ansi)
    build_test_installer stop_test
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
    listened=$(scratch_free_port) || fail "no free port"
    hold ipv4 "$listened" 120000 "$(windows_path "$work/connections.txt")" || fail "cannot listen on 127.0.0.1:$listened"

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
    add_stop_case fake 3306 server.pid Secret-1 60000 0 1 not 0 1000 "a relative pid file name"
    add_stop_case fake 3306 "${present:0:2}server.pid" Secret-1 60000 0 1 not 0 1000 "a pid file name relative to a drive"
    add_stop_case fake 3306 "pad:1023:$none" Secret-1 60000 0 1 not 0 1000 "a pid file name of 1023 characters"
    # Only W functions take a name that long, and with \\?\ alone on Windows.
    [ "$case_name" = stop-unicode ] &&
      add_stop_case fake 3306 "pad:1022:\\\\?\\$none" Secret-1 60000 0 0 not 0 1000 "a pid file name of 1022 characters (no such file)"
    add_stop_case fake 3306 "$(windows_path "$work")\\missing folder\\server.pid" Secret-1 60000 0 0 not 0 1000 "a pid file in a folder that does not exist: no server"
    add_stop_case fake 3306 "\\\\?\\$present" Secret-1 60000 0 0 started 0 20000 "a pid file named by a \\\\?\\ path"
    # Last: a client that does not end within the limit, left running.
    add_stop_case fake 3306 "$present" Secret-1 1500 8000 1 started 1500 4000 "a client that does not end within the timeout"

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
    LC_ALL=de_DE.UTF-8 run_bounded "\"$(windows_path "$work/stop_test.exe")\" /S" || fail "the stop test installer exited with $?"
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
        expected=" --password=$(iconv -f UTF-8 -t CP1252 <<<"${stop_cases[i + 3]}") --port=3306 "
        grep -qaF -- "$expected" "$record" || fail "$what: the client received $(value_of "$record" command_line)"
      else
        [ -e "$record" ] && fail "$what: the client was started"
      fi
    done <"$work/stop/results.txt"
    [ $n -eq $((${#stop_cases[@]} / 11)) ] || fail "the stop test installer ran $n of $((${#stop_cases[@]} / 11)) cases"
    [ -s "$work/connections.txt" ] && fail "something connected to the port without a pid file: $(cat "$work/connections.txt")"

    # The client that outlasted the timeout had not ended when the macro returned, and was left to end.
    record=$work/stop/client-$n.txt
    grep -qx ended "$record" && fail "the client had ended when the installer did: it did not outlast the timeout"
    tries=0
    until grep -qx ended "$record"; do
      tries=$((tries + 1))
      [ $tries -gt 200 ] && fail "the client left running did not end within 20 s: it was not left to run"
      sleep 0.1
    done
    echo "the client left running ended $((($(date +%s%N) - returned) / 1000000)) ms after the installer"

    # An ANSI build in code page 932: a lead byte followed by a byte that cannot follow it is no text
    # there, and the utility refuses it; the stop must refuse it at once, in the password or the client.
    if [ "$charset_name" = ANSI ]; then
      rm -f "$work/stop/client-"*.txt
      { printf '%s\r\n' fake 3306 "$present" $'ab\x810z' 60000 0 clear
        printf '%s\r\n' "${STOP_TEST_FAKE_CLIENT%fake_admin.exe}"$'ab\x810z\\fake_admin.exe' 3306 "$present" Secret-1 60000 0 clear
      } >"$work/stop/cases.txt"
      LC_ALL=ja_JP.UTF-8 run_bounded "\"$(windows_path "$work/stop_test.exe")\" /S" || fail "the stop test installer exited with $?"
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
    LC_ALL=de_DE.UTF-8 run_bounded "\"$(windows_path "$work/stop_test.exe")\" /S" || fail "the stop test installer exited with $?"
    cat "$work/stop/results.txt"
    grep -q '^connection$' "$work/connections.txt" || fail "the listener recorded no connection from a client that was started"
    echo "PASS: the stop, in an installer built $charset_name"
    ;;
  header-literal-password)
    cp "$here/literal_password_test.nsi" "$work/"
    "$makensis" -V2 "-X!addincludedir $repo/installer" "$work/literal_password_test.nsi" ||
      fail "makensis could not build a script with a backtick in a literal password"
    export LITERAL_TEST_UTILITY LITERAL_TEST_CLIENT LITERAL_TEST_PIDFILE FAKE_ADMIN_RECORD
    echo 4242 >"$work/server.pid"
    LITERAL_TEST_PIDFILE=$(windows_path "$work/server.pid")
    LITERAL_TEST_UTILITY=$(windows_path "$bin_dir/TesselMySqlStop.exe")
    LITERAL_TEST_CLIENT=$(windows_path "$bin_dir/fake_admin.exe")
    FAKE_ADMIN_RECORD=$(windows_path "$work/client.txt")
    run_bounded "\"$(windows_path "$work/literal_password_test.exe")\"" || fail "the test installer exited with $?"
    grep -qF -- ' --password=ab`cd$g ' "$work/client.txt" ||
      fail "the client received $(value_of "$work/client.txt" command_line)"
    echo "PASS: a literal password with a backtick and a dollar sign reaches the client"
    ;;
  header-unicode|header-ansi)
    build_test_installer header_test
    mkdir -p "$work/utility folder" "$work/admin client"
    cp "$bin_dir/TesselMySqlStop.exe" "$work/utility folder/"
    cp "$bin_dir/fake_admin.exe" "$work/admin client/"
    # What Windows starts for an unquoted "...\utility folder\TesselMySqlStop.exe": the client
    # would then record the utility's command line.
    cp "$bin_dir/fake_admin.exe" "$work/utility.exe"

    run_header_test "$work/started" "$work/utility folder/TesselMySqlStop.exe" 0
    expected="\"$HEADER_TEST_CLIENT\" --user=tesadm --password=$HEADER_TEST_PASSWORD --port=3306 --socket=\"TesselMySql3306\" shutdown"
    for section in install uninstall; do
      check_section "$work/started" $section 0
      record=$work/started/$section-client.txt
      [ "$(value_of "$record" command_line)" = "$expected" ] ||
        fail "$section: the client received $(value_of "$record" command_line), not $expected"
      [ "$(value_of "$record" password_variable)" = absent ] || fail "$section: the client inherited the password"
      grep -qx "ended" "$record" || fail "$section: the macro returned before the client had ended"
    done

    # The probe without its arguments exits with 2.
    cp "$bin_dir/stack_protector_probe.exe" "$work/utility folder/"
    for situation in missing:missing.exe exits-2:stack_protector_probe.exe; do
      folder=$work/${situation%%:*}
      run_header_test "$folder" "$work/utility folder/${situation#*:}" 1
      for section in install uninstall; do
        check_section "$folder" $section 1
        [ -e "$folder/$section-client.txt" ] && fail "$section (${situation%%:*}): something started the client"
      done
    done
    echo "PASS: the macro, in an installer and an uninstaller built $charset_name"
    ;;
  example-outside-code-page)
    # Started as a Unicode caller, in 1252: a folder whose name the code page holds installs; one
    # with characters that it lacks (Ł, ź) is refused before anything is written.
    export LC_ALL=de_DE.UTF-8
    lay_out_release
    (cd "$work/release/installer" && "$makensis" -V2 "-DPRODUCT_NAME=Tessel Example $case_name" example.nsi) ||
      fail "makensis could not build the example"
    setup=$(windows_path "$work/release/installer/TesselExampleSetup.exe")
    for name in "Tessel Lodz é:0" "Tessel Łódź:2"; do
      folder="$work/Program Files/${name%:*}"
      status=0
      RUN_COMMAND_LINE_WIDE=1 LC_ALL=de_DE.UTF-8 run_bounded "\"$setup\" /S /D=$(windows_path "$folder")" || status=$?
      echo "install into ${name%:*}: exit status $status"
      [ $status -eq "${name#*:}" ] || fail "the install into ${name%:*} exited with $status, not ${name#*:}"
      if [ $status -eq 0 ]; then
        [ -f "$folder/product.ini" ] || fail "the install into ${name%:*} wrote no product.ini"
      else
        [ -e "$folder" ] && fail "the refused install wrote $(find "$folder" | head -n 3 | tr '\n' ' ')"
        ls "$work/Program Files"
      fi
    done
    echo "PASS: an install folder outside the ANSI code page is refused before anything is written"
    ;;
  example-right-password|example-wrong-password|example-empty-password|example-unset-password|example-no-server|example-missing-utility|example-slow-shutdown|example-killed-server|example-stuck-client|example-no-port-entry|example-no-pid-file-entry|example-ansi-right-password|example-ansi-look-alike)
    situation=${case_name#example-}
    # A short wait where the server is meant to outlast it; a long one where it must end sooner.
    case $situation in
      right-password|ansi-right-password) wait_ms=30000 ;;
      slow-shutdown) wait_ms=60000 ;;
      no-server) wait_ms=20000 ;;
      *) wait_ms=1500 ;;
    esac
    lay_out_release
    cp "$here/example_probe.nsi" "$work/release/installer/"
    if [[ $situation == ansi-* ]]; then
      # The example as someone builds it who leaves out its "Unicode true".
      sed -i 's/^Unicode true$/Unicode false/' "$work/release/installer/example.nsi"
      grep -qx 'Unicode false' "$work/release/installer/example.nsi" || fail "the example says no Unicode true"
    fi
    (cd "$work/release/installer" && "$makensis" -V2 -DTESSEL_WAIT_MS=$wait_ms "-DPRODUCT_NAME=Tessel Example $case_name" example_probe.nsi) ||
      fail "makensis could not build the example"
    setup=$work/release/installer/TesselExampleSetup.exe
    [ -f "$setup" ] || fail "makensis wrote no TesselExampleSetup.exe"

    # An L in it: in 1252 it is also the look-alike of Ł.
    password=L$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 10)
    if [ "$situation" = no-server ]; then
      SCRATCH_PORT=$(scratch_free_port) || fail "no free port"
      SCRATCH_SOCKET=$work/server/TesselMySql$SCRATCH_PORT
      SCRATCH_PIDFILE=$work/server/data/pid
      mkdir -p "$work/server/data"
      echo "no server on port $SCRATCH_PORT"
    else
      start_scratch_server "$work/server" "$password" || fail "could not start the scratch server"
      echo "server: pid $SCRATCH_PID, port $SCRATCH_PORT, socket $SCRATCH_SOCKET"
    fi
    if [ "$situation" = slow-shutdown ]; then
      # Seconds of purging after the port has closed, with the pid file still there. A read view held
      # open until the shutdown ends its session keeps the purge from happening in the meantime.
      scratch_as_root -e "START TRANSACTION WITH CONSISTENT SNAPSHOT; SELECT SLEEP(600);" >/dev/null 2>&1 &
      sleep 0.5
      scratch_slow_shutdown 100000 || fail "could not give the server work for its shutdown"
    fi

    product="$work/Program Files/Tessel Product"
    product_windows=$(windows_path "$product")
    run_bounded "\"$(windows_path "$setup")\" /S /PORT=$SCRATCH_PORT /PIDFILE=$(windows_path "$SCRATCH_PIDFILE") /D=$product_windows" ||
      fail "the silent install exited with $?"
    cmp "$product/TesselMySqlStop.exe" "$bin_dir/TesselMySqlStop.exe" || fail "the install did not put the utility there"
    [ "$(tr -d '\r' <"$product/product.ini" 2>/dev/null | sed -n 's/^Port=//p')" = "$SCRATCH_PORT" ] ||
      fail "the install did not keep the port"
    [ "$(tr -d '\r' <"$product/product.ini" 2>/dev/null | sed -n 's/^PidFile=//p')" = "$(windows_path "$SCRATCH_PIDFILE")" ] ||
      fail "the install did not keep the pid file: $(tr -d '\r' <"$product/product.ini")"
    [ -f "$product/uninstall.exe" ] || fail "the install wrote no uninstaller"
    # The product's admin client, where the example expects it: a link to Debian's mariadb-admin.
    mkdir -p "$product/MySQL/bin"
    ln -s "$(command -v mariadb-admin)" "$product/MySQL/bin/mysqladmin.exe"
    # The install kept a new password, which the server does not know: the uninstall has no password
    # then when the variable is not given and nothing is kept.
    case $situation in
      empty-password|unset-password)
        wine "$bin_dir/password_key.exe" delete "Software\\Tessel Example $case_name" >/dev/null 2>&1 ||
          fail "could not remove the kept password" ;;
    esac
    [ "$situation" = missing-utility ] && rm "$product/TesselMySqlStop.exe"
    [ "$situation" = no-port-entry ] && sed -i '/^Port=/d' "$product/product.ini"
    [ "$situation" = no-pid-file-entry ] && sed -i '/^PidFile=/d' "$product/product.ini"
    if [ "$situation" = stuck-client ]; then
      # A client that does not end within the limit, as the real one against a stopped server.
      rm "$product/MySQL/bin/mysqladmin.exe"
      cp "$bin_dir/fake_admin.exe" "$product/MySQL/bin/mysqladmin.exe"
      export FAKE_ADMIN_SLEEP_MS=8000
    fi
    if [ "$situation" = killed-server ]; then
      kill -9 "$SCRATCH_PID"
      wait_for_scratch_server_exit 10 || fail "the killed server did not end"
      [ -f "$SCRATCH_PIDFILE" ] || fail "the killed server left no pid file"
    fi

    case $situation in
      wrong-password) export TESSEL_ADMIN_PASSWORD="x$password" ;;
      empty-password) export TESSEL_ADMIN_PASSWORD= ;;
      unset-password) unset TESSEL_ADMIN_PASSWORD ;;
      # An ANSI build's ReadEnvStr would turn it into the right password.
      ansi-look-alike) export TESSEL_ADMIN_PASSWORD="Ł${password#L}" ;;
      *) export TESSEL_ADMIN_PASSWORD=$password ;;
    esac
    # The program the test build starts after the uninstall: it records whether the variable reached it.
    mkdir -p "$work/probe"
    cp "$bin_dir/fake_admin.exe" "$work/probe/"
    export EXAMPLE_PROBE EXAMPLE_PROBE_RECORD FAKE_ADMIN_RECORD
    EXAMPLE_PROBE=$(windows_path "$work/probe/fake_admin.exe")
    EXAMPLE_PROBE_RECORD=$(windows_path "$work/probe/record.txt")
    FAKE_ADMIN_RECORD=$(windows_path "$work/stuck-client.txt")

    # From outside, while it happens: when each of the product's files goes, when the pid file goes
    # and when the server ends.
    if [ "$situation" = slow-shutdown ]; then
      scratch_watch_shutdown "$work/watch.txt" "$SCRATCH_PIDFILE" "$product/TesselMySqlStop.exe" "$product/product.ini"
    fi
    # The Linux client finds the server's socket in its current folder, which it inherits.
    started=$(date +%s%N)
    status=0
    (cd "$(dirname "$SCRATCH_SOCKET")" &&
      LC_ALL=de_DE.UTF-8 run_bounded "\"$product_windows\\uninstall.exe\" /S _?=$product_windows") || status=$?
    took=$((($(date +%s%N) - started) / 1000000))
    unset TESSEL_ADMIN_PASSWORD
    echo "the uninstall exited with $status after $took ms (wait limit $wait_ms ms)"

    case $situation in
      right-password|no-server|slow-shutdown|ansi-right-password) expected_status=0 ;;
      empty-password|unset-password|ansi-look-alike) expected_status=2 ;;
      *) expected_status=3 ;;
    esac
    [ $status -eq $expected_status ] || fail "the uninstall exited with $status, not $expected_status"

    # The uninstaller runs in place (_?=), so it cannot remove itself; the rest goes, or all stays.
    kept=()
    for file in TesselMySqlStop.exe product.ini uninstall.exe; do
      [ -e "$product/$file" ] && kept+=("$file")
    done
    case $situation in
      right-password|no-server|slow-shutdown|ansi-right-password)
        case "${kept[*]}" in ""|uninstall.exe) ;; *) fail "the uninstall left ${kept[*]}" ;; esac ;;
      missing-utility)
        [ "${kept[*]}" = "product.ini uninstall.exe" ] || fail "the uninstall removed files: left only ${kept[*]}" ;;
      *)
        [ ${#kept[@]} -eq 3 ] || fail "the uninstall removed files: left only ${kept[*]}" ;;
    esac

    # A program that the uninstaller started last, when it started anything.
    record=$work/probe/record.txt
    case $situation in
      empty-password|unset-password|ansi-look-alike)
        [ -e "$record" ] && fail "the uninstaller started a program though it had no password" ;;
      *)
        [ -f "$record" ] || fail "the test build's last program did not run"
        [ "$(value_of "$record" password_variable)" = absent ] ||
          fail "TESSEL_ADMIN_PASSWORD was still in the uninstaller's environment at its end" ;;
    esac
    # Nothing that the installer or the uninstaller wrote holds the password.
    # In UTF-16LE too, as uninstall logs and registry exports are written.
    wide_password=$(sed 's/./&\\x00/g' <<<"$password")
    for place in "$product" "$work/probe" "$WINEPREFIX/drive_c/users"; do
      if grep -rlaF -e "$password" "$place" 2>/dev/null | grep -q .; then
        fail "the password is in $(grep -rlaF -e "$password" "$place" | head -n 1)"
      fi
      if LC_ALL=C grep -rlaP -e "$wide_password" "$place" 2>/dev/null | grep -q .; then
        fail "the password, in UTF-16, is in $(LC_ALL=C grep -rlaP -e "$wide_password" "$place" | head -n 1)"
      fi
    done

    case $situation in
      slow-shutdown)
        wait_for_scratch_server_exit 30 || fail "the server was still running 30 s after the uninstall"
        wait "$SCRATCH_WATCH_PID" 2>/dev/null
        cat "$work/watch.txt"
        gone_at() { sed -n "s|^\([0-9]*\) gone $1\$|\1|p" "$work/watch.txt"; }
        pid_gone=$(gone_at "$SCRATCH_PIDFILE")
        [ -n "$pid_gone" ] || fail "the watcher did not see the pid file go"
        ended=$(sed -n 's/^\([0-9]*\) ended$/\1/p' "$work/watch.txt")
        echo "pid file gone $((pid_gone - started / 1000000)) ms, server ended $((ended - started / 1000000)) ms after the uninstall started"
        # The watcher looks at the pid file first in each round: a file that went before it is
        # seen earlier, or in the same round before it. It stops once the server has ended: a file
        # it did not see go went later still.
        for file in TesselMySqlStop.exe product.ini; do
          [ -e "$product/$file" ] && fail "the uninstall left $file"
          file_gone=$(gone_at "$product/$file")
          [ -n "$file_gone" ] || file_gone=$ended
          [ "$file_gone" -ge "$pid_gone" ] ||
            fail "$file went $((pid_gone - file_gone)) ms before the server's pid file: the server was still running"
        done
        # Only a shutdown that outlasts the closing of the port shows anything.
        [ $((pid_gone - started / 1000000)) -ge 1000 ] ||
          fail "the server ended $((pid_gone - started / 1000000)) ms after the start: too soon to show the order"
        grep -q "Shutdown complete" "$SCRATCH_LOG" || fail "the server's log does not say the shutdown completed"
        echo "PASS: the files went after the server's pid file, once the server had ended" ;;
      right-password|ansi-right-password)
        wait_for_scratch_server_exit 30 || fail "the server was still running 30 s after the uninstall"
        grep -q "Shutdown complete" "$SCRATCH_LOG" || fail "the server's log does not say the shutdown completed"
        echo "PASS: the uninstall stopped the server cleanly, waited for it and removed the files" ;;
      no-server)
        [ $took -lt $((wait_ms / 2)) ] || fail "the uninstall took $took ms with nothing on the port"
        echo "PASS: nothing on the port: the wait said gone at once, and the files went" ;;
      killed-server)
        [ -f "$SCRATCH_PIDFILE" ] || fail "the pid file of the killed server is gone"
        [ $took -ge $wait_ms ] || fail "the uninstall gave up after $took ms, before its wait limit"
        echo "PASS: a pid file left by a killed server: nothing removed, exit status $status" ;;
      stuck-client)
        [ $took -ge $wait_ms ] || fail "the uninstall gave up after $took ms, before the stop's limit"
        [ $took -lt $((wait_ms + 6000)) ] || fail "the uninstall took $took ms: it waited for the client"
        grep -qx ended "$work/stuck-client.txt" && fail "the client had ended before the uninstall did"
        tries=0
        until grep -qx ended "$work/stuck-client.txt"; do
          tries=$((tries + 1))
          [ $tries -gt 200 ] && fail "the client left running did not end within 20 s"
          sleep 0.1
        done
        scratch_server_answers || fail "the server no longer answers"
        echo "PASS: a client that outlasts the limit: nothing removed, exit status $status" ;;
      *)
        tries=0
        while pgrep -f -- "mariadb-admin.*--port=$SCRATCH_PORT" >/dev/null; do
          tries=$((tries + 1))
          [ $tries -gt 200 ] && fail "the admin client did not end within 20 s"
          sleep 0.1
        done
        if [ "$situation" = wrong-password ]; then
          grep -q "Access denied for user .tesadm." "$SCRATCH_LOG" || fail "the server's log shows no refused login by tesadm"
          [ $took -ge $wait_ms ] || fail "the uninstall gave up after $took ms, before its wait limit"
        else
          grep -q "tesadm" "$SCRATCH_LOG" && fail "the server's log shows a login by tesadm: the client was started"
        fi
        scratch_server_answers || fail "the server no longer answers"
        echo "PASS: the uninstall ($situation) removed nothing and exited with $status; the server still answers" ;;
    esac
    ;;
  example-kept-password)
    # In a new prefix of the case's own: its Wine server is ended below, so that the registry
    # reaches its files, which would take the suite's server from every other test.
    stop_own_prefix() { wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; }
    trap 'stop_own_prefix; cleanup' EXIT
    export WINEPREFIX=$work/prefix
    setsid wineserver -p </dev/null >/dev/null 2>&1
    setsid wine cmd /c exit </dev/null >/dev/null 2>&1
    [ -d "$WINEPREFIX/drive_c/windows" ] || fail "Wine did not make the prefix $WINEPREFIX"
    # The example as it ships: its own name, key and entry.
    kept_build 30000 "Tessel Example Product"
    kept_password=K$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 15)
    kept_setup "$kept_password" /PORT=3307
    [ $kept_status -eq 0 ] || fail "the install exited with $kept_status"

    dump=$(kept_key_tool dump dump.txt)
    [[ $dump == "type=3 size="[1-9]*" hex="* ]] || fail "the kept value is $dump, not REG_BINARY"
    ascii_hex=$(printf '%s' "$kept_password" | od -An -v -tx1 | tr -d ' \n')
    utf16_hex=$(printf '%s' "$kept_password" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n')
    for form in "$ascii_hex" "$utf16_hex" "$(printf '%s' "$ascii_hex" | od -An -v -tx1 | tr -d ' \n')"; do
      [[ ${dump##*hex=} == *"$form"* ]] && fail "the kept value holds the password ($form)"
    done
    [ "$(kept_key_tool open open.txt)" = "hex=$utf16_hex" ] ||
      fail "the kept value is not the password from TESSEL_ADMIN_PASSWORD: it decrypts to $(tr -d '\r' <"$work/open.txt")"
    # Read back in the same Wine session: Wine keeps a key's DACL only while its server runs.
    dacl=$(kept_key_tool dacl dacl.txt)
    [ "$dacl" = 'D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)' ] || fail "the key's DACL is $dacl"

    for expected in "DisplayName=REG_SZ Tessel Example Product" \
                    "UninstallString=REG_SZ \"$product_windows\\uninstall.exe\"" \
                    "QuietUninstallString=REG_SZ \"$product_windows\\uninstall.exe\" /S" \
                    "InstallLocation=REG_SZ $product_windows" "DisplayVersion=REG_SZ 1.0.0" \
                    "Publisher=REG_SZ Tessel" "NoModify=REG_DWORD 0x1" "NoRepair=REG_DWORD 0x1"; do
      value=$(entry_value "${expected%%=*}")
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
    kept_prefix_clean "$kept_password"
    echo "PASS: the install keeps the password from the environment, protected, and registers in Settings"
    ;;
  example-unusable-password)
    # A password that the utility would refuse (a blank) cannot be kept: the install writes nothing.
    kept_build 30000 "Tessel Example $case_name"
    # What an earlier run may have left in this prefix.
    wine reg delete "$kept_entry" /reg:32 /f >/dev/null 2>&1
    wine reg delete "HKLM\\$kept_key" /reg:32 /f >/dev/null 2>&1
    kept_setup "ab cd" /PORT=3307
    [ $kept_status -eq 2 ] || fail "the install exited with $kept_status, not 2"
    [ -e "$product" ] && fail "the refused install wrote $(find "$product" | head -n 3 | tr '\n' ' ')"
    entry_exists && fail "the refused install registered in Settings"
    [ "$(kept_key_tool dump dump.txt)" = "no key" ] || fail "the refused install kept $(tr -d '\r' <"$work/dump.txt")"
    echo "PASS: a password that cannot be kept refuses the install before anything is written"
    ;;
  example-settings-uninstall)
    kept_build 30000 "Tessel Example $case_name"
    kept_server
    kept_install
    entry=$(entry_value QuietUninstallString)
    [ -n "$entry" ] || fail "the Settings entry has no QuietUninstallString"
    echo "Settings starts: ${entry#REG_SZ }"
    unset TESSEL_ADMIN_PASSWORD
    # It copies itself to the temporary folder, starts the copy and returns at once.
    run_bounded "${entry#REG_SZ }" || fail "the uninstall exited with $?"
    deadline=$((SECONDS + 60))
    while entry_exists || scratch_server_running; do
      [ $SECONDS -gt $deadline ] && fail "60 s after Settings started the uninstall, its entry or the server is still there"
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
    [ "$(kept_key_tool dump dump.txt)" = "no key" ] || fail "the kept password is still there: $(tr -d '\r' <"$work/dump.txt")"
    echo "PASS: started as Settings starts it, with no password given, the uninstall stopped the server and removed everything"
    ;;
  example-saved-password-wrong|example-saved-value-flipped|example-saved-value-cut|example-saved-value-wrong-type|example-saved-value-missing)
    kept_build 1500 "Tessel Example $case_name"
    kept_server
    kept_install
    case $case_name in
      *-wrong) kept_password_changed ;;
      *-flipped) kept_key_tool flip ;;
      *-cut) kept_key_tool cut ;;
      *-wrong-type) kept_key_tool sz ;;
      *-missing) kept_key_tool delete ;;
    esac
    before=$(kept_key_tool dump before.txt)
    kept_uninstall
    if [ $case_name = example-saved-password-wrong ]; then
      [ $kept_status -eq 3 ] || fail "the uninstall exited with $kept_status, not 3"
      kept_nothing_done refused
    else
      [ $kept_status -eq 2 ] || fail "the uninstall exited with $kept_status, not 2"
      kept_nothing_done "not started"
    fi
    [ "$(kept_key_tool dump after.txt)" = "$before" ] || fail "the kept value changed: $(tr -d '\r' <"$work/after.txt")"
    echo "PASS: $case_name: nothing removed, exit status $kept_status, the kept value and the entry stay"
    ;;
  example-update-running)
    kept_build 60000 "Tessel Example $case_name"
    kept_server
    # Seconds of work after the port has closed, the pid file still there (as example-slow-shutdown).
    scratch_as_root -e "START TRANSACTION WITH CONSISTENT SNAPSHOT; SELECT SLEEP(600);" >/dev/null 2>&1 &
    sleep 0.5
    scratch_slow_shutdown 100000 || fail "could not give the server work for its shutdown"
    kept_install
    ini_before=$(tr -d '\r' <"$product/product.ini")
    states=$(kept_states)
    # From outside, while it happens: the pid file's going, and each product file's first change.
    scratch_watch_update "$work/watch.txt" "$SCRATCH_PIDFILE" "${kept_files[@]}"
    started=$(date +%s%3N)
    # No password given, and another port and pid file, which an update does not take.
    kept_setup - "/PORT=1 /PIDFILE=C:\\nothing.pid"
    [ $kept_status -eq 0 ] || fail "the update exited with $kept_status"
    wait_for_scratch_server_exit 30 || fail "the server was still running 30 s after the update"
    wait "$SCRATCH_WATCH_PID" 2>/dev/null
    cat "$work/watch.txt"
    pid_gone=$(sed -n "s|^\([0-9]*\) gone .*|\1|p" "$work/watch.txt")
    [ -n "$pid_gone" ] || fail "the watcher did not see the pid file go"
    echo "the pid file went $((pid_gone - started)) ms after the update started"
    [ $((pid_gone - started)) -ge 1000 ] || fail "the server ended $((pid_gone - started)) ms after the start: too soon to show the order"
    # The watcher stops once the server has ended: a file that it did not see change changed later.
    for file in "${kept_files[@]}"; do
      changed=$(grep -F " changed $file" "$work/watch.txt" | cut -d' ' -f1)
      [ -z "$changed" ] || [ "$changed" -ge "$pid_gone" ] ||
        fail "$(basename "$file") changed $((pid_gone - changed)) ms before the server's pid file went"
    done
    # The utility and the uninstaller are written anew.
    [ "$(kept_states | sed -n 1p)" != "$(sed -n 1p <<<"$states")" ] || fail "the update did not replace TesselMySqlStop.exe"
    [ "$(kept_states | sed -n 3p)" != "$(sed -n 3p <<<"$states")" ] || fail "the update did not replace uninstall.exe"
    grep -q "Shutdown complete" "$SCRATCH_LOG" || fail "the server's log does not say the shutdown completed"
    [ "$(tr -d '\r' <"$product/product.ini")" = "$ini_before" ] || fail "the update changed product.ini: $(tr -d '\r' <"$product/product.ini")"
    cmp "$product/TesselMySqlStop.exe" "$bin_dir/TesselMySqlStop.exe" || fail "the update did not put the utility there"
    entry_exists || fail "the update removed the Settings entry"
    utf16_hex=$(printf '%s' "$kept_password" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n')
    [ "$(kept_key_tool open open.txt)" = "hex=$utf16_hex" ] || fail "the update did not keep the password"
    echo "PASS: the update stopped the server and replaced its files only after the pid file had gone"
    ;;
  example-update-wrong-password|example-update-no-password)
    kept_build 1500 "Tessel Example $case_name"
    kept_server
    kept_install
    if [ $case_name = example-update-wrong-password ]; then kept_password_changed; else kept_key_tool delete; fi
    before=$(kept_key_tool dump before.txt)
    states=$(kept_states)
    kept_setup -
    if [ $case_name = example-update-wrong-password ]; then
      [ $kept_status -eq 3 ] || fail "the update exited with $kept_status, not 3"
      kept_nothing_done refused
    else
      [ $kept_status -eq 2 ] || fail "the update exited with $kept_status, not 2"
      kept_nothing_done "not started"
    fi
    [ "$(kept_states)" = "$states" ] || fail "the update replaced files: $(diff <(echo "$states") <(kept_states))"
    [ "$(kept_key_tool dump after.txt)" = "$before" ] || fail "the kept value changed: $(tr -d '\r' <"$work/after.txt")"
    echo "PASS: $case_name: the update replaced nothing and exited with $kept_status"
    ;;
  example-second-folder)
    # The first installation keeps its password and its entry: an install elsewhere would take them.
    kept_build 1500 "Tessel Example $case_name"
    kept_server
    kept_install
    before=$(kept_key_tool dump before.txt)
    entry_before=$(wine reg query "$kept_entry" /reg:32 2>/dev/null | tr -d '\r')
    second="$work/Program Files/Second Folder"
    second_windows=$(windows_path "$second")
    status=0
    (unset TESSEL_ADMIN_PASSWORD; run_bounded "\"$setup\" /S /D=$second_windows") || status=$?
    echo "the second install exited with $status"
    [ $status -eq 2 ] || fail "the install into a second folder exited with $status, not 2"
    [ -e "$second/product.ini" ] || [ -e "$second/TesselMySqlStop.exe" ] && fail "the second install wrote files"
    [ "$(kept_key_tool dump after.txt)" = "$before" ] || fail "the second install changed the kept password"
    [ "$(wine reg query "$kept_entry" /reg:32 2>/dev/null | tr -d '\r')" = "$entry_before" ] ||
      fail "the second install changed the Settings entry"
    kept_uninstall
    [ $kept_status -eq 0 ] || fail "the first installation's uninstall exited with $kept_status afterwards"
    echo "PASS: an install into a second folder was refused, and the first one still uninstalls"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
