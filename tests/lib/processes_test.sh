#!/usr/bin/env bash
# scripts/lib/processes.sh: a process is signalled while it runs, and never once its pid may be
# another's. A pid given to a new process is shown by a live process named with another start time,
# as a name kept from before the pid's reuse would be.
#
#   processes_test.sh CASE
# shellcheck source=tests/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"

case_table=(
  running "a process that runs: named, running, signalled and ended"
  ended "a process that has ended and been reaped: not running, not signalled"
  zombie "a process that has ended and waits to be reaped: not running"
  pid-of-another "a live process under a name with another start time: not running, not signalled"
  odd-command-name "a command name with blanks, parentheses and a line break: its start time is read after them"
  scratch-server-not-ours "stop_scratch_server leaves alone a process that has the server's pid since"
  fail-after-the-shell "fail in a subshell that outlives the test's shell leaves alone what got the shell's pid"
)
take_case_arguments 1 "$@"

start_work processes-test
sleeper=
sleeper_name=
cleanup() { [ -n "$sleeper_name" ] && signal_process "$sleeper_name"; rm -rf "$work"; }

# A sleep in the background, as a test starts its helpers: its pid in $sleeper.
start_sleeper() { "${1:-sleep}" 60 & sleeper=$!; sleeper_name=$(process_name "$sleeper"); }
# One that is not this shell's child, as a process that got a pid this shell had reaped.
start_other_sleeper() {
  (sleep 60 >/dev/null 2>&1 & echo $! >"$work/other")
  sleeper=$(cat "$work/other")
  sleeper_name=$(process_name "$sleeper")
}

still_sleeping() {
  local state
  state=$(ps -o stat= -p "$sleeper" 2>/dev/null)
  [ -n "$state" ] && [[ $state != Z* ]]
}

case $1 in
  running)
    start_sleeper
    name=$(process_name "$sleeper")
    [[ $name =~ ^$sleeper\ [0-9]+$ ]] || fail "the name of $sleeper is $name"
    process_running "$name" || fail "$name does not run"
    signal_process "$name" || fail "$name was not signalled"
    wait "$sleeper"
    status=$?
    [ $status -eq 143 ] || fail "the sleep ended with $status, not 143 (TERM)"
    process_running "$name" && fail "$name runs after it has ended"
    ;;
  ended)
    sleep 0.1 &
    name=$(process_name $!)
    wait $!
    process_running "$name" && fail "$name runs after it was reaped"
    signal_process "$name" && fail "$name was signalled after it was reaped"
    # Named too late: no start time, never running.
    late=$(process_name "${name%% *}")
    [ "$late" = "${name%% *}" ] || fail "a process that has ended is named $late, not its pid alone"
    process_running "$late" && fail "$late runs"
    ;;
  zombie)
    # A shell whose child ends while it sleeps in its place and never reaps it.
    bash -c 'sleep 0.1 & echo $! >"$1"; exec sleep 60' - "$work/child" &
    sleeper=$!
    sleeper_name=$(process_name "$sleeper")
    until [ -s "$work/child" ]; do sleep 0.01; done
    name=$(process_name "$(cat "$work/child")")
    [[ $name =~ \ [0-9]+$ ]] || fail "the child was not named while it ran: $name"
    tries=0
    until [[ $(ps -o stat= -p "${name%% *}") == Z* ]]; do
      tries=$((tries + 1)); [ $tries -gt 600 ] && fail "the child did not end within 60 s"; sleep 0.1
    done
    process_running "$name" && fail "the zombie $name counts as running"
    signal_process "$name" && fail "the zombie $name was signalled"
    ;;
  pid-of-another)
    start_other_sleeper
    name=$(process_name "$sleeper")
    other="$sleeper $((${name#* } + 1))"
    process_running "$other" && fail "$other runs: the start time was not compared"
    signal_process "$other" KILL && fail "$other was signalled"
    sleep 0.2
    still_sleeping || fail "the process that has the pid now was ended"
    ;;
  odd-command-name)
    odd_name=$'a) b\n) (c'
    cp "$(command -v sleep)" "$work/$odd_name"
    start_sleeper "$work/$odd_name"
    until grep -qF "(c)" "/proc/$sleeper/stat" 2>/dev/null; do sleep 0.01; done
    name=$(process_name "$sleeper")
    # The start time is the 22nd field of a line whose command name is one word, as awk's own: as
    # many fields after it here.
    after=$(awk '{print NF - 22}' /proc/self/stat)
    [ "${name#* }" = "$(tr '\n' ' ' <"/proc/$sleeper/stat" | awk -v after="$after" '{print $(NF - after)}')" ] ||
      fail "$name: not the start time in $(cat "/proc/$sleeper/stat")"
    process_running "$name" || fail "$name does not run"
    ;;
  scratch-server-not-ours)
    start_other_sleeper
    name=$(process_name "$sleeper")
    SCRATCH_PID=$sleeper
    SCRATCH_PROCESS="$sleeper $((${name#* } + 1))"
    scratch_server_running && fail "the server counts as running"
    stop_scratch_server
    sleep 0.2
    still_sleeping || fail "stop_scratch_server ended the process that has the server's pid now"
    ;;
  fail-after-the-shell)
    # The test's shell ends while a subshell of it waits; the shell's pid goes to a new process
    # (ns_last_pid, in a pid namespace of its own); then the subshell fails.
    { [ "$(id -u)" -eq 0 ] && unshare --pid --fork --mount-proc true; } 2>/dev/null ||
      skip "needs root, for a pid namespace of its own"
    mkfifo "$work/go"
    # The subshell forks nothing while it waits (read, not sleep): nothing takes the pid first.
    cat >"$work/case.sh" <<EOF
source "$repo/tests/lib/common.sh"
echo \$\$ >"$work/shell"
( read -r _ <"$work/go"; fail "the late check" ) >"$work/late.out" 2>&1 &
exit 0
EOF
    # shellcheck disable=SC2016  # expanded by the namespace's shell
    unshare --pid --fork --mount-proc bash -c '
      work=$1
      bash "$work/case.sh"
      shell=$(cat "$work/shell")
      echo $((shell - 1)) >/proc/sys/kernel/ns_last_pid
      sleep 60 &
      stranger=$!
      [ "$stranger" = "$shell" ] || { echo "the new process got $stranger, not $shell"; exit 2; }
      echo go >"$work/go"
      for _ in $(seq 100); do grep -q "^FAIL: the late check" "$work/late.out" && break; sleep 0.1; done
      sleep 1
      if kill -0 "$stranger" 2>/dev/null; then echo alive; kill "$stranger"; else echo ended; fi
    ' - "$work" >"$work/result" 2>&1
    fail_shows=("$work/result" "$work/late.out")
    grep -q "^FAIL: the late check" "$work/late.out" || fail "the late subshell did not fail"
    [ "$(cat "$work/result")" = alive ] || fail "the process that got the test shell's pid: $(cat "$work/result")"
    ;;
esac
echo "ok: $1"
