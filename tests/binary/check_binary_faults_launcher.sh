#!/usr/bin/env bash
# The compiler and linker launcher of tests/binary/check_binary_faults.sh: runs the command it is given with
# the argument FAULT_FROM replaced by FAULT_TO (dropped when FAULT_TO is empty), in the commands that
# have an argument ending in FAULT_FOR (a source file: in every command when FAULT_FOR is empty). Each replacement
# is noted in FAULT_LOG, so that a fault that was never made shows.
set -euo pipefail
applies=1
if [ -n "${FAULT_FOR:-}" ]; then
  applies=0
  for argument in "$@"; do
    [[ $argument == *"$FAULT_FOR" ]] && applies=1
  done
fi
command=()
for argument in "$@"; do
  if [ $applies -eq 1 ] && [ -n "${FAULT_FROM:-}" ] && [ "$argument" = "$FAULT_FROM" ]; then
    [ -n "${FAULT_TO:-}" ] && command+=("$FAULT_TO")
    echo "replaced $FAULT_FROM by '${FAULT_TO:-}'" >>"${FAULT_LOG:-/dev/null}"
  else
    command+=("$argument")
  fi
done
exec "${command[@]}"
