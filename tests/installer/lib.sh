# What the installer tests share, sourced after tests/lib/common.sh:
#
#   source "$(dirname "$0")/../lib.sh"      (from tests/installer/innosetup/)
#
# Generic:
#   utf16_hex TEXT / ascii_hex TEXT
#       TEXT's UTF-16LE bytes / its bytes as they stand, in lowercase hex without separators
#   check_secrets_absent [--since FILE] PLACE... -- SECRET...
#       the one search for passwords in files: fails when any file named, or under a folder named
#       (with --since: only the files changed after FILE), holds a SECRET in UTF-8, code page 1252
#       or 932, or UTF-16LE, or any of those as hex (a .reg file's binary values, "hex:41,00,..."
#       over folded lines, included), in upper or lower case, or when there was no file to search.
#       Prints how many files it searched
#   password_key OPERATION KEY [OUT_FILE]
#       tests/programs/password_key.exe (BIN_DIR, $bin_dir) on HKLM\KEY, with nothing on its
#       output; with OUT_FILE (a Unix path) what it wrote there, in KEY_OUT. Fails when it fails
#
# The Inno Setup tests (tests/installer/innosetup/*_test.sh), which set bin_dir and iscc:
#   inno_start CASE
#       skips without the compiler; start_work; gives the case a temporary folder of its own,
#       $work/temp, as TEMP and TMP of every program that run_bounded starts (Inno Setup's setups
#       and uninstallers copy themselves into folders whose names come from a fixed sequence: two
#       of one prefix at once, with the prefix's one TEMP, would take the same one); and gives the
#       example's probe (example_probe.iss) the case's own AppId and key for the kept password
#       (INNO_TEST_APP_ID, INNO_TEST_PASSWORD_KEY), read when the setup runs, so that one build of it
#       serves every case: sets inno_app_id, inno_key and inno_uninstall_key (its entry in Settings)
#   inno_build SOURCE_DIR SCRIPT [ISCC_OPTION...]
#       ISCC.exe SCRIPT (in SOURCE_DIR) once for its inputs (SOURCE_DIR's .iss files, installer/*.iss,
#       the utility, the options and the compiler): the setups go into a folder of the build folder,
#       innosetup-builds/NAME-HASH, set in INNO_BUILT. The first case that needs a build makes it,
#       under a file lock of its own, while the others (of either Windows) wait for it; a build
#       killed midway is made again by the next one
#   inno_example_build LIMIT_MS
#       the example through the probe with the wait limit LIMIT_MS: sets setup (the Unix path of
#       TesselExampleSetup.exe)
#   inno_example_install LIMIT_MS SERVER_PASSWORD [INSTALL_PASSWORD]
#       builds the example (LIMIT_MS), forgets an earlier run, starts a real server whose tesadm has
#       SERVER_PASSWORD, installs silently into $work/Program Files/Tessel Product with
#       INSTALL_PASSWORD in TESSEL_ADMIN_PASSWORD (not set without one) and puts the real admin
#       client where the example expects it. Sets setup, product, product_windows and port
#   inno_forget_earlier_run
#       removes what an earlier run of the case may have left in the prefix (the kept password's key,
#       the entry in Settings) and checks that the key is gone
#   inno_check_password_nowhere PLACE... -- PASSWORD...
#       check_secrets_absent over the PLACEs and where a setup or an uninstaller of the case may
#       have written: the case's temporary folder, the build of its setup, the prefix's users folder
#       and its registry files
#   inno_key_tool OPERATION / inno_key_damage DAMAGE
#       password_key OPERATION (dump, dacl, open) on the case's key, into KEY_OUT / the kept value
#       changed: flip (bytes changed), cut (cut short), sz (the wrong type) or delete
#   inno_uninstall_entry NAME
#       the value NAME of the case's entry in Settings (32-bit view), in ENTRY_VALUE; false without
#   inno_run COMMAND_LINE [PASSWORD]
#       run_bounded under a locale whose ANSI code page is 1252, with TESSEL_ADMIN_PASSWORD set to
#       PASSWORD, or not set at all without one; prints the exit status and time
#   inno_uninstaller_turn shared|exclusive / inno_uninstaller_done
#       take / give back the prefix's uninstaller lock: every uninstall takes it shared, so that
#       they run side by side; a case that answers its uninstaller's message boxes takes it alone,
#       since it finds the box by its title, which every uninstaller's windows share
#   change_account_password PASSWORD
#       the scratch server's tesadm gets PASSWORD, as after an install whose kept password is then wrong

# shellcheck disable=SC2154  # bin_dir, iscc: the script's; work, here, repo: tests/lib/common.sh's
true

utf16_hex() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n'; }
ascii_hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }

check_secrets_absent() {
  local since=
  if [ "${1:-}" = --since ]; then since=$2; shift 2; fi
  python3 - "$since" "$@" <<'PY' || fail "a password is in a file"
import os, re, sys
since_file = sys.argv[1]
i = sys.argv.index("--")
places, secrets = sys.argv[2:i], sys.argv[i + 1:]
since = os.stat(since_file).st_mtime if since_file else None
forms = set()
for s in secrets:
    if not s:
        continue
    for encoding in ("utf-8", "cp1252", "cp932", "utf-16-le"):
        try:
            data = s.encode(encoding)
        except UnicodeEncodeError:
            continue
        forms.add(data.lower())
        forms.add(data.hex().encode())
found = scanned = 0
def scan(path):
    global found, scanned
    try:
        data = open(path, "rb").read()
    except OSError:
        return
    scanned += 1
    data = data.lower()
    if path.endswith(".reg"):
        # hex:41,00,... over lines that end in a backslash
        data = re.sub(rb"\\\r?\n\s*", b"", data).replace(b",", b"")
    for form in forms:
        if form in data:
            print(f"FAIL: {form[:40]!r} is in {path}")
            found += 1
            return
for place in places:
    if os.path.isdir(place):
        for root, dirs, files in os.walk(place):
            for name in files:
                path = os.path.join(root, name)
                if os.path.islink(path) or (since is not None and os.stat(path).st_mtime < since):
                    continue
                scan(path)
    elif os.path.exists(place):
        scan(place)
print(f"searched {scanned} files for {len(secrets)} passwords")
if not scanned:
    print("FAIL: no file to search")
sys.exit(1 if found or not scanned else 0)
PY
}

password_key() {
  local out=${3:-}
  [ -n "$out" ] && rm -f "$out"
  wine "$bin_dir/password_key.exe" "$1" "$2" ${out:+"$(windows_path "$out")"} </dev/null >/dev/null 2>&1 ||
    fail "password_key.exe $1 failed"
  if [ -n "$out" ]; then KEY_OUT=$(tr -d '\r' <"$out"); fi
}

inno_start() {
  [ -f "$iscc" ] || skip "no Inno Setup compiler at $iscc (ensure_tools of scripts/lib/packages.sh fetches it)"
  start_work innosetup
  mkdir -p "$work/temp"
  export RUN_COMMAND_LINE_TEMP INNO_TEST_APP_ID INNO_TEST_PASSWORD_KEY
  RUN_COMMAND_LINE_TEMP=$(windows_path "$work/temp")
  inno_app_id="Tessel Example $1"
  inno_key="Software\\Tessel Example Test\\$1"
  inno_uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${inno_app_id}_is1"
  INNO_TEST_APP_ID=$inno_app_id
  INNO_TEST_PASSWORD_KEY=$inno_key
}

inno_build() {
  local source_dir=$1 script=$2
  shift 2
  local cache hash dir lock
  cache=$(cd "$bin_dir/.." && pwd)/innosetup-builds
  mkdir -p "$cache" || fail "could not make $cache"
  hash=$( { (cd "$source_dir" && find . -name '*.iss' -print0 | sort -z | xargs -0 sha256sum)
            sha256sum "$repo"/installer/*.iss "$bin_dir/TesselMySqlStop.exe"; printf '%s\n' "$@"
            stat -c '%s %Y' "$iscc"; } | sha256sum | cut -c1-16)
  dir=$cache/${script%.iss}-$hash
  exec {lock}>"$dir.lock"
  flock -w 300 "$lock" || fail "another test held the build of $script for 300 s"
  if [ ! -f "$dir/built" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$source_dir" && wine "$iscc" /Q "/O$(windows_path "$dir")" "$@" "$script") </dev/null ||
      fail "the compiler could not build $script"
    touch "$dir/built"
    # Builds of earlier sources, unused for a day.
    find "$cache" -maxdepth 1 -name "${script%.iss}-*" ! -name "*-$hash*" -mmin +1440 -exec rm -rf {} + 2>/dev/null
  fi
  touch "$dir"
  flock -u "$lock"
  exec {lock}>&-
  INNO_BUILT=$dir
}

inno_example_build() {
  local stage=$work/release
  mkdir -p "$stage/installer"
  cp "$bin_dir/TesselMySqlStop.exe" "$stage/"
  cp "$repo/installer/TesselMySqlStop.iss" "$repo/installer/example.iss" "$here/example_probe.iss" "$stage/installer/"
  inno_build "$stage/installer" example_probe.iss "/DTesselServerGoneTimeoutMs=$1"
  # shellcheck disable=SC2034  # for the script
  setup=$INNO_BUILT/TesselExampleSetup.exe
  [ -f "$setup" ] || fail "the compiler wrote no TesselExampleSetup.exe"
}

inno_example_install() {
  local limit_ms=$1 server_password=$2
  shift 2
  inno_example_build "$limit_ms"
  product="$work/Program Files/Tessel Product"
  product_windows=$(windows_path "$product")
  inno_forget_earlier_run
  start_scratch_server "$work/server" "$server_password" || fail "could not start the scratch server"
  port=$SCRATCH_PORT
  inno_run "\"$(windows_path "$setup")\" /VERYSILENT /SUPPRESSMSGBOXES /PORT=$port /PIDFILE=\"$(windows_path "$SCRATCH_PIDFILE")\" /DIR=\"$product_windows\" /LOG=\"$(windows_path "$work/setup.log")\"" "$@"
  [ "$RUN_STATUS" -eq 0 ] || fail "the silent install exited with $RUN_STATUS"
  [ -f "$product/unins000.exe" ] || fail "the install wrote no uninstaller"
  mkdir -p "$product/MySQL/bin"
  printf '#!/bin/sh\ncd "%s" && exec "%s" "$@"\n' "$(dirname "$SCRATCH_SOCKET")" "$(command -v mariadb-admin)" \
    >"$product/MySQL/bin/mysqladmin.exe"
  chmod +x "$product/MySQL/bin/mysqladmin.exe"
}

inno_forget_earlier_run() {
  wine reg delete "HKLM\\$inno_key" /f /reg:32 </dev/null >/dev/null 2>&1
  wine reg delete "$inno_uninstall_key" /f /reg:32 </dev/null >/dev/null 2>&1
  inno_key_tool dump
  [ "$KEY_OUT" = "no key" ] || fail "the key of an earlier run is still there: $KEY_OUT"
}

inno_check_password_nowhere() {
  check_secrets_absent "$work/temp" "$INNO_BUILT" "$WINEPREFIX/drive_c/users" "$WINEPREFIX"/*.reg "$@"
}

inno_key_tool() { password_key "$1" "$inno_key" "$work/key.txt"; }
inno_key_damage() { password_key "$1" "$inno_key"; }

inno_uninstall_entry() {
  local out
  out=$(wine reg query "$inno_uninstall_key" /v "$1" /reg:32 </dev/null 2>/dev/null | tr -d '\r') || return 1
  ENTRY_VALUE=$(sed -n "s/^ *$1 *REG_SZ *//p" <<<"$out")
  [ -n "$ENTRY_VALUE" ]
}

inno_run() {
  unset TESSEL_ADMIN_PASSWORD
  if [ $# -gt 1 ]; then
    TESSEL_ADMIN_PASSWORD=$2 LC_ALL=de_DE.UTF-8 run_bounded "$1"
  else
    LC_ALL=de_DE.UTF-8 run_bounded "$1"
  fi
  echo "exit status $RUN_STATUS after $RUN_MS ms"
}

inno_uninstaller_turn() {
  exec {inno_uninstaller_lock}>"$WINEPREFIX/tessel-innosetup-uninstallers.lock"
  flock "--$1" -w 600 "$inno_uninstaller_lock" || fail "could not take the uninstaller lock in 600 s"
}
inno_uninstaller_done() { exec {inno_uninstaller_lock}>&-; }

change_account_password() {
  scratch_as_root -e "ALTER USER 'tesadm'@'localhost' IDENTIFIED BY '$1'; ALTER USER 'tesadm'@'127.0.0.1' IDENTIFIED BY '$1';" ||
    fail "could not change the account's password"
}
