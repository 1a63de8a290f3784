# A Windows environment for running the built programs: Wine in a prefix of the build's own, with a
# virtual display (Xvfb) for windows that paint.
#
# start_windows_env PREFIX_DIR [win32|win64]
#                                exports WINEPREFIX, WINEARCH, WINEDEBUG and DISPLAY and starts the
#                                servers: a 32-bit Windows (the default) or a 64-bit one, where
#                                32-bit programs run under WOW64. A Wine server still running for
#                                the prefix (left by an interrupted run, its desktop on a display
#                                that may be gone) is ended first. Xvfb's own output is appended to
#                                the file TESSEL_XVFB_LOG when that is set, so that a window that
#                                could not be made shows why
# stop_windows_env               stops them again (safe to call twice)
# new_windows_prefix DIR [copy]  makes DIR a prefix of its own for a case that must end its Wine
#                                server: a copy of the prepared prefix TESSEL_PREFIX_TEMPLATE (a
#                                prefix whose server has ended; its system32 and syswow64 hard
#                                links to the template's files where the file system allows, unless
#                                "copy" is given: a prefix to be handed to another user, whose chown
#                                would reach the template's files through the links) when that is
#                                set, else an empty folder that Wine makes a prefix of on first use
#                                (several seconds)
# prepare_windows_template DIR [win32|win64]
#                                makes DIR a new prefix of that Windows and ends its server, unless
#                                it is one already, made by this Wine, all its files this user's:
#                                the template that new_windows_prefix copies
#
# Wine's server and service processes inherit the output of whoever starts them first; they are
# started here with none, so that CTest (which reads each test's output to its end) never waits on them.

# shellcheck source=scripts/lib/processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

# The display's server and the desktop's keeper, by process_name: either may have ended long before
# they are ended here.
windows_env_xvfb=
windows_env_keeper=

start_windows_env() {
  export WINEPREFIX=$1
  export WINEARCH=${2:-win32}
  export WINEDEBUG=-all
  # No prompts to install Mono or Gecko in a new prefix.
  export WINEDLLOVERRIDES="mscoree,mshtml="

  # The server picks a free display itself and writes its number once it is ready: two
  # environments started at the same moment get two displays.
  local display_file tries=0
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$display_file" </dev/null >>"${TESSEL_XVFB_LOG:-/dev/null}" 2>&1 &
  windows_env_xvfb=$(process_name $!)
  until [ -s "$display_file" ] && grep -q '^[0-9][0-9]*$' "$display_file"; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ] || ! process_running "$windows_env_xvfb"; then
      rm -f "$display_file"
      echo "Xvfb did not start${TESSEL_XVFB_LOG:+ (its output: $TESSEL_XVFB_LOG)}" >&2
      return 1
    fi
    sleep 0.05
  done
  local display
  display=$(cat "$display_file")
  rm -f "$display_file"
  # Before the Wine server: its desktop process keeps the display it started with.
  export DISPLAY=":$display"

  mkdir -p "$WINEPREFIX"
  # wineserver -p exits with 2 when a server runs for the prefix already.
  if ! setsid wineserver -p </dev/null >/dev/null 2>&1; then
    echo "a Wine server was running for $WINEPREFIX already: ending it" >&2
    end_wine_server
    if ! setsid wineserver -p </dev/null >/dev/null 2>&1; then
      echo "wineserver -p failed for $WINEPREFIX" >&2
      return 1
    fi
  fi
  if ! setsid wine cmd /c exit </dev/null >/dev/null 2>&1; then
    echo "wine cmd /c exit failed in $WINEPREFIX (DISPLAY $DISPLAY)" >&2
    return 1
  fi
  # Wine ends the desktop's process (explorer.exe) a few seconds after the last program of the
  # prefix ended, and the next program that makes a window starts it again and waits for it; on a
  # loaded machine that wait can run out, and the window is not made. A program that waits until
  # the server ends keeps the desktop: cmd's pause, reading a FIFO that this end holds open itself.
  local keeper_fifo keeper_fd
  keeper_fifo=$(mktemp -u "${TMPDIR:-/tmp}/tessel-desktop.XXXXXX")
  mkfifo "$keeper_fifo" || return 1
  exec {keeper_fd}<>"$keeper_fifo"
  rm -f "$keeper_fifo"
  setsid wine cmd /c pause <&"$keeper_fd" >/dev/null 2>&1 &
  windows_env_keeper=$(process_name $!)
  exec {keeper_fd}<&-
}

# Ends the Wine server of $WINEPREFIX and every program of it. A program still starting when the
# server is told to end (the desktop's keeper, just after start_windows_env) joins it afterwards and
# keeps it alive: the server is told again until it has ended.
end_wine_server() {
  if [ -n "${windows_env_keeper:-}" ]; then
    { signal_process "$windows_env_keeper" KILL && wait "${windows_env_keeper%% *}"; } 2>/dev/null || true
    windows_env_keeper=
  fi
  local tries
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    wineserver -k 2>/dev/null || true
    timeout 30 wineserver -w 2>/dev/null && return 0
    echo "the Wine server of $WINEPREFIX had not ended 30 s after it was told to (try $tries): telling it again" >&2
  done
  return 1
}

prepare_windows_template() {
  local dir=$1 arch=${2:-win32}
  mkdir -p "$(dirname "$dir")" || return 1
  # One maker at a time (two runs of one tree may ask at once); the others then find it made.
  (
    flock 9 || exit 1
    version="$(wine --version) $arch"
    # Made by this Wine, and every file still this user's (a prefix whose links reached the
    # template may have handed its files to another user): kept.
    if [ -f "$dir/system.reg" ] && [ "$(cat "$dir/.tessel-template" 2>/dev/null)" = "$version" ] &&
       [ -z "$(find "$dir" ! -user "$(id -u)" -print -quit 2>/dev/null)" ]; then
      exit 0
    fi
    rm -rf "$dir"
    (
      trap stop_windows_env EXIT
      start_windows_env "$dir" "$arch"
    ) || exit 1
    echo "$version" >"$dir/.tessel-template"
  ) 9>"$dir.lock"
}

new_windows_prefix() {
  local template=${TESSEL_PREFIX_TEMPLATE:-} folder
  if [ -n "$template" ] && [ -f "$template/system.reg" ]; then
    mkdir -p "$1" || return 1
    if [ "${2:-}" = copy ]; then
      cp -a "$template/." "$1/"
      return
    fi
    # The system's DLLs (most of a prefix: 0.6 GB of a 32-bit one, 1.2 GB of a 64-bit one), which
    # Wine only reads, are linked where the file system allows; the rest is copied, for a case may
    # write anywhere else.
    tar -C "$template" --exclude=./drive_c/windows/system32 --exclude=./drive_c/windows/syswow64 -cf - . |
      tar -C "$1" -xf - || return 1
    for folder in system32 syswow64; do
      [ -d "$template/drive_c/windows/$folder" ] || continue
      cp -al "$template/drive_c/windows/$folder" "$1/drive_c/windows/" 2>/dev/null ||
        { rm -rf "${1:?}/drive_c/windows/$folder"; cp -a "$template/drive_c/windows/$folder" "$1/drive_c/windows/"; } ||
        return 1
    done
  else
    mkdir -p "$1"
  fi
}

stop_windows_env() {
  if [ -n "${WINEPREFIX:-}" ]; then
    end_wine_server || true
  fi
  if [ -n "$windows_env_xvfb" ]; then
    signal_process "$windows_env_xvfb" TERM || true
    wait "${windows_env_xvfb%% *}" 2>/dev/null || true
    windows_env_xvfb=
  fi
}

# run_windows_command_line BIN_DIR COMMAND_LINE
# Starts COMMAND_LINE exactly as given (`wine PROGRAM ARGS` would requote it), in the current folder,
# through the build's run_command_line.exe; returns its exit status and prints its output after it
# has ended. The output goes through a file so that nothing Wine starts holds the caller's pipe.
run_windows_command_line() {
  local bin_dir=$1 command_line=$2 output status
  output=$(mktemp)
  RUN_COMMAND_LINE=$command_line wine "$bin_dir/run_command_line.exe" >"$output" 2>&1
  status=$?
  cat "$output"
  rm -f "$output"
  return $status
}
