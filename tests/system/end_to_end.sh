#!/usr/bin/env bash
# The utility against a real MariaDB server and its real admin client, under Wine.
#
#   end_to_end.sh BIN_DIR CASE
#
# no-host-names runs right-password where no host name resolves, not even localhost: /etc/hosts is
# an empty file in a mount namespace of the test's own (as in a container with no /etc/hosts).
#
# The client is mariadb-admin, started by the utility through a link whose name ends in .exe. Wine
# signals a Linux program's process handle before the program ends, so the checks wait on the
# server and on the client's Unix process, each with a bound, never on the utility alone. A failing
# case shows the output of the utility and its client, and the tail of the server's log.
case_table=(
  right-password "the server shuts down cleanly within a bounded time"
  wrong-password "the server still answers once the client has given up"
  server-down    "the server has already gone; the utility still exits 0"
  no-host-names  "right-password where no host name resolves (root only)"
)
usage_arguments="BIN_DIR CASE"
# shellcheck source=tests/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
take_case_arguments 2 "$@"
bin_dir=$1
case_name=$2
if [ "$case_name" = no-host-names ]; then
  # A mount namespace needs root; CTest reports the case as skipped otherwise.
  if [ "$(id -u)" -ne 0 ]; then
    skip "only root can lay an empty file over /etc/hosts in a mount namespace"
  fi
  empty_hosts=$(mktemp "${TMPDIR:-/tmp}/tessel-e2e-hosts.XXXXXX")
  trap 'rm -f "$empty_hosts"' EXIT
  # A private mount namespace: the empty /etc/hosts is seen by this case alone, and goes with it.
  unshare --mount --propagation private bash -c '
    mount --bind "$1" /etc/hosts || { echo "FAIL: cannot lay an empty file over /etc/hosts"; exit 1; }
    for name in localhost "$(uname -n)"; do
      getent hosts "$name" >/dev/null && { echo "FAIL: $name still resolves"; exit 1; }
    done
    echo "no host name resolves here, not even localhost"
    exec bash "$2" "$3" right-password' _ "$empty_hosts" "$here/end_to_end.sh" "$bin_dir" ||
    fail "the right-password case failed where no host name resolves (or no mount namespace could be made)"
  exit 0
fi

start_work e2e

password=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
start_scratch_server "$work/server" "$password" || fail "could not start the scratch server"
echo "server: pid $SCRATCH_PID, port $SCRATCH_PORT, socket $SCRATCH_SOCKET"

# A blank in the folder name: the product passes the client's path in double quotes.
mkdir -p "$work/admin client" &&
  ln -s "$(command -v mariadb-admin)" "$work/admin client/mariadb-admin.exe" || fail "could not link the admin client"

utility=$(windows_path "$bin_dir/TesselMySqlStop.exe")
client=$(windows_path "$work/admin client/mariadb-admin.exe")

# What the utility and the client it started printed: shown again when the case fails.
output=$work/utility-and-client.out
fail_shows=("$output")

run_utility() {
  local tail="\"$client\" $SCRATCH_PORT"
  echo "running: TesselMySqlStop.exe $tail"
  # The client addresses the server by the socket named after the port, relative to the utility's
  # current folder: the server's folder.
  local status=0
  (cd "$(dirname "$SCRATCH_SOCKET")" && run_windows_command_line "$bin_dir" "\"$utility\" $tail") >"$output" 2>&1 ||
    status=$?
  cat "$output"
  [ $status -eq 0 ] || fail "the utility exited with $status"
}

client_running() { pgrep -f -- "mariadb-admin.*--port=$SCRATCH_PORT" >/dev/null; }

wait_for_client_exit() {
  local tries=0
  while client_running; do
    tries=$((tries + 1))
    [ $tries -gt 200 ] && fail "the admin client did not end within 20 s"
    sleep 0.1
  done
}

case $case_name in
  right-password)
    export TESSEL_ADMIN_PASSWORD=$password
    run_utility
    # The server ends within 30 s. It closes its socket within milliseconds of a shutdown: one that
    # still answers 5 s after the client has ended was never asked to stop.
    start=$SECONDS answering_since=
    while scratch_server_running; do
      [ $((SECONDS - start)) -ge 30 ] && fail "the server was still running 30 s after the stop"
      if ! client_running && scratch_server_answers; then
        answering_since=${answering_since:-$SECONDS}
        [ $((SECONDS - answering_since)) -ge 5 ] &&
          fail "the client has ended and the server still answers, $((SECONDS - start)) s after the utility ended"
      else
        answering_since=
      fi
      sleep 0.1
    done
    wait "$SCRATCH_PID" 2>/dev/null
    grep -q "Shutdown complete" "$SCRATCH_LOG" || fail "the server's log does not say the shutdown completed"
    echo "PASS: the server shut down cleanly"
    ;;
  wrong-password)
    export TESSEL_ADMIN_PASSWORD="x$password"
    run_utility
    wait_for_client_exit
    grep -q "Access denied for user .tesadm." "$SCRATCH_LOG" || fail "the server's log shows no refused login by tesadm"
    scratch_server_answers || fail "the server no longer answers after a refused login"
    echo "PASS: the server still answers"
    ;;
  server-down)
    export TESSEL_ADMIN_PASSWORD=$password
    stop_scratch_server
    run_utility
    wait_for_client_exit
    echo "PASS: the utility exited 0 with no server to stop"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
