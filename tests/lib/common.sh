# The shared part of every shell test, sourced first thing:
#
#   source "$(dirname "$0")/../lib/common.sh"      (with as many ../ as the script is deep)
#
# It sets the tests' convention, `set -uo pipefail` (no -e: a test checks each status it cares about
# and says what it saw); sets `here` (the script's folder) and `repo` (the repository); and sources
# scripts/lib/scratch-server.sh and scripts/lib/windows-env.sh. Then:
#
#   take_case_arguments COUNT "$@"
#       the script's table `case_table=(NAME DESCRIPTION ...)`, set before the call, is its list of cases:
#       `SCRIPT --list` prints their names, one a line, and exits (tests/CMakeLists.txt reads them);
#       a call with other than COUNT arguments prints the usage (`usage_arguments`, then each case
#       with its description) and exits with 2; a last argument that names no case fails
#   fail MESSAGE / skip REASON
#       "FAIL: MESSAGE" and exit 1 / "skipped: REASON" and exit 77 (CTest's SKIP_RETURN_CODE). A
#       failure says what the case saw: after the message, each file named in the array `fail_shows`
#       (such as the client's output) and, once a scratch server was started, its log's last lines.
#       Called in a subshell (`( ... )`, a pipeline, `$( ... )`), `fail` ends the script too: it
#       signals the script's shell, which exits with 1 (its EXIT trap runs) once the subshell ends
#   start_work NAME
#       $work, a new folder from mktemp -d under ${TMPDIR:-/tmp}, and an EXIT trap that calls
#       `cleanup`: by default it stops the scratch server and removes $work; a script that has
#       more to end defines its own after this
#   windows_path PATH
#       the Windows form of a Unix path, as winepath -w gives it for the paths the tests name (on
#       C: through the prefix's drive_c or dosdevices/c: as spelled, else on Z:), without
#       starting Wine
#   value_of FILE KEY
#       the value of KEY in a KEY=VALUE file, carriage returns dropped
#   run_bounded COMMAND_LINE
#       runs an exact Windows command line in the current folder through the build's
#       run_command_line.exe ($bin_dir), at most RUN_BOUNDED_LIMIT seconds (default 60): prints its
#       output, sets RUN_STATUS and RUN_MS, returns the status, and fails when it was still running
set -uo pipefail

# shellcheck disable=SC2034  # for the script that sources this file
here=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=scripts/lib/scratch-server.sh
source "$repo/scripts/lib/scratch-server.sh"
# shellcheck source=scripts/lib/windows-env.sh
source "$repo/scripts/lib/windows-env.sh"

fail_shows=()
# The script's own shell ends when a subshell of it failed (see fail). By its name
# (scripts/lib/processes.sh): a subshell that outlives it must not signal whatever has its pid since.
trap 'exit 1' USR2
test_shell=$(process_name $$)
fail() {
  local file
  echo "FAIL: $*"
  for file in "${fail_shows[@]}"; do
    [ -s "$file" ] || continue
    echo "--- $file:"
    cat "$file"
  done
  if [ -n "${SCRATCH_LOG:-}" ] && [ -f "$SCRATCH_LOG" ]; then
    echo "--- the last 20 lines of the server's log ($SCRATCH_LOG):"
    tail -n 20 "$SCRATCH_LOG"
  fi
  [ "$BASHPID" = "$$" ] || signal_process "$test_shell" USR2
  exit 1
}
skip() { echo "skipped: $*"; exit 77; }

take_case_arguments() {
  local count=$1 i
  shift
  # shellcheck disable=SC2154  # the script's own table, set before the call
  [ ${#case_table[@]} -gt 0 ] || fail "the script has no table of cases"
  if [ "${1:-}" = --list ]; then
    for ((i = 0; i < ${#case_table[@]}; i += 2)); do echo "${case_table[i]}"; done
    exit 0
  fi
  if [ $# -ne "$count" ]; then
    {
      echo "usage: $(basename "$0") ${usage_arguments:-CASE}"
      echo "       $(basename "$0") --list"
      echo "CASE is one of:"
      for ((i = 0; i < ${#case_table[@]}; i += 2)); do printf '  %-28s %s\n' "${case_table[i]}" "${case_table[i + 1]}"; done
    } >&2
    exit 2
  fi
  for ((i = 0; i < ${#case_table[@]}; i += 2)); do
    [ "${case_table[i]}" = "${!#}" ] && return 0
  done
  fail "unknown case ${!#} (--list names them)"
}

cleanup() { stop_scratch_server; rm -rf "$work"; }

start_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/tessel-$1.XXXXXX") || fail "could not make a work folder in ${TMPDIR:-/tmp}"
  trap cleanup EXIT
}

# As winepath -w names PATH in the prefix: under its drive_c (or its dosdevices/c:) on C:, anything
# else on Z:, the path made absolute and . and .. taken out as text, a last / kept. Wine finds the
# drive by the folders themselves: a path that reaches drive_c through a link of another name, or a
# .. after a link, it names otherwise; the tests name no such path. Without starting
# Wine: winepath is a Wine process of its own, a third of a second each under load, and the tests
# call this thousands of times (WindowsPath.* holds it to winepath's own answers).
windows_path() {
  local path=$1 root drive rest tail=
  [ -n "${WINEPREFIX:-}" ] || { winepath -w "$path" 2>/dev/null; return; }
  [[ $path == */ && $path != / ]] && tail='\'
  path=$(realpath -m -s -- "$path") || return 1
  drive=Z: rest=$path
  for root in "$WINEPREFIX/drive_c" "$WINEPREFIX/dosdevices/c:"; do
    root=$(realpath -m -s -- "$root")
    if [ "$path" = "$root" ] || [[ $path == "$root"/* ]]; then
      drive=C: rest=${path#"$root"}
      break
    fi
  done
  rest=${rest//\//\\}
  [ -n "$rest" ] && [ "$rest" != '\' ] || { echo "$drive\\"; return; }
  echo "$drive$rest$tail"
}

value_of() { sed -n "s/^$2=//p" "$1" | tr -d '\r'; }

run_bounded() {
  local output start limit=${RUN_BOUNDED_LIMIT:-60}
  output=$(mktemp "$work/run.XXXXXX")
  start=$(date +%s%N)
  RUN_COMMAND_LINE=$1 timeout "$limit" wine "$bin_dir/run_command_line.exe" >"$output" 2>&1
  RUN_STATUS=$?
  # shellcheck disable=SC2034  # for the script, with RUN_STATUS
  RUN_MS=$(( ($(date +%s%N) - start) / 1000000 ))
  cat "$output"
  [ $RUN_STATUS -eq 124 ] && fail "still running after $limit s: $1"
  return $RUN_STATUS
}
