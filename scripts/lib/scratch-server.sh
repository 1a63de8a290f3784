# A scratch MariaDB server for the end-to-end test and the demo: its own data folder, temporary
# folder and free port, its socket named as the product's pipe (TesselMySql<port>), and the account
# tesadm with the SHUTDOWN privilege. It needs no host names: neither the installation nor the
# server looks one up, so it runs where /etc/hosts is missing (containers, chroots). Several can run
# at once, each in a folder of its own.
#
# start_scratch_server DIR PASSWORD  sets SCRATCH_PORT, SCRATCH_PID, SCRATCH_PROCESS (its name,
#                                    processes.sh), SCRATCH_SOCKET, SCRATCH_LOG,
#                                    SCRATCH_PIDFILE (the server's pid file, which it removes as
#                                    the very last step of its shutdown); PASSWORD is letters and
#                                    digits only (it goes into SQL)
# scratch_free_port                  prints a port that nothing answers on at 127.0.0.1 or ::1,
#                                    reserved for the calling shell while it runs (a file in
#                                    TESSEL_PORTS_DIR, default /tmp/tessel-ports): the one port
#                                    allocator of every test and script; first it removes the
#                                    reservations of shells that have ended
# scratch_release_ports              gives up the calling shell's reservations
# scratch_slow_shutdown ROWS         gives the server seconds of work at its next shutdown: ROWS
#                                    rows to purge with innodb_fast_shutdown=0 (100000: several s)
# scratch_server_answers              true while the server answers a ping as root
# scratch_server_running              true while the server's process has not ended (a zombie has);
#                                    by its pid and start time (SCRATCH_PROCESS, processes.sh), so
#                                    that a pid given to another process since is not taken for it
# scratch_watch_shutdown OUT PATH...  in the background until the server has ended: appends to OUT
#                                    "<ms since the epoch> gone <PATH>" as each PATH disappears and
#                                    "<ms> ended" when the process ends; sets SCRATCH_WATCH_PID
# scratch_watch_update OUT PIDFILE FILE...
#                                    the same for an update: appends "<ms> gone PIDFILE" when the
#                                    pid file disappears, "<ms> changed FILE" at the first change
#                                    of each FILE (its inode, mtime or ctime, or the file gone) and
#                                    "<ms> ended" when the process ends, looking at the pid file
#                                    first in each round; sets SCRATCH_WATCH_PID
# wait_for_scratch_server_exit SECS   true once the server's process is gone
# stop_scratch_server                 stops it while it is still the process started (safe to call
#                                    twice)
#
# Safe under `set -e`: every function reports failure by its status only.

# shellcheck source=scripts/lib/processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

SCRATCH_PID=
SCRATCH_PROCESS=

scratch_free_port() {
  local port try
  mkdir -p "$scratch_ports_dir" || return 1
  scratch_drop_stale_reservations || return 1
  for ((try = 0; try < 200; try++)); do
    port=$((scratch_ports_first + RANDOM % scratch_ports_count))
    scratch_port_answers 127.0.0.1 "$port" && continue
    scratch_port_answers ::1 "$port" && continue
    if scratch_reserve_port "$port"; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# Ports handed out, one file each, shared by every test and script of this machine that runs at
# the same time (both Windows runs, several build folders): a file holds its owner, the shell that
# asked (its pid and start time), and stays taken while that shell runs. A file is created only by
# a link that fails when the port is taken; a file is removed only under the directory's lock, once
# its owner has been seen to have ended (or by its owner, scratch_release_ports).
scratch_ports_dir=${TESSEL_PORTS_DIR:-/tmp/tessel-ports}
# The ports handed out: below the ephemeral range (32768 up), where the system hands out its own.
scratch_ports_first=20000
scratch_ports_count=12000

scratch_port_answers() {
  (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null
}

# Runs COMMAND... holding the reservations' lock (flock on a file of the directory).
scratch_with_ports_lock() {
  (
    flock -w 60 9 || exit 1
    "$@"
  ) 9>>"$scratch_ports_dir/.lock"
}

# Removes each reservation FILE whose owner has ended (the caller holds the lock); a file being
# written (empty) is left.
scratch_remove_if_stale() {
  local file owner process_identity
  for file in "$@"; do
    owner=
    read -r owner 2>/dev/null <"$file" || [ -n "$owner" ] || continue
    process_identity_of "${owner%% *}"
    if [ -n "$owner" ] && [ "$process_identity" != "$owner" ]; then
      rm -f "$file"
    fi
  done
}

# The reservations, and the files of reservations being made, of shells that have ended: looked
# for without the lock (each owner's process looked at once), then removed under it, each seen
# again to have ended.
scratch_drop_stale_reservations() {
  local file owner pid process_identity stale=()
  local -A identities=()
  for file in "$scratch_ports_dir"/[0-9]*; do
    owner=
    read -r owner 2>/dev/null <"$file" || [ -n "$owner" ] || continue
    pid=${owner%% *}
    if [ -z "${identities[$pid]+set}" ]; then
      process_identity_of "$pid"
      identities[$pid]=$process_identity
    fi
    [ "${identities[$pid]}" = "$owner" ] || stale+=("$file")
  done
  [ ${#stale[@]} -eq 0 ] || scratch_with_ports_lock scratch_remove_if_stale "${stale[@]}"
}

# Takes PORT for the calling shell ($$, which a command substitution keeps): false when another
# running shell holds it. A reservation whose owner has ended is taken over.
scratch_reserve_port() {
  local file=$scratch_ports_dir/$1 process_identity status=1
  process_identity_of $$
  printf '%s\n' "$process_identity" >"$file.$$.new" || return 1
  if ln "$file.$$.new" "$file" 2>/dev/null ||
     scratch_with_ports_lock scratch_take_over "$file" "$file.$$.new"; then
    status=0
  fi
  rm -f "$file.$$.new"
  return $status
}

# Under the lock: FILE's owner has ended, it is removed and NEW linked in its place.
scratch_take_over() {
  [ -e "$1" ] || return 1
  scratch_remove_if_stale "$1"
  ln "$2" "$1" 2>/dev/null
}

# Gives up the calling shell's reservations (at its end, where it can say so).
scratch_release_ports() {
  local process_identity
  process_identity_of $$
  [ -d "$scratch_ports_dir" ] || return 0
  scratch_with_ports_lock scratch_remove_owned_by "$process_identity"
}

scratch_remove_owned_by() {
  local file owner
  for file in "$scratch_ports_dir"/[0-9]*; do
    owner=
    read -r owner 2>/dev/null <"$file" || [ -n "$owner" ] || continue
    [ "$owner" != "$1" ] || rm -f "$file"
  done
}

scratch_as_root() {
  mariadb --no-defaults --user=root --socket="$SCRATCH_SOCKET" "$@"
}

start_scratch_server() {
  local dir=$1 password=$2
  [[ $password =~ ^[A-Za-z0-9]+$ ]] ||
    { echo "the scratch server's password must be letters and digits only" >&2; return 1; }
  SCRATCH_LOG=$dir/data/err.log
  SCRATCH_PIDFILE=$dir/data/pid
  # Servers that share /tmp remove each other's temporary tables ("Could not remove temporary
  # table"): each has a folder of its own.
  mkdir -p "$dir/data" "$dir/tmp"
  # --force: without it the installation stops when neither the host name nor localhost resolves.
  mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --force \
    --auth-root-authentication-method=normal --skip-test-db --user=root >"$dir/install.log" 2>&1 ||
    { echo "mariadb-install-db failed:" >&2; tail -n 20 "$dir/install.log" >&2; return 1; }

  # A port found free can be taken by someone else before the server binds it: then another one.
  local attempt
  for attempt in 1 2 3; do
    scratch_start_process "$dir" && break
    if [ "$attempt" -eq 3 ] || ! grep -q "Bind on TCP/IP port" "$SCRATCH_LOG" 2>/dev/null; then
      echo "the server did not start; its log:" >&2
      tail -n 20 "$SCRATCH_LOG" >&2 2>/dev/null
      return 1
    fi
  done

  scratch_as_root --batch <<SQL
CREATE USER 'tesadm'@'localhost' IDENTIFIED BY '$password';
CREATE USER 'tesadm'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT SHUTDOWN ON *.* TO 'tesadm'@'localhost';
GRANT SHUTDOWN ON *.* TO 'tesadm'@'127.0.0.1';
SQL
}

# Starts the server on a port found free and waits until it answers; false, with no server left
# running, when it does not.
scratch_start_process() {
  local dir=$1
  SCRATCH_PORT=$(scratch_free_port) || { echo "no free port found" >&2; return 1; }
  SCRATCH_SOCKET=$dir/TesselMySql$SCRATCH_PORT
  # --skip-name-resolve: clients are known by their address, never looked up.
  mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$SCRATCH_SOCKET" \
    --port="$SCRATCH_PORT" --bind-address=127.0.0.1 --skip-name-resolve --user=root \
    --log-error="$SCRATCH_LOG" --pid-file="$SCRATCH_PIDFILE" </dev/null >/dev/null 2>&1 &
  SCRATCH_PID=$!
  SCRATCH_PROCESS=$(process_name "$SCRATCH_PID")

  local tries=0
  until scratch_server_answers; do
    tries=$((tries + 1))
    if [ $tries -gt 150 ] || ! scratch_server_running; then
      stop_scratch_server
      return 1
    fi
    sleep 0.1
  done
}

scratch_slow_shutdown() {
  scratch_as_root --batch <<SQL
CREATE DATABASE slow;
USE slow;
CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, v VARCHAR(200), KEY(v));
INSERT INTO t (v) SELECT REPEAT(MD5(seq), 6) FROM seq_1_to_$1;
UPDATE t SET v = REPEAT(SHA1(id), 5);
DELETE FROM t WHERE id % 2 = 0;
SET GLOBAL innodb_fast_shutdown = 0;
SQL
}

scratch_server_running() { process_running "$SCRATCH_PROCESS"; }

scratch_watch_shutdown() {
  local out=$1
  shift
  (
    local -A seen=()
    local path ended=false
    while ! $ended; do
      scratch_server_running || ended=true
      for path in "$@"; do
        if [ -z "${seen[$path]:-}" ] && [ ! -e "$path" ]; then
          seen[$path]=1
          echo "$(date +%s%3N) gone $path" >>"$out"
        fi
      done
      $ended && echo "$(date +%s%3N) ended" >>"$out"
      sleep 0.005
    done
  ) &
  # shellcheck disable=SC2034  # for the scripts that source this file, to wait for the watch
  SCRATCH_WATCH_PID=$!
}

scratch_watch_update() {
  local out=$1 pidfile=$2
  shift 2
  local -A stamps=()
  local path
  # Before the background starts: what an update may change from here on.
  for path in "$@"; do stamps[$path]=$(stat -c '%i %y %z' -- "$path" 2>/dev/null); done
  (
    local -A seen=()
    local pid_seen=false ended=false now
    while ! $ended; do
      scratch_server_running || ended=true
      now=$(date +%s%3N)
      if ! $pid_seen && [ ! -e "$pidfile" ]; then
        pid_seen=true
        echo "$now gone $pidfile" >>"$out"
      fi
      for path in "$@"; do
        if [ -z "${seen[$path]:-}" ] && [ "$(stat -c '%i %y %z' -- "$path" 2>/dev/null)" != "${stamps[$path]}" ]; then
          seen[$path]=1
          echo "$now changed $path" >>"$out"
        fi
      done
      $ended && echo "$(date +%s%3N) ended" >>"$out"
      sleep 0.005
    done
  ) &
  # shellcheck disable=SC2034  # for the scripts that source this file, to wait for the watch
  SCRATCH_WATCH_PID=$!
}

scratch_server_answers() {
  mariadb-admin --no-defaults --user=root --socket="$SCRATCH_SOCKET" --connect-timeout=2 ping \
    >/dev/null 2>&1
}

wait_for_scratch_server_exit() {
  local limit=$(( $1 * 10 )) tries=0
  while scratch_server_running; do
    tries=$((tries + 1))
    [ $tries -gt $limit ] && return 1
    sleep 0.1
  done
  wait "$SCRATCH_PID" 2>/dev/null || true
  return 0
}

stop_scratch_server() {
  [ -n "$SCRATCH_PID" ] || return 0
  if scratch_server_running; then
    signal_process "$SCRATCH_PROCESS" TERM || true
    wait_for_scratch_server_exit 30 || signal_process "$SCRATCH_PROCESS" KILL || true
  fi
  wait "$SCRATCH_PID" 2>/dev/null || true
  SCRATCH_PID=
  SCRATCH_PROCESS=
}
