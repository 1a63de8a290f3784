#!/usr/bin/env bash
# installer/example.nsi's update in place and its install into a second folder, built by the build (tests/installer/lib.sh's
# table) and run under Wine against a real MariaDB server through the real admin client:
#
#   update_test.sh BIN_DIR INSTALLERS_DIR CASE
#
# CASE is one of case_table below (`--list` prints them); docs/testing.md says what each shows.
case_table=(
  example-update-running "an update stops the server before it replaces a file (watched from outside)"
  example-update-wrong-password "an update whose server still answers replaces nothing, exit 3"
  example-update-no-password "an update without a password replaces nothing, exit 2"
  example-second-folder "an install into another folder while the product is installed: refused, exit 2"
  example-unregistered-folder "a folder with product.ini and a running server but no Settings entry: refused, nothing replaced, the kept password as it was"
  example-first-folder-gone "the first folder out of reach: an install elsewhere is refused; removed by hand, its entry left: an install elsewhere succeeds"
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
  example-update-running)
    nsis_example_build "$case_name"
    nsis_example_server
    # Seconds of work after the port has closed, the pid file still there (as example-slow-shutdown).
    scratch_as_root -e "START TRANSACTION WITH CONSISTENT SNAPSHOT; SELECT SLEEP(600);" >/dev/null 2>&1 &
    sleep 0.5
    scratch_slow_shutdown 100000 || fail "could not give the server work for its shutdown"
    nsis_example_install
    ini_before=$(tr -d '\r' <"$product/product.ini")
    states=$(nsis_example_states)
    # From outside, while it happens: the pid file's going, and each product file's first change.
    scratch_watch_update "$work/watch.txt" "$SCRATCH_PIDFILE" "${kept_files[@]}"
    started=$(date +%s%3N)
    # No password given, and another port and pid file, which an update does not take.
    nsis_example_setup - "/PORT=1 /PIDFILE=C:\\nothing.pid"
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
    [ "$(nsis_example_states | sed -n 1p)" != "$(sed -n 1p <<<"$states")" ] || fail "the update did not replace TesselMySqlStop.exe"
    [ "$(nsis_example_states | sed -n 3p)" != "$(sed -n 3p <<<"$states")" ] || fail "the update did not replace uninstall.exe"
    grep -q "Shutdown complete" "$SCRATCH_LOG" || fail "the server's log does not say the shutdown completed"
    [ "$(tr -d '\r' <"$product/product.ini")" = "$ini_before" ] || fail "the update changed product.ini: $(tr -d '\r' <"$product/product.ini")"
    cmp "$product/TesselMySqlStop.exe" "$bin_dir/TesselMySqlStop.exe" || fail "the update did not put the utility there"
    nsis_example_entry_exists || fail "the update removed the Settings entry"
    utf16_hex=$(printf '%s' "$kept_password" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n')
    [ "$(nsis_example_key_tool open open.txt)" = "hex=$utf16_hex" ] || fail "the update did not keep the password"
    echo "PASS: the update stopped the server and replaced its files only after the pid file had gone"
    ;;
  example-update-wrong-password|example-update-no-password)
    nsis_example_build "$case_name"
    nsis_example_server
    nsis_example_install
    if [ $case_name = example-update-wrong-password ]; then nsis_example_password_changed; else nsis_example_key_tool delete; fi
    before=$(nsis_example_key_tool dump before.txt)
    states=$(nsis_example_states)
    nsis_example_setup -
    if [ $case_name = example-update-wrong-password ]; then
      [ $kept_status -eq 3 ] || fail "the update exited with $kept_status, not 3"
      nsis_example_nothing_done refused
    else
      [ $kept_status -eq 2 ] || fail "the update exited with $kept_status, not 2"
      nsis_example_nothing_done "not started"
    fi
    [ "$(nsis_example_states)" = "$states" ] || fail "the update replaced files: $(diff <(echo "$states") <(nsis_example_states))"
    [ "$(nsis_example_key_tool dump after.txt)" = "$before" ] || fail "the kept value changed: $(tr -d '\r' <"$work/after.txt")"
    if [ $case_name = example-update-wrong-password ]; then
      # A wrong password from the caller: refused too, and the kept one stays for the next uninstall.
      nsis_example_setup "y$kept_password"
      [ $kept_status -eq 3 ] || fail "the update given a wrong TESSEL_ADMIN_PASSWORD exited with $kept_status, not 3"
      [ "$(nsis_example_key_tool dump after.txt)" = "$before" ] ||
        fail "the update given a wrong TESSEL_ADMIN_PASSWORD replaced the kept password"
    fi
    echo "PASS: $case_name: the update replaced nothing and exited with $kept_status"
    ;;
  example-unregistered-folder)
    # The Settings entry gone (removed by hand, say): the folder's product.ini and server are
    # nobody's that the installer knows; it replaces nothing and stops nothing.
    nsis_example_build "$case_name"
    nsis_example_server
    nsis_example_install
    wine reg delete "$kept_entry" /f /reg:32 </dev/null >/dev/null 2>&1 || fail "could not remove the Settings entry"
    before=$(nsis_example_key_tool dump before.txt)
    states=$(nsis_example_states)
    nsis_example_setup "$kept_password"
    [ $kept_status -eq 2 ] || fail "the install into a folder with product.ini but no entry exited with $kept_status, not 2"
    [ "$(nsis_example_states)" = "$states" ] || fail "the install replaced files: $(diff <(echo "$states") <(nsis_example_states))"
    [ "$(nsis_example_key_tool dump after.txt)" = "$before" ] || fail "the kept value changed"
    scratch_server_answers || fail "the server no longer answers"
    echo "PASS: $case_name: refused with exit 2, nothing replaced"
    ;;
  example-second-folder)
    # The first installation keeps its password and its entry: an install elsewhere would take them.
    nsis_example_build "$case_name"
    nsis_example_server
    nsis_example_install
    before=$(nsis_example_key_tool dump before.txt)
    entry_before=$(wine reg query "$kept_entry" /reg:32 2>/dev/null | tr -d '\r')
    second="$work/Program Files/Second Folder"
    second_windows=$(windows_path "$second")
    status=0
    (unset TESSEL_ADMIN_PASSWORD; run_bounded "\"$setup\" /S /D=$second_windows") || status=$?
    echo "the second install exited with $status"
    [ $status -eq 2 ] || fail "the install into a second folder exited with $status, not 2"
    [ -e "$second/product.ini" ] || [ -e "$second/TesselMySqlStop.exe" ] && fail "the second install wrote files"
    [ "$(nsis_example_key_tool dump after.txt)" = "$before" ] || fail "the second install changed the kept password"
    [ "$(wine reg query "$kept_entry" /reg:32 2>/dev/null | tr -d '\r')" = "$entry_before" ] ||
      fail "the second install changed the Settings entry"
    nsis_example_uninstall
    [ $kept_status -eq 0 ] || fail "the first installation's uninstall exited with $kept_status afterwards"
    echo "PASS: an install into a second folder was refused, and the first one still uninstalls"
    ;;
  example-first-folder-gone)
    # No server: the first installation's files are deleted by hand, its entry and kept password
    # left behind. An install elsewhere is then no second installation, and takes their place.
    nsis_example_build "$case_name"
    port=$(scratch_free_port) || fail "no free port"
    nsis_example_setup "K$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 15)" "/PORT=$port /PIDFILE=$(windows_path "$work/none/mysqld.pid")"
    [ $kept_status -eq 0 ] || fail "the first install exited with $kept_status"
    # First its folder out of reach, as on a drive that is not connected: it may still be there.
    before=$(nsis_example_key_tool dump before.txt)
    mv "$(dirname "$product")" "$(dirname "$product").away"
    status=0
    (unset TESSEL_ADMIN_PASSWORD; run_bounded "\"$setup\" /S /PORT=$port /D=$(windows_path "$work/Elsewhere/Second")") || status=$?
    mv "$(dirname "$product").away" "$(dirname "$product")"
    [ $status -eq 2 ] || fail "with the first folder out of reach, the install elsewhere exited with $status, not 2"
    [ -e "$work/Elsewhere/Second/product.ini" ] && fail "with the first folder out of reach, the install elsewhere wrote files"
    nsis_example_entry_exists || fail "with the first folder out of reach, the install elsewhere removed its entry"
    [ "$(nsis_example_key_tool dump after.txt)" = "$before" ] || fail "with the first folder out of reach, the install elsewhere changed its kept password"
    rm -rf "$product"
    nsis_example_entry_exists || fail "the first install's entry is not there"
    second="$work/Program Files/Second Folder"
    second_windows=$(windows_path "$second")
    status=0
    (unset TESSEL_ADMIN_PASSWORD; run_bounded "\"$setup\" /S /PORT=$port /D=$second_windows") || status=$?
    echo "the install into a second folder exited with $status"
    [ $status -eq 0 ] || fail "with the first folder gone, the install into another exited with $status, not 0"
    [ -f "$second/product.ini" ] || fail "the install into another folder wrote no product.ini"
    [ "$(nsis_example_entry_value InstallLocation)" = "REG_SZ $second_windows" ] ||
      fail "the Settings entry names $(nsis_example_entry_value InstallLocation), not the new folder"
    [ "$(nsis_example_key_tool dump dump.txt)" != "no key" ] || fail "the install kept no password"
    # And it uninstalls, with no password given.
    product=$second product_windows=$second_windows
    nsis_example_uninstall
    [ $kept_status -eq 0 ] || fail "the new installation's uninstall exited with $kept_status"
    nsis_example_entry_exists && fail "the uninstall left the Settings entry"
    [ "$(nsis_example_key_tool dump dump.txt)" = "no key" ] || fail "the uninstall left the kept password"
    echo "PASS: with the first folder gone by hand, an install into another folder succeeded and uninstalls"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
