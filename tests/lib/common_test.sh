#!/usr/bin/env bash
# common.sh itself: `fail` in a subshell ends the whole test, with its output and its EXIT trap.
# Each case runs a small script that sources common.sh, fails in one kind of subshell and would go
# on to print AFTER.
#
#   common_test.sh CASE
# shellcheck source=tests/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"

case_table=(
  fail-in-subshell "fail in ( ... ) ends the script with 1"
  fail-in-pipeline "fail in a pipeline's command ends the script with 1"
  fail-in-substitution "fail in \$( ... ) ends the script with 1"
  fail-in-main "fail in the script's own shell, as before"
)
take_case_arguments 1 "$@"

declare -A failing_line=(
  [fail-in-subshell]='( fail "the check" )'
  [fail-in-pipeline]='echo x | while read -r _; do fail "the check"; done'
  [fail-in-substitution]='seen=$(fail "the check"); echo "$seen"'
  [fail-in-main]='fail "the check"'
)

start_work common-test
cat >"$work/case.sh" <<EOF
source "$repo/tests/lib/common.sh"
start_work common-case
echo "\$work" >"$work/case-work"
${failing_line[$1]}
echo AFTER
EOF

# Its output, shown only when this test fails (its FAIL: line would fail this test in CTest).
bash "$work/case.sh" >"$work/case.out" 2>&1
status=$?
output=$(cat "$work/case.out")
fail_shows=("$work/case.out")
[ $status -eq 1 ] || fail "the case's script exited with $status, not 1"
grep -q AFTER <<<"$output" && fail "the case's script went on after fail"
# In $( ... ) the message is the substitution's value, which the script never prints.
if [ "$1" != fail-in-substitution ]; then
  [ "$output" = "FAIL: the check" ] || fail "fail's output changed: $output"
fi
case_work=$(cat "$work/case-work")
[ -n "$case_work" ] && [ ! -e "$case_work" ] || fail "the case's EXIT trap did not remove its work folder $case_work"
echo "ok: exit 1, nothing after fail"
