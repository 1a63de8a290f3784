#!/usr/bin/env bash
# windows_path of tests/lib/common.sh, which names a Unix path as Wine does without starting it,
# against winepath -w itself, over a table of paths in the run's prefix.
#
#   windows_path_test.sh CASE
# shellcheck source=tests/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"

case_table=(
  matches-winepath "every path of the table named as winepath -w names it"
)
take_case_arguments 1 "$@"
[ -n "${WINEPREFIX:-}" ] || skip "no WINEPREFIX: the suite's Windows is not set up"

start_work windows-path-test
mkdir -p "$work/a b/Łódź" "$WINEPREFIX/drive_c/tessel windows path"
trap 'rmdir "$WINEPREFIX/drive_c/tessel windows path" 2>/dev/null; cleanup' EXIT
paths=(
  "$work/a b/Łódź/file.exe" "$work/missing/folder/x.pid" "$work/a b/../a b/./x" "$work//double"
  "$work/trailing/" "$work/a*b?c" '/' "/tmp" relative/file ../up
  "$WINEPREFIX/drive_c" "$WINEPREFIX/drive_c/" "$WINEPREFIX/drive_c/tessel windows path/x.ini"
  "$WINEPREFIX/drive_c/not there/y" "$WINEPREFIX/dosdevices/c:/users" "$WINEPREFIX/../$(basename "$WINEPREFIX")/drive_c/z"
)
differ=0
for path in "${paths[@]}"; do
  ours=$(cd "$work" && windows_path "$path")
  wines=$(cd "$work" && winepath -w "$path" 2>/dev/null)
  if [ "$ours" = "$wines" ]; then
    echo "same: $path -> $ours"
  else
    echo "differs: $path -> $ours, winepath: $wines"
    differ=$((differ + 1))
  fi
done
[ $differ -eq 0 ] || fail "$differ of the ${#paths[@]} paths named otherwise than by winepath -w"
echo "PASS: ${#paths[@]} paths named as winepath -w names them"
