# A scratch MariaDB server for the end-to-end test and the demo: its own data folder, a free port,
# its socket named as the product's pipe (TesselMySql<port>), and the account tesadm with the
# SHUTDOWN privilege.
#
# start_scratch_server DIR PASSWORD  sets SCRATCH_PORT, SCRATCH_PID, SCRATCH_SOCKET, SCRATCH_LOG
# scratch_server_answers              true while the server answers a ping as root
# wait_for_scratch_server_exit SECS   true once the server's process is gone
# stop_scratch_server                 stops it by its own pid (safe to call twice)

SCRATCH_PID=

scratch_free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 20000))
    # Free when nothing answers on it.
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

scratch_as_root() {
  mariadb --no-defaults --user=root --socket="$SCRATCH_SOCKET" "$@"
}

start_scratch_server() {
  local dir=$1 password=$2
  SCRATCH_PORT=$(scratch_free_port) || { echo "no free port found" >&2; return 1; }
  SCRATCH_SOCKET=$dir/TesselMySql$SCRATCH_PORT
  SCRATCH_LOG=$dir/data/err.log
  mkdir -p "$dir/data"
  mariadb-install-db --no-defaults --datadir="$dir/data" --auth-root-authentication-method=normal \
    --skip-test-db --user=root >"$dir/install.log" 2>&1 ||
    { echo "mariadb-install-db failed; see $dir/install.log" >&2; return 1; }

  mariadbd --no-defaults --datadir="$dir/data" --socket="$SCRATCH_SOCKET" --port="$SCRATCH_PORT" \
    --bind-address=127.0.0.1 --user=root --log-error="$SCRATCH_LOG" --pid-file="$dir/data/pid" \
    </dev/null >/dev/null 2>&1 &
  SCRATCH_PID=$!

  local tries=0
  until scratch_server_answers; do
    tries=$((tries + 1))
    if [ $tries -gt 150 ] || ! kill -0 "$SCRATCH_PID" 2>/dev/null; then
      echo "the server did not start; its log:" >&2
      tail -n 20 "$SCRATCH_LOG" >&2 2>/dev/null
      return 1
    fi
    sleep 0.1
  done

  scratch_as_root <<SQL
CREATE USER 'tesadm'@'localhost' IDENTIFIED BY '$password';
CREATE USER 'tesadm'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT SHUTDOWN ON *.* TO 'tesadm'@'localhost';
GRANT SHUTDOWN ON *.* TO 'tesadm'@'127.0.0.1';
SQL
}

scratch_server_answers() {
  mariadb-admin --no-defaults --user=root --socket="$SCRATCH_SOCKET" --connect-timeout=2 ping \
    >/dev/null 2>&1
}

wait_for_scratch_server_exit() {
  local limit=$(( $1 * 10 )) tries=0
  while kill -0 "$SCRATCH_PID" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -gt $limit ] && return 1
    sleep 0.1
  done
  wait "$SCRATCH_PID" 2>/dev/null
  return 0
}

stop_scratch_server() {
  [ -n "$SCRATCH_PID" ] || return 0
  if kill -0 "$SCRATCH_PID" 2>/dev/null; then
    kill "$SCRATCH_PID" 2>/dev/null
    wait_for_scratch_server_exit 30 || kill -9 "$SCRATCH_PID" 2>/dev/null
  fi
  wait "$SCRATCH_PID" 2>/dev/null
  SCRATCH_PID=
}
