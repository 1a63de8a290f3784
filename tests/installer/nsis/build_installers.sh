#!/usr/bin/env bash
# The NSIS installers of the Installer tests, each compiled once by the build (tests/CMakeLists.txt),
# from the table nsis_installer_table of tests/installer/lib.sh:
#
#   build_installers.sh --list                          the names, one a line
#   build_installers.sh MAKENSIS UTILITY OUT_DIR NAME   NAME's installer into OUT_DIR/NAME
#
# A script that makensis refuses does not fail the build: the case that runs it fails and shows why.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
# shellcheck source=tests/installer/lib.sh
source "$repo/tests/installer/lib.sh"
if [ "${1:-}" = --list ]; then
  for ((i = 0; i < ${#nsis_installer_table[@]}; i += 3)); do echo "${nsis_installer_table[i]}"; done
  exit 0
fi
[ $# -eq 4 ] || { echo "usage: $(basename "$0") MAKENSIS UTILITY OUT_DIR NAME | --list" >&2; exit 2; }
nsis_build_installer "$1" "$repo" "$2" "$3" "$4"
