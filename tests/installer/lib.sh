# shellcheck shell=bash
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
# The search for secrets:
#   installer_check_no_secret [--since FILE] PLACE... -- SECRET...
#                                      fails when a file (in a PLACE that is a folder: each file below
#                                      it, with --since only those changed since FILE was) holds a
#                                      SECRET in UTF-8, code page 1252 or 932, UTF-16LE, or as the hex
#                                      of any of these (as the registry's .reg files write binary
#                                      values: hex:41,00,... over lines that end in a backslash)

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
  # wait only where the server must outlast it.
  example-right-password example:example_probe.nsi "-DTESSEL_WAIT_MS=60000"
  example-wrong-password example:example_probe.nsi "-DTESSEL_WAIT_MS=1500"
  example-empty-password example:example_probe.nsi "-DTESSEL_WAIT_MS=1500"
  example-unset-password example:example_probe.nsi "-DTESSEL_WAIT_MS=1500"
  example-no-server example:example_probe.nsi "-DTESSEL_WAIT_MS=60000"
  example-missing-utility example:example_probe.nsi "-DTESSEL_WAIT_MS=1500"
  example-slow-shutdown example:example_probe.nsi "-DTESSEL_WAIT_MS=60000"
  example-killed-server example:example_probe.nsi "-DTESSEL_WAIT_MS=1500"
  example-stuck-client example:example_probe.nsi "-DTESSEL_WAIT_MS=1500"
  example-no-port-entry example:example_probe.nsi "-DTESSEL_WAIT_MS=1500"
  example-no-pid-file-entry example:example_probe.nsi "-DTESSEL_WAIT_MS=1500"
  example-ansi-right-password example:example_probe.nsi "ansi-example -DTESSEL_WAIT_MS=60000"
  example-ansi-look-alike example:example_probe.nsi "ansi-example -DTESSEL_WAIT_MS=1500"
  example-outside-code-page example:example.nsi ""
  # The example as it ships, in a prefix of the case's own.
  example-kept-password example:example.nsi "-DTESSEL_WAIT_MS=30000 -DPRODUCT_NAME=Tessel Example Product"
  example-unusable-password example:example.nsi "-DTESSEL_WAIT_MS=30000"
  example-settings-uninstall example:example.nsi "-DTESSEL_WAIT_MS=60000"
  example-saved-password-wrong example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-saved-value-flipped example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-saved-value-cut example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-saved-value-wrong-type example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-saved-value-missing example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-update-running example:example.nsi "-DTESSEL_WAIT_MS=60000"
  example-update-wrong-password example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-update-no-password example:example.nsi "-DTESSEL_WAIT_MS=1500"
  example-second-folder example:example.nsi "-DTESSEL_WAIT_MS=60000"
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
      cp "$repo/installer/TesselMySqlStop.nsh" "$repo/installer/example.nsi" "$out/installer/"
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

installer_check_no_secret() {
  local since=
  if [ "${1:-}" = --since ]; then since=$2; shift 2; fi
  python3 - "$since" "$@" <<'PY' || fail "a password is in a file"
import os, re, sys
args = sys.argv[1:]
since = os.stat(args[0]).st_mtime if args[0] else None
i = args.index("--")
places, secrets = args[1:i], args[i + 1:]
forms = set()
for s in secrets:
    for encoding in ("utf-8", "cp1252", "cp932", "utf-16-le"):
        try:
            data = s.encode(encoding)
        except UnicodeEncodeError:
            continue
        forms.add(data)
        forms.add(data.hex().encode())
found = scanned = 0
def scan(path):
    global found, scanned
    try:
        data = open(path, "rb").read()
    except OSError:
        return
    scanned += 1
    if path.endswith(".reg"):
        # hex:41,00,... over lines that end in a backslash
        data = re.sub(rb"\\\r?\n\s*", b"", data).replace(b",", b"").lower()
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
                if os.path.islink(path):
                    continue
                if since is not None and os.stat(path).st_mtime < since:
                    continue
                scan(path)
    elif os.path.exists(place):
        scan(place)
print(f"searched {scanned} files for {len(secrets)} secret(s)")
sys.exit(1 if found else 0)
PY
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
      [ $tries -gt 100 ] && fail "the server's log shows no refused login by tesadm"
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

