#!/usr/bin/env bash
# The test kit for a real Windows (scripts/make-test-kit), unpacked into a new, empty Wine prefix
# of the Windows this run is in (WINEARCH) and run there with Wine's cmd, as on a machine that has
# never seen the project:
#
#   test_kit_test.sh BIN_DIR CASE
#
# CASE is one of:
#   passes          the kit, holding the utility of the test build, runs every test program in it
#                   and ends with "N passed, 0 failed, N skipped" and status 0; the counts are those
#                   of the GoogleTest XML files it wrote beside the programs, and the code-page cases
#                   run are those of the ANSI code page (1252). Started by its full path, as a
#                   double-click starts it, it waits for a key after the summary. The same programs
#                   make the same zip, byte for byte
#   faulty-utility  holding a utility that names the wrong pipe, the kit reports failures in the
#                   process-level tests and exits non-zero
#   no-results      run-tests.cmd (from the build) counts a test program that ends without results,
#                   as a crash would, as one failure, and fails in a folder without test programs
#   refuses         an OUT_ZIP that exists already is left as it is, and no kit is made
set -uo pipefail
bin_dir=$1
case_name=$2
here=$(cd "$(dirname "$0")" && pwd)
make_test_kit=$here/../scripts/make-test-kit

fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d /tmp/tessel-test-kit-test.XXXXXX)
prefix_started=false
cleanup() {
  if $prefix_started; then
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A new, empty prefix of the same architecture as the suite's, with its own Wine server. Its
# server and services are started with no output to inherit (see scripts/lib/windows-env.sh).
start_new_prefix() {
  export WINEPREFIX=$work/prefix WINEARCH=${WINEARCH:-win32} WINEDEBUG=-all
  prefix_started=true
  setsid wineserver -p </dev/null >/dev/null 2>&1
  setsid wine cmd /c exit </dev/null >/dev/null 2>&1
  [ -d "$WINEPREFIX/drive_c/windows" ] || fail "Wine did not make the prefix $WINEPREFIX"
}

# Makes a kit into $work/NAME.zip, with paths relative to the folder it is called from, and unpacks
# it into a folder with a blank on the prefix's drive C:; sets kit_dir (Unix) and kit_windows.
make_and_unpack_kit() {
  local name=$1
  shift
  (cd "$work" && "$make_test_kit" "$name.zip" "$@") || fail "make-test-kit failed"
  mkdir -p "$WINEPREFIX/drive_c/test kit"
  (cd "$WINEPREFIX/drive_c/test kit" && unzip -q "$work/$name.zip") || fail "cannot unpack $name.zip"
  kit_dir="$WINEPREFIX/drive_c/test kit/$name"
  kit_windows="C:\\test kit\\$name"
  [ -f "$kit_dir/run-tests.cmd" ] || fail "the kit has no run-tests.cmd in its folder $name"
}

# Runs the kit as a machine without the suite's settings would: LOCALE sets the ANSI code page.
# Usage: run_kit LOCALE OUTPUT COMMAND...
run_kit() {
  local locale=$1 output=$2
  shift 2
  env -u TESSEL_WINDOWS -u TESSEL_ADMIN_PASSWORD -u FAKE_ADMIN_RECORD LC_ALL="$locale" \
    timeout 240 "$@" >"$output" 2>&1
}

# The last line of OUTPUT as summary counts: sets passed, failed, skipped.
read_summary() {
  local last
  last=$(tr -d '\r' <"$1" | sed '/^$/d' | tail -n 1)
  [[ $last =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed,\ ([0-9]+)\ skipped$ ]] ||
    { cat "$1"; fail "the run does not end with a summary line: $last"; }
  passed=${BASH_REMATCH[1]} failed=${BASH_REMATCH[2]} skipped=${BASH_REMATCH[3]}
}

# The summary against the XML files: one beside every program, and the same counts of cases.
check_against_xml() {
  local output=$1 program cases=0 skipped_cases=0 failed_cases=0
  for program in "$kit_dir"/*_tests.exe; do
    local xml=${program%.exe}.xml
    [ -f "$xml" ] || fail "no XML beside $(basename "$program")"
    cases=$((cases + $(grep -c '<testcase ' "$xml")))
    skipped_cases=$((skipped_cases + $(grep -c '<testcase .*result="skipped"' "$xml")))
    failed_cases=$((failed_cases + $(grep -c '<failure ' "$xml")))
  done
  [ "$failed_cases" -eq 0 ] || { cat "$output"; fail "the XML files hold $failed_cases failures"; }
  [ "$passed" -eq $((cases - skipped_cases)) ] && [ "$skipped" -eq "$skipped_cases" ] ||
    fail "the summary says $passed passed and $skipped skipped; the XML files, $((cases - skipped_cases)) and $skipped_cases"
}

# Which code page's cases ran ("Western", "ShiftJis" or both), from code_page_tests.xml.
code_page_cases() {
  grep -o 'name="[A-Za-z]*/\(Western\|ShiftJis\)' "$kit_dir/code_page_tests.xml" |
    sed 's/.*\/\(Western\|ShiftJis\).*/\1/' | sort -u | tr '\n' ' '
}

case $case_name in
  passes)
    start_new_prefix
    make_and_unpack_kit TesselMySqlStop-test-win32-tests "$bin_dir/TesselMySqlStop.exe"

    # From cmd, in the kit's folder, in the Western code page.
    (cd "$kit_dir" && run_kit de_DE.UTF-8 "$work/from-cmd.txt" wine cmd /c run-tests.cmd </dev/null)
    status=$?
    cat "$work/from-cmd.txt"
    [ $status -eq 0 ] || fail "run-tests.cmd exited with $status"
    read_summary "$work/from-cmd.txt"
    [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ] || fail "the summary: $passed passed, $failed failed"
    check_against_xml "$work/from-cmd.txt"
    [ "$(code_page_cases)" = "Western " ] || fail "in code page 1252 the code-page cases run were: $(code_page_cases)"
    grep -q "^Not in this kit, as they need Linux" "$work/from-cmd.txt" || fail "the run does not say what it leaves to Linux"
    grep -q "Press a key" "$work/from-cmd.txt" && fail "started from cmd, it waits for a key"

    # Started by its full path from elsewhere, as a double-click starts it; its input stays open
    # until it has been seen waiting after the summary.
    mkfifo "$work/keys"
    (cd "$work" && run_kit de_DE.UTF-8 "$work/double-click.txt" wine cmd /c "$kit_windows\\run-tests.cmd" <"$work/keys") &
    run=$!
    exec 3>"$work/keys"
    tries=0
    until grep -q "Press a key to close this window" "$work/double-click.txt" 2>/dev/null; do
      tries=$((tries + 1))
      kill -0 $run 2>/dev/null || { cat "$work/double-click.txt"; fail "it ended without waiting for a key"; }
      [ $tries -gt 2400 ] && fail "no prompt for a key within 240 s"
      sleep 0.1
    done
    sleep 1
    kill -0 $run 2>/dev/null || fail "it did not wait for the key"
    echo >&3
    exec 3>&-
    wait $run
    status=$?
    [ $status -eq 0 ] || { cat "$work/double-click.txt"; fail "started by its full path, it exited with $status"; }
    tr -d '\r' <"$work/double-click.txt" | tail -n 2 | head -n 1 | grep -Eq '^[0-9]+ passed, 0 failed, [0-9]+ skipped$' ||
      { cat "$work/double-click.txt"; fail "the summary does not come just before the prompt"; }

    mkdir "$work/again"
    (cd "$work/again" && "$make_test_kit" TesselMySqlStop-test-win32-tests.zip "$bin_dir/TesselMySqlStop.exe") ||
      fail "make-test-kit failed the second time"
    cmp "$work/TesselMySqlStop-test-win32-tests.zip" "$work/again/TesselMySqlStop-test-win32-tests.zip" ||
      fail "the same programs made another zip"
    echo "PASS: $passed passed, $failed failed, $skipped skipped in a new $WINEARCH prefix"
    ;;
  faulty-utility)
    # The same utility with one byte of its pipe name changed: "TesselMyXql<port>".
    mkdir "$work/wrong pipe"
    perl -0777 -e '
      my $exe = <STDIN>;
      my $count = () = $exe =~ /TesselMySql\0/g;
      die "the pipe name is in the exe $count times\n" unless $count == 1;
      $exe =~ s/TesselMySql\0/TesselMyXql\0/;
      print $exe;' <"$bin_dir/TesselMySqlStop.exe" >"$work/wrong pipe/TesselMySqlStop.exe" ||
      fail "cannot make the faulty utility"
    start_new_prefix
    make_and_unpack_kit faulty "wrong pipe/TesselMySqlStop.exe"
    (cd "$kit_dir" && run_kit de_DE.UTF-8 "$work/faulty.txt" wine cmd /c run-tests.cmd </dev/null)
    status=$?
    cat "$work/faulty.txt"
    read_summary "$work/faulty.txt"
    [ $status -ne 0 ] || fail "with a faulty utility run-tests.cmd exited with 0"
    [ "$failed" -gt 0 ] || fail "with a faulty utility the summary reports no failure"
    grep -q "^stop_process_tests: [0-9]* passed, [1-9][0-9]* failed" "$work/faulty.txt" ||
      fail "the process-level tests found no fault in the utility"
    echo "PASS: the faulty utility: $failed failed, exit status $status"
    ;;
  no-results)
    # In the suite's own prefix: run-tests.cmd beside a program that ends at once with status 99
    # and no results (the stand-in client without its settings), then beside nothing.
    mkdir "$work/ends early" "$work/empty"
    cp "$bin_dir/../test-kit/run-tests.cmd" "$work/ends early/"
    cp "$bin_dir/../test-kit/run-tests.cmd" "$work/empty/"
    cp "$bin_dir/fake_admin.exe" "$work/ends early/ends_early_tests.exe"
    kit_dir="$work/ends early"
    (cd "$kit_dir" && run_kit de_DE.UTF-8 "$work/ends-early.txt" wine cmd /c run-tests.cmd </dev/null)
    status=$?
    cat "$work/ends-early.txt"
    grep -q "^ends_early_tests: 0 passed, 1 failed, 0 skipped, ended with status 99" "$work/ends-early.txt" ||
      fail "a program that ended without results is not counted as a failure"
    read_summary "$work/ends-early.txt"
    [ $status -ne 0 ] && [ "$passed $failed $skipped" = "0 1 0" ] ||
      fail "beside a program without results: $passed passed, $failed failed, $skipped skipped, status $status"
    (cd "$work/empty" && run_kit de_DE.UTF-8 "$work/empty.txt" wine cmd /c run-tests.cmd </dev/null)
    status=$?
    cat "$work/empty.txt"
    [ $status -ne 0 ] || fail "in a folder without test programs run-tests.cmd exited with 0"
    echo "PASS: a program without results is a failure, and so is a folder without programs"
    ;;
  refuses)
    echo "not a kit" >"$work/taken.zip"
    (cd "$work" && "$make_test_kit" taken.zip) >"$work/refused.txt" 2>&1 && fail "make-test-kit wrote over an existing file"
    cat "$work/refused.txt"
    grep -q "taken.zip exists already" "$work/refused.txt" || fail "make-test-kit did not say why it refused"
    [ "$(cat "$work/taken.zip")" = "not a kit" ] || fail "make-test-kit changed the existing file"
    [ "$(ls -A "$work" | tr '\n' ' ')" = "refused.txt taken.zip " ] ||
      fail "make-test-kit left files beside it: $(ls -A "$work")"
    echo "PASS: an existing OUT_ZIP is left as it is"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
