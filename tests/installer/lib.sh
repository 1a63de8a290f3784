# shellcheck shell=bash
# shellcheck disable=SC2154  # bin_dir, iscc: the script's; work, here, repo: tests/lib/common.sh's
# The installer tests' library, sourced after tests/lib/common.sh (and, for the NSIS build table
# alone, by tests/installer/nsis/build_installers.sh at build time):
#
#   source "$here/../lib.sh"
#
# The NSIS test installers and the example, each variant compiled once by the build
# (tests/CMakeLists.txt runs build_installers.sh for each name of nsis_installer_table):
#   nsis_installer_table               NAME SOURCE DEFINES triples; SOURCE is a file of
#                                      tests/installer/nsis/ or example:FILE (the example's folder as the
#                                      release zip lays it out, FILE in installer/ beside example.nsi),
#                                      DEFINES are makensis arguments (ansi-example: the example with
#                                      its "Unicode true" turned off)
#   nsis_installer NAME                sets $installer to the path of NAME's installer, or fails with
#                                      makensis' output
#   nsis_installer_define NAME DEFINE  prints the value of -DDEFINE=... in NAME's row
# The registry (the 32-bit view, as the includes write it), through reg.exe and password_key.exe:
#   installer_entry_value ENTRY VALUE  "TYPE DATA" of a value of a Settings entry (HKLM\...\Uninstall\...)
#   installer_entry_exists ENTRY
#   installer_key_tool VERB KEY [OUT]  password_key.exe VERB on the kept password's key (HKLM\KEY),
#                                      into $work/OUT, which it prints; fails when the tool does
#   installer_forget_product ENTRY KEY removes a Settings entry and a kept password's key, as a case
#                                      does first where a run killed earlier may have left them
#   (the search for secrets, check_secrets_absent, and the Inno Setup helpers: see below)


nsis_installer_table=(
  header-unicode header_test.nsi ""
  header-ansi header_test.nsi "-DANSI"
  wait-unicode wait_test.nsi ""
  wait-ansi wait_test.nsi "-DANSI"
  stop-unicode stop_test.nsi ""
  stop-ansi stop_test.nsi "-DANSI"
  literal-password literal_password_test.nsi ""
  # The example, with a program started after its uninstall (example_probe.nsi), a wait of its own
  # for each case and the case's name as the product's (its Settings entry and key go by it). A short
  # wait only where the server must outlast it; 15 s where its client must also reach it and be
  # refused first, which a loaded machine may take seconds to do.
  example-right-password example:example_probe.nsi "-DTESSEL_WAIT_MS=60000"
  example-wrong-password example:example_probe.nsi "-DTESSEL_WAIT_MS=15000"
  example-empty-password example:example_probe.nsi "-DTESSEL_WAIT_MS=1500"
  example-unset-password example:example_probe.nsi "-DTESSEL_WAIT_MS=1500"
  example-no-server example:example_probe.nsi "-DTESSEL_WAIT_MS=60000"
  example-missing-utility example:example_probe.nsi "-DTESSEL_WAIT_MS=1500"
  example-slow-shutdown example:example_probe.nsi "-DTESSEL_WAIT_MS=60000"
  example-killed-server example:example_probe.nsi "-DTESSEL_WAIT_MS=1500"
  example-stuck-client example:example_probe.nsi "-DTESSEL_WAIT_MS=1500"
  example-stop-then-wait example:example_probe.nsi "-DTESSEL_WAIT_MS=20000"
  example-no-port-entry example:example_probe.nsi "-DTESSEL_WAIT_MS=1500"
  example-no-pid-file-entry example:example_probe.nsi "-DTESSEL_WAIT_MS=1500"
  example-ansi-right-password example:example_probe.nsi "ansi-example -DTESSEL_WAIT_MS=60000"
  example-ansi-look-alike example:example_probe.nsi "ansi-example -DTESSEL_WAIT_MS=1500"
  example-outside-code-page example:example.nsi ""
  # The example as it ships, in a prefix of the case's own.
  example-kept-password example:example.nsi "-DTESSEL_WAIT_MS=30000 -DPRODUCT_NAME=Tessel Example Product"
  example-unusable-password example:example.nsi "-DTESSEL_WAIT_MS=30000"
  example-settings-uninstall example:example.nsi "-DTESSEL_WAIT_MS=60000"
  example-saved-password-wrong example:example.nsi "-DTESSEL_WAIT_MS=15000"
  example-saved-value-flipped example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-saved-value-cut example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-saved-value-wrong-type example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-saved-value-missing example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-update-running example:example.nsi "-DTESSEL_WAIT_MS=60000"
  example-update-wrong-password example:example.nsi "-DTESSEL_WAIT_MS=15000"
  example-update-no-password example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-second-folder example:example.nsi "-DTESSEL_WAIT_MS=60000"
  example-unregistered-folder example:example.nsi "-DTESSEL_WAIT_MS=60000"
  example-first-folder-gone example:example.nsi "-DTESSEL_WAIT_MS=60000"
  # The install's refusals by group, each a product of its own, so that the groups run side by side.
  example-install-refusals-folders example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-install-refusals-ports example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-install-refusals-pid-files example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-install-refusals-passwords example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-failed-file example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-utility-held example:example.nsi "-DTESSEL_WAIT_MS=60000"
)

# The row of NAME: sets nsis_row_source and nsis_row_defines; false when there is none.
nsis_installer_row() {
  local i
  for ((i = 0; i < ${#nsis_installer_table[@]}; i += 3)); do
    if [ "${nsis_installer_table[i]}" = "$1" ]; then
      nsis_row_source=${nsis_installer_table[i + 1]}
      nsis_row_defines=${nsis_installer_table[i + 2]}
      return 0
    fi
  done
  return 1
}

nsis_installer_define() {
  nsis_installer_row "$1" || return 1
  sed -n "s/.*-D$2=\([^ ]*\).*/\1/p" <<<"$nsis_row_defines"
}

# The product's name of an example variant: its own, or Tessel Example NAME.
nsis_product_name() {
  nsis_installer_row "$1" || return 1
  case $nsis_row_defines in
    *-DPRODUCT_NAME=*) echo "${nsis_row_defines#*-DPRODUCT_NAME=}" ;;
    *) echo "Tessel Example $1" ;;
  esac
}

# nsis_build_installer MAKENSIS REPO UTILITY OUT_DIR NAME: NAME's installer into OUT_DIR/NAME, with
# makensis' output in OUT_DIR/NAME/makensis.log. A script that makensis refuses is no failure of the
# build: the case that runs it fails and shows why.
nsis_build_installer() {
  local makensis=$1 repo=$2 utility=$3 out=$4/$5 name=$5 defines=() define status=0
  nsis_installer_row "$name" || { echo "no installer $name in nsis_installer_table" >&2; return 1; }
  rm -rf "$out"
  mkdir -p "$out"
  # Each word a define, but for the product's name, which has blanks.
  for define in ${nsis_row_defines%%-DPRODUCT_NAME=*}; do
    [ "$define" = ansi-example ] || defines+=("$define")
  done
  case $nsis_row_source in
    example:*)
      defines+=("-DPRODUCT_NAME=$(nsis_product_name "$name")")
      mkdir -p "$out/installer"
      cp "$utility" "$out/"
      cp "$repo/installer/TesselMySqlStop.nsh" "$repo/installer/TesselMySqlStopPassword.nsh" "$repo/installer/example.nsi" "$out/installer/"
      [ "${nsis_row_source#example:}" = example.nsi ] || cp "$repo/tests/installer/nsis/${nsis_row_source#example:}" "$out/installer/"
      if [[ $nsis_row_defines == *ansi-example* ]]; then
        # The example as someone builds it who leaves out its "Unicode true".
        sed -i 's/^Unicode true$/Unicode false/' "$out/installer/example.nsi"
        grep -qx 'Unicode false' "$out/installer/example.nsi" || echo "the example says no Unicode true" >"$out/makensis.log"
      fi
      status=0
      (cd "$out/installer" && "$makensis" -V2 "${defines[@]}" "${nsis_row_source#example:}") >>"$out/makensis.log" 2>&1 || status=$?
      if [ -f "$out/installer/TesselExampleSetup.exe" ]; then ln -s installer/TesselExampleSetup.exe "$out/installer.exe"; fi ;;
    *)
      "$makensis" -V2 "${defines[@]}" "-X!addincludedir $repo/installer" "$repo/tests/installer/nsis/$nsis_row_source" \
        "-XOutFile $out/${nsis_row_source%.nsi}.exe" >"$out/makensis.log" 2>&1 || status=$?
      if [ -f "$out/${nsis_row_source%.nsi}.exe" ]; then ln -s "${nsis_row_source%.nsi}.exe" "$out/installer.exe"; fi ;;
  esac
  if [ $status -ne 0 ] || grep -q 'says no Unicode' "$out/makensis.log"; then
    rm -f "$out/installer.exe"
    echo "makensis exited with $status" >>"$out/makensis.log"
  fi
  return 0
}

# The build's folder of NSIS installers, given to each script after BIN_DIR.
# shellcheck disable=SC2154  # nsis_installers_dir and bin_dir: set by the script that sources this file
nsis_installer() {
  local file=$nsis_installers_dir/$1/installer.exe
  if [ ! -e "$file" ]; then
    [ -f "$nsis_installers_dir/$1/makensis.log" ] && cat "$nsis_installers_dir/$1/makensis.log"
    fail "makensis could not build the installer $1 (or the build has not run): no $file"
  fi
  installer=$(readlink -f "$file")
}

installer_entry_value() {
  wine reg query "$1" /v "$2" /reg:32 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *\(REG_[A-Z]*\) *\(.*\)\$/\1 \2/p"
}
installer_entry_exists() { wine reg query "$1" /reg:32 >/dev/null 2>&1; }

# shellcheck disable=SC2154
installer_key_tool() {
  wine "$bin_dir/password_key.exe" "$1" "$2" ${3:+"$(windows_path "$work/$3")"} >/dev/null 2>&1 ||
    fail "password_key.exe $1 failed"
  [ -n "${3:-}" ] && tr -d '\r' <"$work/$3"
  return 0
}

installer_forget_product() {
  wine reg delete "$1" /reg:32 /f >/dev/null 2>&1
  wine reg delete "HKLM\\$2" /reg:32 /f >/dev/null 2>&1
  installer_entry_exists "$1" && fail "could not remove the Settings entry $1 that an earlier run left"
  installer_entry_exists "HKLM\\$2" && fail "could not remove the key HKLM\\$2 that an earlier run left"
  return 0
}

# ---------------------------------------------------------------------------------------------------
# The example's install, kept password, Settings entry and update (tests/installer/nsis/
# kept_password_test.sh and update_test.sh), for a script that has set bin_dir and
# nsis_installers_dir and called start_work:
#   nsis_example_build NAME            the variant NAME; sets kept_name, kept_key, kept_entry (its
#                                      product's), setup, product, product_windows, kept_files
#   nsis_example_server                a real server, tesadm's password $kept_password
#   nsis_example_setup PASSWORD|- ARGS the silent setup into $product; status to $kept_status
#   nsis_example_install               the install against the server, and the product's client
#   nsis_example_uninstall             the uninstaller in place, no password given; $kept_status
#   nsis_example_key_tool VERB [OUT]   installer_key_tool on $kept_key
#   nsis_example_entry_value VALUE / nsis_example_entry_exists   of $kept_entry
#   nsis_example_states                each product file's inode, mtime and ctime
#   nsis_example_nothing_done refused|"not started"   nothing removed, the server answers
#   nsis_example_password_changed      the account's password no longer the kept one

# The example variant NAME of nsis_installer_table, and the names that its cases use: its product
# (its Settings entry and the key of its kept password go by it), which an earlier run of the case,
# killed before its end, may have left registered: removed first.
nsis_example_build() {
  kept_name=$(nsis_product_name "$1") || fail "no installer $1 in nsis_installer_table"
  kept_key="Software\\$kept_name"
  kept_entry="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$kept_name"
  installer_forget_product "$kept_entry" "$kept_key"
  nsis_installer "$1"
  setup=$(windows_path "$installer")
  product="$work/Program Files/Tessel Product"
  product_windows=$(windows_path "$product")
  kept_files=("$product/TesselMySqlStop.exe" "$product/product.ini" "$product/uninstall.exe")
}

# A real server whose tesadm has the password $kept_password.
nsis_example_server() {
  kept_password=K$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 15)
  start_scratch_server "$work/server" "$kept_password" || fail "could not start the scratch server"
  echo "server: pid $SCRATCH_PID, port $SCRATCH_PORT"
}

# The product's admin client: a script that reaches the server through its socket from any current
# folder (the uninstaller's copy in the temporary folder, as Settings starts it, has its own).
nsis_example_client() {
  mkdir -p "$product/MySQL/bin"
  printf '#!/bin/bash\ncd "%s" && exec mariadb-admin "$@"\n' "$(dirname "$SCRATCH_SOCKET")" >"$product/MySQL/bin/mysqladmin.exe"
  chmod +x "$product/MySQL/bin/mysqladmin.exe"
}

# The silent setup with TESSEL_ADMIN_PASSWORD set to $1 (unset when $1 is "-") and the arguments
# after it; its exit status goes to $kept_status.
nsis_example_setup() {
  local password=$1
  shift
  kept_status=0
  if [ "$password" = - ]; then
    (unset TESSEL_ADMIN_PASSWORD; run_bounded "\"$setup\" /S $* /D=$product_windows") || kept_status=$?
  else
    (export TESSEL_ADMIN_PASSWORD=$password; run_bounded "\"$setup\" /S $* /D=$product_windows") || kept_status=$?
  fi
  echo "the setup exited with $kept_status"
}
nsis_example_install() {
  nsis_example_setup "$kept_password" "/PORT=$SCRATCH_PORT /PIDFILE=$(windows_path "$SCRATCH_PIDFILE")"
  [ $kept_status -eq 0 ] || fail "the install exited with $kept_status"
  nsis_example_client
}

# password_key.exe VERB on the kept password's key [to the file OUT, which it prints].
nsis_example_key_tool() { installer_key_tool "$1" "$kept_key" "${2:-}"; }

# One value of the Settings entry, as "TYPE DATA"; nothing when it is not there.
nsis_example_entry_value() { installer_entry_value "$kept_entry" "$1"; }
nsis_example_entry_exists() { installer_entry_exists "$kept_entry"; }

# Each product file's inode, mtime and ctime.
nsis_example_states() { stat -c '%n %i %y %z' -- "${kept_files[@]}" 2>&1; }

# The uninstaller, in place, with no TESSEL_ADMIN_PASSWORD; exit status to $kept_status.
nsis_example_uninstall() {
  kept_status=0
  (unset TESSEL_ADMIN_PASSWORD; run_bounded "\"$product_windows\\uninstall.exe\" /S _?=$product_windows") || kept_status=$?
  echo "the uninstall exited with $kept_status"
}

# Nothing removed, the server running, the entry there. $1: "refused" when the client must have
# logged in and been refused, "not started" when nothing may have been started.
nsis_example_nothing_done() {
  local file
  for file in "${kept_files[@]}"; do [ -e "$file" ] || fail "$(basename "$file") was removed"; done
  nsis_example_entry_exists || fail "the Settings entry is gone"
  if [ "$1" = refused ]; then
    # The client ends soon after its refused login.
    local tries=0
    until grep -q "Access denied for user .tesadm." "$SCRATCH_LOG"; do
      tries=$((tries + 1))
      [ $tries -gt 600 ] && fail "the server's log shows no refused login by tesadm within 60 s"
      sleep 0.1
    done
  else
    grep -q "tesadm" "$SCRATCH_LOG" && fail "the server's log shows a login by tesadm: the client was started"
  fi
  scratch_server_answers || fail "the server no longer answers"
}

# The account's password changed after the install: the kept one is wrong now.
nsis_example_password_changed() {
  scratch_as_root -e "ALTER USER 'tesadm'@'localhost' IDENTIFIED BY 'x$kept_password'; ALTER USER 'tesadm'@'127.0.0.1' IDENTIFIED BY 'x$kept_password';" ||
    fail "could not change the account's password"
}

# ---------------------------------------------------------------------------------------------------
# What every installer test may use, and the Inno Setup tests' own helpers.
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
#   password_key OPERATION KEY [OUT_FILE [ARGUMENT...]]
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
#   inno_uninstaller_turn shared|exclusive LOG / inno_uninstaller_done
#       take / give back the prefix's uninstaller lock: every uninstall (and every setup that shows
#       a window) takes it shared, so that they run side by side; a case that answers its
#       uninstaller's message boxes takes it alone, since it finds the box by its title, which
#       every uninstaller's windows share, and sends keys to the focus, which a new window takes
#       (the answer cases run in a prefix and on a display of their own as well, where no other
#       test's window can take the focus and no other client holds the display). Given back
#       once the uninstaller's LOG has one more "Log closed" than when it was taken (its temporary
#       copy runs on after the uninstaller returns). The lock's descriptor is $inno_uninstaller_lock: close it for what is started
#       meanwhile ({inno_uninstaller_lock}>&-), so that no program left running keeps the lock
#   change_account_password PASSWORD
#       the scratch server's tesadm gets PASSWORD, as after an install whose kept password is then wrong
#   inno_running_from PATH...
#       the pids of the Windows programs that run from PATH (a Unix path of a file, or of a folder:
#       every program below it), one a line: Wine runs each as a process whose command line starts
#       with its Windows path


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
  wine "$bin_dir/password_key.exe" "$1" "$2" ${out:+"$(windows_path "$out")"} "${@:4}" </dev/null >/dev/null 2>&1 ||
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
  cp "$repo/installer/TesselMySqlStop.iss" "$repo/installer/TesselMySqlStopPassword.iss" "$repo/installer/example.iss" "$here/example_probe.iss" "$stage/installer/"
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
  inno_uninstaller_log=$2
  inno_uninstaller_closed=$(grep -ac "Log closed" "$2" 2>/dev/null) || true
  exec {inno_uninstaller_lock}>"$WINEPREFIX/tessel-innosetup-uninstallers.lock"
  flock "--$1" -w 600 "$inno_uninstaller_lock" || fail "could not take the uninstaller lock in 600 s"
}
inno_uninstaller_done() {
  local tries=0
  until [ "$(grep -ac "Log closed" "$inno_uninstaller_log" 2>/dev/null)" -gt "${inno_uninstaller_closed:-0}" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 1200 ]; then
      echo "--- the end of the uninstaller's log:"; tail -n 8 "$inno_uninstaller_log" 2>/dev/null
      echo "--- the visible windows:"
      xdotool search --onlyvisible --name '.' getwindowname %@ 2>/dev/null | head -n 20
      fail "the uninstaller had not closed its log 120 s after it returned"
    fi
    sleep 0.1
  done
  exec {inno_uninstaller_lock}>&-
}

change_account_password() {
  scratch_as_root -e "ALTER USER 'tesadm'@'localhost' IDENTIFIED BY '$1'; ALTER USER 'tesadm'@'127.0.0.1' IDENTIFIED BY '$1';" ||
    fail "could not change the account's password"
}

inno_running_from() {
  local path pid args
  for path in "$@"; do
    path=$(windows_path "$path") || continue
    while read -r pid args; do
      [[ ${args,,} == "${path,,}"* ]] && echo "$pid"
    done < <(ps -eo pid=,args=)
  done
  return 0
}
