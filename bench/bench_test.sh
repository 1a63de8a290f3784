#!/usr/bin/env bash
# scripts/bench as a caller in another folder uses it:
#
#   bench_test.sh CASE
case_table=(
  baseline-path "a relative BASELINE_EXE is the caller's; a missing one stops the benchmark first"
)
usage_arguments="CASE"
# shellcheck source=tests/lib/common.sh
source "$(dirname "$0")/../tests/lib/common.sh"
take_case_arguments 1 "$@"
case_name=$1

start_work bench-test
caller=$work/caller
mkdir -p "$caller" || fail "could not make $caller"

case $case_name in
  baseline-path)
    # From another folder, a relative BASELINE_EXE is the caller's; a missing one stops the
    # benchmark before it builds or starts Wine.
    (cd "$caller" && "$repo/scripts/bench" 1 earlier.exe) >"$work/bench.log" 2>&1 && fail "the benchmark ran without its baseline"
    grep -qx "bench: BASELINE_EXE names no file: $caller/earlier.exe" "$work/bench.log" ||
      { cat "$work/bench.log"; fail "the benchmark did not look for BASELINE_EXE in the caller's folder"; }
    echo "PASS: BASELINE_EXE is taken from the caller's folder"
    ;;
esac
