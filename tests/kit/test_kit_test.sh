#!/usr/bin/env bash
# The test kit for a real Windows (scripts/make-test-kit), unpacked into a new prefix of the Windows
# this run is in (WINEARCH; a copy of TESSEL_PREFIX_TEMPLATE when set) and run there with Wine's
# cmd, as on a machine that has never seen the project:
#
#   test_kit_test.sh BIN_DIR CASE
#
# kit-zip makes the kit of the test build's utility once per Windows run; the other cases unpack
# that zip (those that need another utility put it in place of the packed one) rather than make
# a kit of their own.
# The kit is built in a folder of this build folder's own (TESSEL_KIT_BUILD_DIR), shared by these
# tests one at a time.
case_table=(
  kit-zip "makes the kit of the test build's utility for the other cases to unpack (a CTest fixture)"
  passes "the kit, holding the utility of the test build, run from cmd: status 0 and \"N passed, 0 failed, N skipped\", with the counts of the GoogleTest XML files beside the programs; the code-page cases of 1252 run; started by its full path, as a double-click starts it, run-tests.cmd waits for a key after the summary"
  zip "the kit holds every program the tests start and README.txt with CRLF line ends; the same programs make the same zip, byte for byte, also after a stale flag was put into the kit build's cache"
  faulty-utility "holding a utility that names the wrong pipe, the kit reports failures in the process-level tests and exits non-zero"
  no-results "run-tests.cmd counts a program that ends without results, as a crash would, as one failure, and fails in a folder without programs; failing, it ends only itself, not the cmd that called it"
  refuses "an OUT_ZIP that exists already is left as it is, and no kit is made; so are a TESSEL_KIT_BUILD_DIR holding the caller's own files and one holding another source tree's build"
  other-code-page "in code page 1251 the code-page program is skipped, and counted so"
  foreign-folder "in a folder whose path has characters outside the ANSI code page, the kit stops at once, runs nothing, says to move it and exits non-zero"
  read-only "in a folder it cannot write in, the kit stops at once, runs nothing, says so and exits non-zero (Wine run as an unprivileged user: root writes anywhere)"
  results-well-formed "holding a stand-in that starts whatever it is given in place of the utility, in a folder with a non-ASCII letter of the code page, every XML, failures and all, is well-formed and agrees with the summary"
)
usage_arguments="BIN_DIR CASE"
# shellcheck source=tests/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
take_case_arguments 2 "$@"
bin_dir=$1
case_name=$2
make_test_kit=$repo/scripts/make-test-kit
export TESSEL_KIT_BUILD_DIR
TESSEL_KIT_BUILD_DIR=$(realpath -m -- "$bin_dir/../kit-build")
# shellcheck source=scripts/lib/windows-env.sh
source "$repo/scripts/lib/windows-env.sh"
# The kit of the test build's utility, made by kit-zip once per Windows run (the two Windows runs
# of scripts/test share the build folder and run at the same time) for the other cases to unpack.
kit_name=TesselMySqlStop-test-win32-tests
kit_runs=$(realpath -m -- "$bin_dir/../test-kit-zips")
kit_zip=$kit_runs/$kit_name-${TESSEL_WINDOWS:-${WINEARCH:-win32}}.zip

start_work test-kit-test
prefix_started=false
# The Wine session's user: this one, or (read-only case, as root) an unprivileged one.
as_user=()
cleanup() {
  if $prefix_started; then
    "${as_user[@]}" wineserver -k 2>/dev/null
    "${as_user[@]}" wineserver -w 2>/dev/null
  fi
  rm -rf "$work"
}

# A prefix of the case's own in its work folder, of the same architecture as the suite's, with its
# own Wine server: nothing of it outlives the case's work folder. Its server and services are
# started with no output to inherit (see scripts/lib/windows-env.sh).
start_new_prefix() {
  export WINEPREFIX=${WINEPREFIX_FOR_KIT:-$work/prefix} WINEARCH=${WINEARCH:-win32} WINEDEBUG=-all
  # Another user's prefix is a whole copy: its chown below must not reach the template's files.
  new_windows_prefix "$WINEPREFIX" "$([ ${#as_user[@]} -gt 0 ] && echo copy)" || fail "cannot make the prefix $WINEPREFIX"
  # Another user's Wine: the prefix its own, and its server's folder its own too (a copied prefix
  # names the template's in its file wineserver).
  if [ ${#as_user[@]} -gt 0 ]; then
    rm -f "$WINEPREFIX/wineserver"
    chown -R 65534:65534 "$WINEPREFIX"
  fi
  prefix_started=true
  "${as_user[@]}" setsid wineserver -p </dev/null >/dev/null 2>&1
  "${as_user[@]}" setsid wine cmd /c exit </dev/null >/dev/null 2>&1
  [ -d "$WINEPREFIX/drive_c/windows" ] || fail "Wine did not make the prefix $WINEPREFIX"
}

# Unpacks the kit that kit-zip made into a folder (kit_parent, default "test kit", with a blank) on
# the prefix's drive C:; sets kit_dir.
kit_parent="test kit"
unpack_kit() {
  [ -f "$kit_zip" ] || fail "no kit at $kit_zip (TestKit.kit-zip makes it)"
  mkdir -p "$WINEPREFIX/drive_c/$kit_parent"
  (cd "$WINEPREFIX/drive_c/$kit_parent" && unzip -q "$kit_zip") || fail "cannot unpack $kit_zip"
  kit_dir="$WINEPREFIX/drive_c/$kit_parent/$kit_name"
  [ -f "$kit_dir/run-tests.cmd" ] || fail "the kit has no run-tests.cmd in its folder $kit_name"
}

# Runs the kit as a machine without the suite's settings would: LOCALE sets the ANSI code page.
# Usage: run_kit LOCALE OUTPUT COMMAND...
run_kit() {
  local locale=$1 output=$2 status
  shift 2
  "${as_user[@]}" env -u TESSEL_WINDOWS -u TESSEL_ADMIN_PASSWORD -u FAKE_ADMIN_RECORD LC_ALL="$locale" \
    timeout 1200 "$@" >"$output" 2>&1
  status=$?
  drop_wine_diagnostics "$output"
  return $status
}

# Wine's own complaints about its connection to its server ("wine client error:1e4: sendmsg: ...",
# which a real Windows never prints) reach the console of the kit's run now and then under load, in
# the middle of one of its lines: taken out of OUTPUT, and shown.
drop_wine_diagnostics() {
  python3 - "$1" <<'PYTHON' || fail "could not read $1"
import re, sys
path = sys.argv[1]
text = open(path, "rb").read()
pattern = re.compile(rb"wine client error:[0-9a-f]+: (?:(?:sendmsg|recvmsg|read|write|poll)\b[^\n]*\n)?")
for found in pattern.findall(text):
    print("Wine's own diagnostic, taken out of the kit's output: " + found.decode("utf-8", "replace").strip())
open(path, "wb").write(pattern.sub(b"", text))
PYTHON
}

# The last line of OUTPUT as summary counts: sets passed, failed, skipped.
read_summary() {
  local last
  last=$(tr -d '\r' <"$1" | sed '/^$/d' | tail -n 1)
  [[ $last =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed,\ ([0-9]+)\ skipped$ ]] ||
    { cat "$1"; fail "the run does not end with a summary line: $last"; }
  passed=${BASH_REMATCH[1]} failed=${BASH_REMATCH[2]} skipped=${BASH_REMATCH[3]}
}

# The run's lines against the GoogleTest XML files beside the programs: each XML well-formed, each
# program's line ("NAME: N passed, N failed, N skipped") with the counts of its XML, and the summary
# with their sums. A program skipped as a whole (the code-page program in a code page it has no
# cases for) has no XML and counts as one skipped.
check_against_xml() {
  python3 - "$kit_dir" "$1" <<'PYTHON' || { cat "$1"; fail "the run and its XML files disagree"; }
import glob, os, re, sys
import xml.etree.ElementTree as ElementTree

kit_dir, output = sys.argv[1], sys.argv[2]
lines = [line.rstrip("\r\n") for line in open(output, encoding="utf-8", errors="replace")]
problems, totals = [], [0, 0, 0]
for program in sorted(glob.glob(os.path.join(kit_dir, "*_tests.exe"))):
    name = os.path.basename(program)[:-4]
    if any(line.startswith(name + ": skipped: ") for line in lines):
        counts = [0, 0, 1]
    else:
        try:
            cases = ElementTree.parse(os.path.join(kit_dir, name + ".xml")).getroot().iter("testcase")
        except (OSError, ElementTree.ParseError) as error:
            problems.append(f"{name}.xml: {error}")
            continue
        counts = [0, 0, 0]
        for case in cases:
            if case.find("failure") is not None:
                counts[1] += 1
            elif case.get("result") == "skipped" or case.find("skipped") is not None:
                counts[2] += 1
            else:
                counts[0] += 1
        said = [line for line in lines if re.match(re.escape(name) + r": \d+ passed, ", line)]
        expected = f"{name}: {counts[0]} passed, {counts[1]} failed, {counts[2]} skipped"
        if len(said) != 1 or not said[0].startswith(expected):
            problems.append(f"the run says {said}; {name}.xml holds {expected}")
    totals = [t + c for t, c in zip(totals, counts)]
summary = f"{totals[0]} passed, {totals[1]} failed, {totals[2]} skipped"
last = [line for line in lines if line][-1]
if last != summary:
    problems.append(f"the summary reads {last!r}; the XML files hold {summary!r}")
for problem in problems:
    print("FAIL: " + problem)
sys.exit(1 if problems else 0)
PYTHON
}

# Which code page's cases ran ("Western", "ShiftJis" or both), from code_page_tests.xml.
code_page_cases() {
  grep -o 'name="[A-Za-z]*/\(Western\|ShiftJis\)' "$kit_dir/code_page_tests.xml" |
    sed 's/.*\/\(Western\|ShiftJis\).*/\1/' | sort -u | tr '\n' ' '
}

case $case_name in
  kit-zip)
    # Made in the work folder, then put in place in one rename: a run killed midway leaves no zip
    # for the next run to take as its own.
    (cd "$work" && "$make_test_kit" "$kit_name.zip" "$bin_dir/TesselMySqlStop.exe") || fail "make-test-kit failed"
    mkdir -p "$kit_runs" && cp "$work/$kit_name.zip" "$kit_zip.new" && mv -f "$kit_zip.new" "$kit_zip" ||
      fail "cannot put the kit at $kit_zip"
    echo "PASS: the kit is at $kit_zip"
    ;;
  passes)
    start_new_prefix
    unpack_kit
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
    # until it has been seen waiting after the summary. What this shows is run-tests.cmd's own, so
    # it runs beside one program of the kit rather than the whole kit again.
    mkdir "$WINEPREFIX/drive_c/$kit_parent/double-click"
    cp "$kit_dir/run-tests.cmd" "$kit_dir/text_tests.exe" "$WINEPREFIX/drive_c/$kit_parent/double-click/" ||
      fail "cannot copy run-tests.cmd and text_tests.exe"
    mkfifo "$work/keys"
    (cd "$work" && run_kit de_DE.UTF-8 "$work/double-click.txt" wine cmd /c "C:\\$kit_parent\\double-click\\run-tests.cmd" <"$work/keys") &
    run=$!
    run_process=$(process_name "$run")
    exec 3>"$work/keys"
    until grep -q "Press a key to close this window" "$work/double-click.txt" 2>/dev/null; do
      process_running "$run_process" || { cat "$work/double-click.txt"; fail "it ended without waiting for a key"; }
      sleep 0.1
    done
    sleep 1
    process_running "$run_process" || fail "it did not wait for the key"
    echo >&3
    exec 3>&-
    wait $run
    status=$?
    [ $status -eq 0 ] || { cat "$work/double-click.txt"; fail "started by its full path, it exited with $status"; }
    tr -d '\r' <"$work/double-click.txt" | tail -n 2 | head -n 1 | grep -Eq '^[1-9][0-9]* passed, 0 failed, [0-9]+ skipped$' ||
      { cat "$work/double-click.txt"; fail "the summary does not come just before the prompt"; }
    echo "PASS: $passed passed, $failed failed, $skipped skipped in a new $WINEARCH prefix"
    ;;
  zip)
    [ -f "$kit_zip" ] || fail "no kit at $kit_zip (TestKit.kit-zip makes it)"
    # Every program that the tests start is packed, whichever Windows this run is in: the test
    # programs this build makes, the stand-in clients of both widths and the probe.
    expected_files=$( {
      ninja -C "$bin_dir/.." -t targets all | sed -n 's|^bin/\([^/:]*_tests\.exe\): .*|\1|p'
      printf '%s\n' fake_admin.exe fake_admin64.exe stack_protector_probe.exe save_password.exe TesselMySqlStop.exe \
        run-tests.cmd README.txt
    } | LC_ALL=C sort | tr '\n' ' ')
    packed_files=$(unzip -Z1 "$kit_zip" | sed -n "s|^$kit_name/\(..*\)$|\1|p" | LC_ALL=C sort | tr '\n' ' ')
    [ "$packed_files" = "$expected_files" ] ||
      fail "the kit holds: $packed_files; it should hold: $expected_files"
    # README.txt is for Notepad: CRLF line ends.
    unzip -p "$kit_zip" "$kit_name/README.txt" >"$work/README.txt"
    [ "$(grep -c $'\r$' "$work/README.txt")" -eq "$(wc -l <"$work/README.txt")" ] ||
      fail "README.txt has lines that do not end in CRLF"

    # Again, with a flag set by hand in the kit build's cache, as a stale entry from an earlier
    # configure: it must not reach the kit's programs (with it they would carry debugging data).
    flock "$TESSEL_KIT_BUILD_DIR" sed -i 's|^CMAKE_CXX_FLAGS:STRING=.*|CMAKE_CXX_FLAGS:STRING=-g -DSTALE|' \
      "$TESSEL_KIT_BUILD_DIR/CMakeCache.txt" || fail "cannot set a stale flag in the kit build's cache"
    (cd "$work" && "$make_test_kit" "$kit_name.zip" "$bin_dir/TesselMySqlStop.exe") ||
      fail "make-test-kit failed the second time"
    grep -q -- "-DSTALE" "$TESSEL_KIT_BUILD_DIR/build.ninja" &&
      fail "a stale CMAKE_CXX_FLAGS in the kit build's cache reached the kit's programs"
    cmp "$kit_zip" "$work/$kit_name.zip" || fail "the same programs made another zip"
    echo "PASS: the kit holds what the tests start; the same programs make the same zip"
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
    unpack_kit
    cp "$work/wrong pipe/TesselMySqlStop.exe" "$kit_dir/TesselMySqlStop.exe"
    (cd "$kit_dir" && run_kit de_DE.UTF-8 "$work/faulty.txt" wine cmd /c run-tests.cmd </dev/null)
    status=$?
    cat "$work/faulty.txt"
    read_summary "$work/faulty.txt"
    [ $status -ne 0 ] || fail "with a faulty utility run-tests.cmd exited with 0"
    [ "$failed" -gt 0 ] || fail "with a faulty utility the summary reports no failure"
    check_against_xml "$work/faulty.txt"
    grep -q "^stop_process_tests: [0-9]* passed, [1-9][0-9]* failed" "$work/faulty.txt" ||
      fail "the process-level tests found no fault in the utility"
    echo "PASS: the faulty utility: $failed failed, exit status $status"
    ;;
  no-results)
    # In the suite's own prefix: run-tests.cmd beside a program that ends at once with status 99
    # and no results (the stand-in client without its settings) and one that ends with status 0
    # and no output at all (the utility without arguments), then beside nothing.
    mkdir "$work/ends early" "$work/empty"
    cp "$bin_dir/../test-kit/run-tests.cmd" "$work/ends early/"
    cp "$bin_dir/../test-kit/run-tests.cmd" "$work/empty/"
    cp "$bin_dir/fake_admin.exe" "$work/ends early/ends_early_tests.exe"
    cp "$bin_dir/TesselMySqlStop.exe" "$work/ends early/quiet_tests.exe"
    kit_dir="$work/ends early"
    (cd "$kit_dir" && run_kit de_DE.UTF-8 "$work/ends-early.txt" wine cmd /c run-tests.cmd </dev/null)
    status=$?
    cat "$work/ends-early.txt"
    grep -q "^ends_early_tests: 0 passed, 1 failed, 0 skipped, ended with status 99" "$work/ends-early.txt" ||
      fail "a program that ended without results is not counted as a failure"
    grep -q "^quiet_tests: 0 passed, 1 failed, 0 skipped, ended without results" "$work/ends-early.txt" ||
      fail "a program that ended with status 0 and no results is not counted as a failure"
    read_summary "$work/ends-early.txt"
    [ $status -ne 0 ] && [ "$passed $failed $skipped" = "0 2 0" ] ||
      fail "beside programs without results: $passed passed, $failed failed, $skipped skipped, status $status"
    # Called from a console's own batch run, a failing run ends only itself: the console, and the
    # summary line in it, stay.
    (cd "$kit_dir" && run_kit de_DE.UTF-8 "$work/called.txt" wine cmd /c "call run-tests.cmd & echo AFTER" </dev/null)
    tr -d '\r' <"$work/called.txt" | grep -qx AFTER ||
      { cat "$work/called.txt"; fail "a failing run-tests.cmd ended the cmd that called it"; }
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
    # A build folder that holds the caller's own files, or another project's build, is not built in.
    mkdir -p "$work/own folder" "$work/other build"
    echo "mine" >"$work/own folder/notes.txt"
    echo "CMAKE_HOME_DIRECTORY:INTERNAL=/elsewhere" >"$work/other build/CMakeCache.txt"
    for folder in "own folder" "other build"; do
      before=$(cd "$work/$folder" && ls -lA --time-style=full-iso && cat ./*)
      (cd "$work" && TESSEL_KIT_BUILD_DIR=$folder "$make_test_kit" "$folder.zip") >"$work/refused.txt" 2>&1 &&
        fail "make-test-kit built in $folder"
      grep -q "is no build folder of" "$work/refused.txt" || fail "make-test-kit did not say why it refused $folder"
      [ "$(cd "$work/$folder" && ls -lA --time-style=full-iso && cat ./*)" = "$before" ] ||
        fail "make-test-kit changed $folder"
      [ -e "$work/$folder.zip" ] && fail "make-test-kit wrote $folder.zip"
    done
    echo "PASS: an existing OUT_ZIP, and a build folder that is not the kit's, are left as they are"
    ;;
  other-code-page)
    start_new_prefix
    unpack_kit
    (cd "$kit_dir" && run_kit ru_RU.UTF-8 "$work/cyrillic.txt" wine cmd /c run-tests.cmd </dev/null)
    status=$?
    cat "$work/cyrillic.txt"
    grep -q "^code_page_tests: skipped: .* this Windows uses 1251" "$work/cyrillic.txt" ||
      fail "in code page 1251 the code-page program was not skipped"
    read_summary "$work/cyrillic.txt"
    [ $status -eq 0 ] && [ "$failed" -eq 0 ] || fail "in code page 1251: $failed failed, status $status"
    check_against_xml "$work/cyrillic.txt"
    echo "PASS: in code page 1251: $passed passed, $skipped skipped, the code-page program among them"
    ;;
  foreign-folder)
    # "Kit ordner ü 日本": the umlaut is in code page 1252, the kanji are not.
    start_new_prefix
    kit_parent=$'Kit ordner \u00fc \u65e5\u672c'
    unpack_kit
    started=$SECONDS
    (cd "$kit_dir" && run_kit de_DE.UTF-8 "$work/foreign.txt" wine cmd /c run-tests.cmd </dev/null)
    status=$?
    cat "$work/foreign.txt"
    [ $status -ne 0 ] || fail "in a folder outside the code page run-tests.cmd exited with 0"
    grep -q "Move the kit's folder" "$work/foreign.txt" || fail "the run does not say to move the kit"
    ran=$(cd "$kit_dir" && for file in *.txt *.xml; do
            [ -e "$file" ] && [ "$file" != README.txt ] && echo "$file"
          done)
    [ -z "$ran" ] || fail "it ran programs before it refused the folder: $ran"
    [ $((SECONDS - started)) -lt 60 ] || fail "it took $((SECONDS - started)) s to refuse the folder"
    echo "PASS: a folder outside the code page is refused at once, status $status"
    ;;
  read-only)
    # Root may write anywhere: the Wine session then runs as nobody, in a prefix of its own.
    if [ "$(id -u)" -eq 0 ]; then
      chmod 755 "$work"
      mkdir "$work/home"
      chown 65534:65534 "$work/home"
      as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/home")
      WINEPREFIX_FOR_KIT=$work/home/prefix
    fi
    start_new_prefix
    unpack_kit
    chmod -R a-w "$kit_dir"
    (cd "$kit_dir" && run_kit de_DE.UTF-8 "$work/read-only.txt" wine cmd /c run-tests.cmd </dev/null)
    status=$?
    cat "$work/read-only.txt"
    [ $status -ne 0 ] || fail "in a folder it cannot write in run-tests.cmd exited with 0"
    grep -q "cannot write its results in this folder" "$work/read-only.txt" ||
      fail "the run does not say that it cannot write in its folder"
    grep -q "^[a-z_]*_tests: " "$work/read-only.txt" && fail "it ran programs in a folder it cannot write in"
    echo "PASS: a folder it cannot write in is refused, status $status"
    ;;
  results-well-formed)
    # The stand-in client in place of the utility records how it was started wherever a test
    # expects nothing to start: the look-alike cases of the code-page program fail, and their
    # messages hold the kit's path, "Pr\xfcfung" in code page 1252.
    start_new_prefix
    kit_parent=$'Pr\u00fcfung'
    unpack_kit
    cp "$bin_dir/fake_admin.exe" "$kit_dir/TesselMySqlStop.exe"
    (cd "$kit_dir" && run_kit de_DE.UTF-8 "$work/stand-in.txt" wine cmd /c run-tests.cmd </dev/null)
    status=$?
    cat "$work/stand-in.txt"
    [ $status -ne 0 ] || fail "with a stand-in for the utility run-tests.cmd exited with 0"
    grep -q "^code_page_tests: [0-9]* passed, [1-9][0-9]* failed" "$work/stand-in.txt" ||
      fail "the code-page program found no fault in the stand-in"
    check_against_xml "$work/stand-in.txt"
    echo "PASS: failing runs write well-formed XML that agrees with the summary"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
