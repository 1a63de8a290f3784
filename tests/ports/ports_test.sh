#!/usr/bin/env bash
# Ports.*: the port allocator of every test, scratch_free_port and scratch_reserve_port
# (scripts/lib/scratch-server.sh), in a reservations folder of the case's own. Each holder is a
# shell of its own (its own $$), as two tests are.
# shellcheck source=tests/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"

case_table=(
  many-holders "8 shells at once take 25 ports each of 600 from scratch_free_port: no port is handed to two"
  same-ports "8 shells at once reserve the same 40 ports: each port goes to exactly one of them"
  held-port "a port that a running shell holds is refused to another shell, and its file kept"
  stale-taken-over "a reservation of an ended shell, or of a pid now another process's, is taken over"
  go-with-holder "an ended shell's reservations (and one it was making) go at the next allocation; scratch_release_ports gives up the caller's"
)
take_case_arguments 1 "$@"
start_work ports
export TESSEL_PORTS_DIR=$work/reservations
scratch_ports_dir=$TESSEL_PORTS_DIR
mkdir -p "$scratch_ports_dir" || fail "could not make $scratch_ports_dir"

# A holder: bash HOLDER_SCRIPT OUT ACTION...; waits for $work/go, runs ACTION (its output to
# OUT), writes OUT.done, and runs until $work/hold is removed.
holder_script=$work/holder.sh
cat >"$holder_script" <<'HOLDER'
source "$REPO/scripts/lib/scratch-server.sh"
# A narrow range, so that the holders' random picks meet often.
scratch_ports_count=${PORTS_COUNT:-$scratch_ports_count}
take_ports() {  # COUNT: COUNT ports from scratch_free_port, one a line
  local i
  for ((i = 0; i < $1; i++)); do scratch_free_port || return 1; done
}
take_and_release() {  # COUNT: the same, then gives them up
  take_ports "$1" && scratch_release_ports
}
reserve_each() {  # FIRST COUNT: tries each port, prints those it got
  local port
  for ((port = $1; port < $1 + $2; port++)); do
    ! scratch_reserve_port "$port" || echo "$port"
  done
}
out=$1
shift
# A holder ends with the test too, should the test be killed before it could tell it.
until [ -e "$WORK/go" ]; do process_running "$TEST_SHELL" || exit 1; sleep 0.05; done
"$@" >"$out" 2>&1
echo $? >"$out.done"
while [ -e "$WORK/hold" ] && process_running "$TEST_SHELL"; do sleep 0.05; done
HOLDER
export REPO=$repo WORK=$work TEST_SHELL=$test_shell
holder_pids=()
holders=()
cleanup() {
  rm -f "$work/hold"
  local holder
  # By process_name (scripts/lib/processes.sh): a holder may have ended long before.
  for holder in "${holders[@]}"; do signal_process "$holder"; wait "${holder%% *}" 2>/dev/null; done
  rm -rf "$work"
}

start_holder() {  # OUT ACTION...
  bash "$holder_script" "$@" &
  holder_pids+=("$!")
  holders+=("$(process_name $!)")
}

# Waits (600 s at most: 8 holders took at most 15 s on two loaded cores, and over 180 s at the
# lowest priority beside two suites) until every OUT given has its .done, and fails unless each
# action succeeded.
wait_done() {
  local out deadline=$((SECONDS + 600))
  for out in "$@"; do
    until [ -e "$out.done" ]; do
      [ $SECONDS -lt $deadline ] || fail "a holder had not finished after 600 s ($out)"
      sleep 0.05
    done
    [ "$(cat "$out.done")" = 0 ] || fail "a holder's allocation failed: $(cat "$out")"
  done
}

reservations() {  # the names in the folder but its lock, one a line
  local file
  for file in "$scratch_ports_dir"/* "$scratch_ports_dir"/.[!.]*; do
    [ -e "$file" ] && [ "${file##*/}" != .lock ] && echo "${file##*/}"
  done | sort
}

# The owner written in port FILE's reservation: PID's identity (scripts/lib/processes.sh).
expect_owner() {  # PORT PID
  local want
  local process_identity
  process_identity_of "$2"
  want=$process_identity
  [ "$(cat "$scratch_ports_dir/$1" 2>/dev/null)" = "$want" ] ||
    fail "port $1's reservation holds '$(cat "$scratch_ports_dir/$1" 2>/dev/null)', not the holder's '$want'"
}

touch "$work/hold"
case ${!#} in
  many-holders)
    outs=()
    export PORTS_COUNT=600
    for k in 1 2 3 4 5 6 7 8; do outs+=("$work/holder$k"); start_holder "$work/holder$k" take_ports 25; done
    touch "$work/go"
    wait_done "${outs[@]}"
    total=$(cat "${outs[@]}" | wc -l)
    [ "$total" -eq 200 ] || fail "200 ports asked for, $total handed out"
    twice=$(cat "${outs[@]}" | sort | uniq -d)
    [ -z "$twice" ] || fail "ports handed to two holders at once: $(echo $twice)"
    [ "$(reservations | wc -l)" -eq 200 ] || fail "not one reservation for each port held: $(reservations | wc -l)"
    ;;
  same-ports)
    outs=()
    for k in 1 2 3 4 5 6 7 8; do outs+=("$work/holder$k"); start_holder "$work/holder$k" reserve_each 21000 40; done
    touch "$work/go"
    wait_done "${outs[@]}"
    twice=$(cat "${outs[@]}" | sort | uniq -d)
    [ -z "$twice" ] || fail "ports reserved by two holders at once: $(echo $twice)"
    [ "$(cat "${outs[@]}" | wc -l)" -eq 40 ] || fail "of 40 free ports, $(cat "${outs[@]}" | wc -l) were reserved"
    ;;
  held-port)
    start_holder "$work/holder" reserve_each 21000 1
    touch "$work/go"
    wait_done "$work/holder"
    [ "$(cat "$work/holder")" = 21000 ] || fail "the holder did not get the free port 21000"
    expect_owner 21000 "${holder_pids[0]}"
    for attempt in 1 2; do
      ! scratch_reserve_port 21000 || fail "a port held by a running shell was reserved again (attempt $attempt)"
    done
    expect_owner 21000 "${holder_pids[0]}"
    [ "$(reservations)" = 21000 ] || fail "files left beside the reservation: $(reservations | tr '\n' ' ')"
    ;;
  stale-taken-over)
    bash -c 'exit 0' &
    ended=$!
    wait $ended
    printf '%s\n' "$ended 1" >"$scratch_ports_dir/21000"
    # This shell's pid, but another start time: the pid of an ended shell, now another process's.
    printf '%s\n' "$$ 1" >"$scratch_ports_dir/21001"
    start_holder "$work/holder" reserve_each 21000 2
    touch "$work/go"
    wait_done "$work/holder"
    [ "$(tr '\n' ' ' <"$work/holder")" = "21000 21001 " ] || fail "stale reservations not taken over: got '$(cat "$work/holder")'"
    expect_owner 21000 "${holder_pids[0]}"
    expect_owner 21001 "${holder_pids[0]}"
    ;;
  go-with-holder)
    # The first holder ends after its allocation, leaving a reservation it was making too.
    rm -f "$work/hold"
    start_holder "$work/ended" take_ports 5
    touch "$work/go"
    wait_done "$work/ended"
    wait "${holder_pids[0]}"
    [ "$(reservations | wc -l)" -eq 5 ] || fail "the ended holder's 5 reservations are not there: $(reservations | tr '\n' ' ')"
    cp "$scratch_ports_dir/$(head -n 1 "$work/ended")" "$scratch_ports_dir/21000.${holder_pids[0]}.new"
    touch "$work/hold"
    rm -f "$work/go"
    start_holder "$work/live" take_ports 1
    start_holder "$work/releasing" take_and_release 3
    touch "$work/go"
    wait_done "$work/live" "$work/releasing"
    [ "$(wc -l <"$work/releasing")" -eq 3 ] || fail "the releasing holder got no 3 ports: $(cat "$work/releasing")"
    [ "$(reservations)" = "$(cat "$work/live")" ] ||
      fail "reservations left beside the running holder's one port ($(cat "$work/live")): $(reservations | tr '\n' ' ')"
    expect_owner "$(cat "$work/live")" "${holder_pids[1]}"
    ;;
esac
echo "PASS"
