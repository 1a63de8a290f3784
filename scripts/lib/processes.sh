# Processes known by their pid and start time. A pid names a process only until that process has
# ended and its parent has reaped it (bash reaps its children as they end, before any `wait`); then
# the system may give the pid to a new process (pid_max is 32768 on these machines, and a suite
# starts thousands of processes a minute), and a kill meant for the first ends the new one, such as
# another test's shell. The start time tells them apart.
#
# process_identity_of PID  sets process_identity to "PID START", START the process's start time
#                          (clock ticks after boot, /proc/PID/stat), or to nothing once it has
#                          ended (a zombie has); no subshell, for loops over many pids
# process_name PID         prints the identity of PID, as a script keeps it for a process it has
#                          just started, or PID alone when that has ended already
# process_running NAME     true while that process runs; false once it has ended or its pid is
#                          another process's
# signal_process NAME [SIGNAL]
#                          sends SIGNAL (default TERM) to that process while it runs; false when it
#                          does not
#
# The pid of a NAME is ${NAME%% *}. Safe under `set -e` and `set -u`: every function reports
# failure by its status only.

process_identity_of() {
  local stat='' fields
  process_identity=
  # The whole file: a command name may hold a line break too.
  { IFS= read -r -d '' stat <"/proc/$1/stat"; } 2>/dev/null
  [ -n "$stat" ] || return 0
  # The command's name, in parentheses, may hold blanks and parentheses itself: the fields are read
  # after its last ")", the state first, then 18 fields up to the start time.
  read -r -a fields <<<"${stat##*) }"
  case ${fields[0]:-} in Z|X|"") return 0 ;; esac
  process_identity="$1 ${fields[19]:-}"
}

process_name() {
  local process_identity
  process_identity_of "$1"
  echo "${process_identity:-$1}"
}

process_running() {
  local process_identity
  process_identity_of "${1%% *}"
  [ -n "$process_identity" ] && [ "$process_identity" = "$1" ]
}

signal_process() {
  process_running "$1" && kill -s "${2:-TERM}" "${1%% *}" 2>/dev/null
}
