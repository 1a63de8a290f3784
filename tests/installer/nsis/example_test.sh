#!/usr/bin/env bash
# installer/example.nsi's install and uninstall, built by the build (tests/installer/lib.sh's table)
# and run under Wine against a real MariaDB server through the real admin client:
#
#   example_test.sh BIN_DIR INSTALLERS_DIR CASE
#
# CASE is one of case_table below (`--list` prints them); docs/testing.md says what each shows.
case_table=(
  example-right-password "the example's uninstall stops the server, waits, removes the files"
  example-wrong-password "the server still answers after the wait: nothing removed, exit 3"
  example-empty-password "refused before anything is started: nothing removed, exit 2"
  example-unset-password "the same, with the variable not set"
  example-no-server "nothing on the port: gone at once, the files go, exit 0"
  example-missing-utility "the stop fails, the server still answers: nothing removed, exit 3"
  example-slow-shutdown "a shutdown that takes seconds: the files go only after the server has ended"
  example-killed-server "a server killed during the wait leaves its pid file: nothing removed"
  example-stuck-client "a client that never ends: the stop gives up at its limit"
  example-stop-then-wait "a stop that takes most of the limit: the wait gets what is left"
  example-no-port-entry "no port kept: nothing removed"
  example-no-pid-file-entry "no pid file kept: nothing removed"
  example-ansi-right-password "the ANSI example stops the server"
  example-ansi-look-alike "the ANSI example refuses a password with only a look-alike in its code page"
  example-outside-code-page "an install folder outside the code page is refused before anything is written"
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

# The case's example ($installer), and its product's key (product_key), whose Settings entry and
# kept password an earlier run of the case, killed before its end, may have left: removed first.
example_variant() {
  local name
  name=$(nsis_product_name "$1") || fail "no installer $1 in nsis_installer_table"
  product_key="Software\\$name"
  installer_forget_product "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$name" "$product_key"
  nsis_installer "$1"
}

case $case_name in
  example-outside-code-page)
    # Started as a Unicode caller, in 1252: a folder with characters that the code page lacks (Ł,
    # ź) is refused before anything is written; one whose name it holds installs. The refused one
    # first: once a folder is installed, an install into any other is refused for that alone.
    export LC_ALL=de_DE.UTF-8
    example_variant "$case_name"
    setup=$(windows_path "$installer")
    for name in "Tessel Łódź:2" "Tessel Lodz é:0"; do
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
  example-right-password|example-wrong-password|example-empty-password|example-unset-password|example-no-server|example-missing-utility|example-slow-shutdown|example-killed-server|example-stuck-client|example-stop-then-wait|example-no-port-entry|example-no-pid-file-entry|example-ansi-right-password|example-ansi-look-alike)
    situation=${case_name#example-}
    # A short wait where the server is meant to outlast it; a long one where it must end sooner
    # (tests/installer/lib.sh's table).
    wait_ms=$(nsis_installer_define "$case_name" TESSEL_WAIT_MS)
    [ -n "$wait_ms" ] || fail "the table gives $case_name no TESSEL_WAIT_MS"
    example_variant "$case_name"
    setup=$installer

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
        installer_key_tool delete "$product_key" ;;
    esac
    [ "$situation" = missing-utility ] && rm "$product/TesselMySqlStop.exe"
    [ "$situation" = no-port-entry ] && sed -i '/^Port=/d' "$product/product.ini"
    [ "$situation" = no-pid-file-entry ] && sed -i '/^PidFile=/d' "$product/product.ini"
    if [ "$situation" = stuck-client ] || [ "$situation" = stop-then-wait ]; then
      # A client that does not end within the limit, as the real one against a stopped server; or
      # one that ends with 0 after most of it and stops nothing, as after a refused login.
      rm "$product/MySQL/bin/mysqladmin.exe"
      cp "$bin_dir/fake_admin.exe" "$product/MySQL/bin/mysqladmin.exe"
      # Far longer than the stop's limit and the uninstall's own work on a loaded machine; or 18 of
      # the 20 s, so that a wait given the whole limit again would end 16 s later than one given
      # what the stop left.
      export FAKE_ADMIN_SLEEP_MS=30000
      [ "$situation" = stop-then-wait ] && export FAKE_ADMIN_SLEEP_MS=18000
    fi
    if [ "$situation" = killed-server ]; then
      signal_process "$SCRATCH_PROCESS" KILL || fail "the server had ended before it could be killed"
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
    check_secrets_absent "$product" "$work/probe" "$WINEPREFIX/drive_c/users" -- "$password"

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
        [ $took -lt $((wait_ms + 20000)) ] || fail "the uninstall took $took ms: it waited for the client"
        # Ended with the utility when the stop gave up: soon out of the process list, and it never
        # woke to record its end.
        tries=0
        while running=$(pgrep -af -- "$(basename "$work")\\\\Program Files\\\\Tessel Product\\\\"); do
          tries=$((tries + 1))
          [ $tries -gt 450 ] && fail "45 s after the uninstall, still running: $running"
          sleep 0.1
        done
        grep -qx ended "$work/stuck-client.txt" && fail "the client went on running after the stop had given up"
        scratch_server_answers || fail "the server no longer answers"
        echo "PASS: a client that outlasts the limit: ended with the stop, nothing removed, exit status $status" ;;
      stop-then-wait)
        grep -qx ended "$work/stuck-client.txt" || fail "the client did not end by itself: the stop did not wait for it"
        # The stop and the wait together: the limit, and the wait's last round (up to about 6 s;
        # with the pid file there it probes nothing), and 5 s for starting and ending the
        # uninstaller on a loaded machine. A wait given the whole limit after the stop's 18 s would
        # take 38 s.
        [ $took -ge $wait_ms ] || fail "the uninstall gave up after $took ms, before its limit"
        [ $took -le $((wait_ms + 6000 + 5000)) ] ||
          fail "the uninstall took $took ms: the wait did not count from the stop's start"
        scratch_server_answers || fail "the server no longer answers"
        echo "PASS: a stop of 18 s and the wait took $took ms together, within the limit of $wait_ms ms and the last round" ;;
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
  *)
    fail "unknown case $case_name"
    ;;
esac
