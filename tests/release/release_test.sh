#!/usr/bin/env bash
# scripts/release as a product's build, and then its review, would use it:
#
#   release_test.sh BIN_DIR CASE
#
case_table=(
  kit-cache "builds the test kit's cache in the build folder, which the other cases share (a CTest fixture)"
  unsigned "run from another folder, in the time zone Europe/Berlin under umask 022, with a relative DIST that holds an earlier release: DIST is replaced whole and readable by everyone; the files check out as downloaded (sha256sum -c); the zip holds exactly the exe, the README, the changelog, the toolchain's notices, the build info, docs/reference.md and installer/ (the guide, the includes and their examples), every entry with the commit's time; its documents link only to what it holds; the exe, alone and in the zip, is byte for byte the test build's; once changed, that release is refused"
  signed "with a throwaway code-signing certificate (SIGN_PFX relative): the exe verifies, has a valid PE checksum, gives back the unsigned exe without its signature and starts the stand-in client under Wine; the warning about the missing time stamp; the password reaches only openssl (strace), and shows nowhere in the output"
  legacy-certificate "a PKCS#12 file in the legacy format (RC2-40, 3DES) signs, with Debian 12's osslsigncode 2.5"
  timestamp "a time-stamping server on 127.0.0.1 (openssl ts behind an HTTP handler): the signature and its time stamp verify, also once the certificates have expired (faketime); a time stamp that does not verify, a bad answer and a stopped server fail the release and keep the earlier one"
  refused-certificates "a table of certificates and passwords that the signer would refuse: the release stops before building, says why, keeps DIST; and two it accepts"
  dist-refused "a table of DISTs refused before the build: what is not an empty folder or an earlier release, the current folder, the build folders, a missing parent, options, a mount point"
  dist-accepted "a table of DISTs that get the release: a name beginning with -, empty folders, symbolic links; one of them released under the locale de_DE.UTF-8 is the same, byte for byte, as one released under C"
  interrupted "Ctrl-C, a terminated release and a compiler of the build killed (stopped first, so that it is still running when killed) keep DIST as it was"
)
usage_arguments="BIN_DIR CASE"
# shellcheck source=tests/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
take_case_arguments 2 "$@"
# Listings in byte order, whatever the caller's locale.
export LC_ALL=C
bin_dir=$1
case_name=$2
# shellcheck source=scripts/lib/packages.sh
source "$repo/scripts/lib/packages.sh"

start_work release-test
# The time-stamping server, by process_name (scripts/lib/processes.sh): it may have ended before.
tsa_server=
cleanup() {
  [ -n "$tsa_server" ] && signal_process "$tsa_server"
  rm -rf "$work"
}
# The release's own work folders go here, so that the test sees them made and removed.
export TMPDIR=$work/tmp
caller=$work/caller
mkdir -p "$TMPDIR" "$caller"
unset SIGN_PFX SIGN_PFX_PASSWORD SIGN_TIMESTAMP_URL SIGN_TIMESTAMP_CAFILE SOURCE_DATE_EPOCH
# The test kit's cache: in the build folder, shared by the release tests of that build folder (the
# kit's script takes one build at a time there), so that the source tree stays as it was.
export TESSEL_KIT_BUILD_DIR
TESSEL_KIT_BUILD_DIR=$(realpath -m -- "$bin_dir/../release-test-kit")
# The time every file in the zips must have: the commit's, as no SOURCE_DATE_EPOCH is given.
commit_time=$(git -C "$repo" log -1 --format=%ct HEAD)

VERSION=$(sed -n 's/^project(TesselMySqlStop VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
folder=TesselMySqlStop-$VERSION-win32
password="Pfx-$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 16)"

# release [ARG ...]: scripts/release from the caller's folder; its output in $work/release.log.
release() {
  (cd "$caller" && "$repo/scripts/release" "$@") >"$work/release.log" 2>&1
  local status=$?
  cat "$work/release.log"
  return $status
}

# Every file and folder under DIR with its type, mode, size, time and content.
snapshot() {
  (cd "$1" && find . -printf '%p %y %m %s %T@\n' | sort && find . -type f -print0 | sort -z | xargs -0r sha256sum)
}

# An earlier release (version 0.9.0) in the other form that the release takes for one: a zip, and
# a SHA256SUMS that names the exe at its path inside the zip.
make_earlier_release() {
  mkdir -p "$1"
  head -c 3000 /dev/urandom >"$1/TesselMySqlStop-0.9.0-win32.zip"
  (cd "$1" && sha256sum TesselMySqlStop-0.9.0-win32.zip &&
    echo "$(head -c 64 /dev/urandom | sha256sum | cut -d' ' -f1)  TesselMySqlStop-0.9.0-win32/TesselMySqlStop.exe") \
    >"$1/SHA256SUMS"
}

# Nothing of the release's own is left: no work folder, no unfinished release beside DIST.
no_leftovers() {
  local left
  left=$(find "$TMPDIR" -maxdepth 1 -name 'tessel-release.*'; find "$caller" "$work" -maxdepth 2 -name '.TesselMySqlStop-release.*')
  [ -z "$left" ] || fail "the release left its work folder or an unfinished release: $left"
}

# Every entry of ZIP has the time TIME, as zip stores it: in UTC (the release packs with TZ=UTC0),
# to the even second.
check_zip_times() {
  python3 - "$1" "$2" <<'EOF' || fail "the entries of ${1##*/} do not have the commit's time"
import calendar, sys, time, zipfile
expected = int(sys.argv[2])
entries = zipfile.ZipFile(sys.argv[1]).infolist()
wrong = [e for e in entries if abs(calendar.timegm(e.date_time + (0, 0, 0)) - expected) > 1]
for e in wrong:
    print("%s: %04d-%02d-%02d %02d:%02d:%02d, not %s" % ((e.filename,) + e.date_time +
          (time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(expected)),)))
sys.exit(1 if wrong or not entries else 0)
EOF
}

# The checks of a reviewer who downloads DIST's files; sets $released_exe (the exe in the zip).
check_release() {
  local dist=$1 listing
  listing=$(cd "$dist" && ls -A | tr '\n' ' ') || fail "no DIST at $dist"
  [ "$listing" = "SHA256SUMS $folder-tests.zip $folder.exe $folder.zip " ] ||
    fail "DIST holds something else than the exe, the zip, the test kit and SHA256SUMS: $listing"
  local downloads=$work/downloads
  rm -rf "$downloads" && mkdir -p "$downloads" && cp "$dist"/* "$downloads/"
  (cd "$downloads" && sha256sum --strict -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS fails on the downloaded files"
  [ "$(wc -l <"$downloads/SHA256SUMS")" -eq 3 ] || fail "SHA256SUMS should have a line for the exe, the zip and the test kit"
  (cd "$downloads" && unzip -q "$folder.zip") || fail "cannot unpack the zip"
  check_zip_times "$downloads/$folder.zip" "$commit_time"
  check_zip_times "$downloads/$folder-tests.zip" "$commit_time"
  [ "$(cd "$downloads/$folder" && ls -A | tr '\n' ' ')" = \
    "BUILD-INFO.txt CHANGELOG.md README.md THIRD-PARTY-NOTICES.txt TesselMySqlStop.exe docs installer " ] ||
    fail "the zip's folder does not hold exactly the exe, the README, the changelog, the notices, the build info, docs/ and installer/"
  [ "$(cd "$downloads/$folder/docs" && ls -A | tr '\n' ' ')" = "reference.md " ] ||
    fail "the zip's docs/ does not hold exactly the reference (no developer documents)"
  [ "$(cd "$downloads/$folder/installer" && ls -A | tr '\n' ' ')" = \
    "README.md TesselMySqlStop.iss TesselMySqlStop.nsh TesselMySqlStopPassword.iss TesselMySqlStopPassword.nsh example.iss example.nsi " ] ||
    fail "the zip's installer/ does not hold exactly its guide, the two NSIS headers, the two Inno Setup includes and their examples"
  local document
  for document in README.md CHANGELOG.md docs/reference.md installer/README.md; do
    cmp "$downloads/$folder/$document" "$repo/$document" || fail "the zip's $document is not the repository's"
  done
  # The documents in the zip link only to what the zip holds.
  python3 "$repo/scripts/check-docs" "$downloads/$folder" || fail "a document in the zip links to what the zip does not hold"
  released_exe=$downloads/$folder/TesselMySqlStop.exe
  cmp "$released_exe" "$downloads/$folder.exe" || fail "the exe on its own is not the one in the zip"
  (cd "$downloads" && unzip -q "$folder-tests.zip") || fail "cannot unpack the test kit"
  cmp "$released_exe" "$downloads/$folder-tests/TesselMySqlStop.exe" ||
    fail "the test kit does not hold the release's own exe"

  # The notices: each toolchain package that the exe links from, with its copyright file in full.
  local notices=$downloads/$folder/THIRD-PARTY-NOTICES.txt part package copyright
  for part in libgcc.a crt2.o libmingwex.a; do
    package=$(dpkg-query -S "$(realpath "$(i686-w64-mingw32-gcc-win32 -print-file-name=$part)")" | sed 's/: .*//')
    grep -q "^  $package [^ ]*:.* $part\( \|$\)" "$notices" || fail "the notices do not say that $part of $package is linked in"
    copyright=/usr/share/doc/$package/copyright
    python3 -c 'import sys; sys.exit(open(sys.argv[1], "rb").read() not in open(sys.argv[2], "rb").read())' \
      "$copyright" "$notices" || fail "the notices do not hold $copyright in full"
  done

  # The build info: the commit and what made the exe, and the exe's SHA-256 as built.
  local info=$downloads/$folder/BUILD-INFO.txt expected
  for expected in "commit             $(git -C "$repo" rev-parse HEAD)" \
    "$(i686-w64-mingw32-g++-win32 --version | head -n 1)" "$(i686-w64-mingw32-ld --version | head -n 1)" \
    "mingw-w64-i686-dev $(dpkg-query -W -f='${Version}' mingw-w64-i686-dev)" "$(cmake --version | head -n 1)" \
    "$(sha256sum <"$bin_dir/TesselMySqlStop.exe" | cut -d' ' -f1)"; do
    grep -qF -- "$expected" "$info" || fail "the build info does not say: $expected"
  done
}

# A throwaway code-signing certificate: $work/certificate.pem, its key, and PKCS#12 file FILE with
# password PASSWORD (and the options of openssl pkcs12 -export given after them).
make_certificate() {
  local file=$1 pfx_password=$2
  shift 2
  [ -f "$work/certificate.pem" ] ||
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Tessel release test" \
      -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/certificate.pem" \
      >/dev/null 2>&1 || fail "openssl could not make a certificate"
  PFX_PASSWORD=$pfx_password openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/certificate.pem" \
    -out "$file" -passout env:PFX_PASSWORD "$@" >/dev/null 2>&1 || fail "openssl could not make $file"
}

# Debian 12's osslsigncode 2.5, the one the release must work with: the installed one when it is
# that version, else Debian's package that the package step unpacked into the tools folder
# (ensure_tools of scripts/lib/packages.sh). Without either the case is skipped: a test fetches
# nothing.
tools_dir=${TESSEL_TOOLS_DIR:-$bin_dir/../tools}
debian12_osslsigncode=
osslsigncode_is_25 || debian12_osslsigncode=$tools_dir/osslsigncode-2.5/usr/bin
need_debian12_osslsigncode() {
  [ -z "$debian12_osslsigncode" ] || [ -x "$debian12_osslsigncode/osslsigncode" ] ||
    skip "this case signs with Debian 12's osslsigncode 2.5: the installed one is another version, and $debian12_osslsigncode has none (the package step puts it there: scripts/test, or ensure_tools of scripts/lib/packages.sh)"
}
# It first on PATH.
use_debian12_osslsigncode() {
  need_debian12_osslsigncode
  [ -n "$debian12_osslsigncode" ] && export PATH=$debian12_osslsigncode:$PATH
  osslsigncode_is_25 || fail "osslsigncode 2.5 is not first on PATH"
}

# The signature of EXE verifies against CERTIFICATE (and, with TSA_CERTIFICATE, its time stamp).
verify_signature() {
  local exe=$1 certificate=$2 tsa=${3-}
  osslsigncode verify -CAfile "$certificate" ${tsa:+-TSA-CAfile "$tsa"} -in "$exe" >"$work/verify.log" 2>&1 &&
    grep -q '^Signature verification: ok' "$work/verify.log" ||
    { cat "$work/verify.log"; fail "the signature does not verify against the certificate"; }
  if [ -n "$tsa" ]; then
    grep -q '^Timestamp Server Signature verification: ok' "$work/verify.log" ||
      { cat "$work/verify.log"; fail "the time stamp does not verify"; }
  fi
}

# A time-stamping server on 127.0.0.1 with a throwaway TSA certificate: openssl ts -reply behind
# Python's HTTP server. Sets $tsa_url and $tsa_server.
start_tsa() {
  local tsa=$work/tsa
  mkdir -p "$tsa"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Tessel test TSA" \
    -addext "extendedKeyUsage=critical,timeStamping" -keyout "$tsa/tsa.key" -out "$tsa/tsa.crt" \
    >/dev/null 2>&1 || fail "openssl could not make the TSA certificate"
  echo 01 >"$tsa/serial"
  cat >"$tsa/tsa.cnf" <<'EOF'
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = ./serial
signer_cert = ./tsa.crt
signer_key = ./tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512, sha1
accuracy = secs:1
ess_cert_id_alg = sha256
EOF
  cat >"$tsa/server.py" <<'EOF'
import http.server, subprocess, sys, tempfile

class TimeStamps(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.TemporaryDirectory() as folder:
            with open(folder + "/query", "wb") as f:
                f.write(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile",
                                   folder + "/query", "-out", folder + "/reply"], capture_output=True)
            reply = open(folder + "/reply", "rb").read() if made.returncode == 0 else b""
        if self.path == "/garbage":
            reply = b"not a time stamp"
        self.send_response(200 if reply else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass

server = http.server.HTTPServer(("127.0.0.1", 0), TimeStamps)
print(server.server_address[1], flush=True)
server.serve_forever()
EOF
  (cd "$tsa" && exec python3 server.py >port 2>server.log) &
  tsa_server=$(process_name $!)
  local tries=0
  until [ -s "$tsa/port" ]; do
    tries=$((tries + 1))
    [ $tries -gt 1200 ] && fail "the time-stamping server did not start within 120 s"
    sleep 0.1
  done
  tsa_url=http://127.0.0.1:$(cat "$tsa/port")
}

case $case_name in
  kit-cache)
    # The test kit's cache built once, before the cases that make releases with it.
    "$repo/scripts/make-test-kit" "$work/kit.zip" >"$work/kit.log" 2>&1 || { cat "$work/kit.log"; fail "the test kit could not be made"; }
    echo "PASS: the test kit's cache is built"
    ;;

  unsigned)
    dist_name=out-$RANDOM$RANDOM
    make_earlier_release "$caller/$dist_name"
    # Made east of UTC under the usual umask: the zip's times are still the commit's (check_release),
    # and everyone can read the release.
    [ "$(TZ=Europe/Berlin date -d @0 +%H)" = 01 ] || fail "the time zone Europe/Berlin is not known here (tzdata)"
    (umask 022 && TZ=Europe/Berlin release "$dist_name") || fail "the release failed"
    [ -e "$repo/$dist_name" ] && fail "the release wrote into the repository's $dist_name, not the caller's"
    unreadable=$(find "$caller/$dist_name" \( -type d ! -perm -o=rx -o -type f ! -perm -o=r \) -printf '%m %p\n')
    [ -z "$unreadable" ] || fail "made under umask 022, the release is not readable by others: $unreadable"
    check_release "$caller/$dist_name"
    cmp "$released_exe" "$bin_dir/TesselMySqlStop.exe" || fail "the released exe differs from the test build's"
    no_leftovers
    # The release just made, with its exe changed by hand (a patched copy kept there): the next
    # release refuses it before it builds, and the changed exe stays.
    printf 'patched' | dd of="$caller/$dist_name/$folder.exe" bs=1 seek=64 conv=notrunc status=none
    changed=$(snapshot "$caller/$dist_name")
    release "$dist_name" && fail "a release with a changed exe was replaced"
    grep -q "^release failed: DIST $caller/$dist_name exists and is not an empty folder or an earlier release" \
      "$work/release.log" || fail "the release did not say that the changed release is not an earlier release"
    grep -q '^building' "$work/release.log" && fail "the release built before it refused the changed release"
    [ "$(snapshot "$caller/$dist_name")" = "$changed" ] || fail "the refused release changed DIST"
    no_leftovers
    echo "PASS: unsigned release"
    ;;

  signed)
    make_certificate "$caller/signer.pfx" "$password"
    export SIGN_PFX=signer.pfx SIGN_PFX_PASSWORD=$password
    # Every program the release starts, with its arguments and environment.
    (cd "$caller" && strace -f --seccomp-bpf -qq -v -s 65536 -e trace=execve -o "$work/exec.log" \
      "$repo/scripts/release" dist) >"$work/release.log" 2>&1 || { cat "$work/release.log"; fail "the release failed"; }
    cat "$work/release.log"
    grep -qF -- "$password" "$work/release.log" && fail "the release printed the password"
    grep -q '^warning: .*no time stamp.*stops verifying when the signing certificate expires' "$work/release.log" ||
      fail "no warning that the signature has no time stamp"
    # The password is in no command line, and in the environment of openssl only (and of the
    # release itself, which the test started with it).
    reached=$(grep -F -- "$password" "$work/exec.log" | grep -vF -- "$repo/scripts/release")
    [ -n "$reached" ] || fail "strace saw no program with the password: the check cannot see it"
    others=$(grep -v '^[0-9]* *execve("[^"]*/openssl", \[' <<<"$reached" | sed 's/^[0-9]* *\([a-z]*("[^"]*"\).*/\1/')
    [ -z "$others" ] || fail "the password reached more than openssl: $others"
    grep -qF -- "$password" <<<"$(sed 's/\], \[.*//' <<<"$reached")" && fail "the password is on a command line"

    check_release "$caller/dist"
    verify_signature "$released_exe" "$work/certificate.pem"
    checksums=$(cd "$(dirname "$released_exe")" && wine "$bin_dir/image_checksum.exe" TesselMySqlStop.exe 2>&1 | tr -d '\r')
    [[ $checksums =~ ^header=([0-9A-F]{8})\ computed=([0-9A-F]{8})$ ]] &&
      [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] || fail "the signed exe's PE checksum: $checksums"
    osslsigncode remove-signature -in "$released_exe" -out "$work/unsigned.exe" >/dev/null 2>&1 ||
      fail "osslsigncode could not remove the signature"
    cmp "$work/unsigned.exe" "$bin_dir/TesselMySqlStop.exe" || fail "without its signature the exe is not the unsigned one"

    # The signed exe does its job: the stand-in client receives the exact stop command.
    record=$work/record.txt
    export FAKE_ADMIN_RECORD
    FAKE_ADMIN_RECORD=$(windows_path "$record")
    export TESSEL_ADMIN_PASSWORD=Zq4-release
    client=$(winepath -w "$bin_dir/fake_admin.exe" 2>/dev/null)
    run_windows_command_line "$bin_dir" "\"$(winepath -w "$released_exe" 2>/dev/null)\" \"$client\" 3306" ||
      fail "the signed utility did not exit 0"
    expected="command_line=\"$client\" --user=tesadm --password=Zq4-release --port=3306 --socket=\"TesselMySql3306\" shutdown"
    [ "$(head -n 1 "$record" 2>/dev/null)" = "$expected" ] ||
      fail "the client received $(head -n 1 "$record" 2>/dev/null), not $expected"
    no_leftovers
    echo "PASS: signed release"
    ;;

  legacy-certificate)
    use_debian12_osslsigncode
    make_certificate "$work/legacy.pfx" "$password" -legacy
    # The file is what older Windows exports: OpenSSL 3 cannot open it without its legacy provider.
    PFX_PASSWORD=$password openssl pkcs12 -in "$work/legacy.pfx" -nokeys -passin env:PFX_PASSWORD -out /dev/null \
      >/dev/null 2>&1 && fail "the test's certificate is not in the legacy format"
    SIGN_PFX=$work/legacy.pfx SIGN_PFX_PASSWORD=$password release || fail "the release refused the legacy certificate"
    check_release "$caller/dist"
    verify_signature "$released_exe" "$work/certificate.pem"
    no_leftovers
    echo "PASS: a legacy PKCS#12 file signs with $(osslsigncode --version | head -n 1)"
    ;;

  timestamp)
    use_debian12_osslsigncode
    make_certificate "$work/signer.pfx" "$password"
    start_tsa
    cp "$work/tsa/tsa.crt" "$caller/tsa.crt"
    export SIGN_PFX=$work/signer.pfx SIGN_PFX_PASSWORD=$password SIGN_TIMESTAMP_URL=$tsa_url SIGN_TIMESTAMP_CAFILE=tsa.crt
    release || fail "the time-stamped release failed"
    grep -qF -- "$password" "$work/release.log" && fail "the release printed the password"
    grep -q '^signature and time stamp verified' "$work/release.log" || fail "the release did not verify the time stamp"
    grep -q 'no time stamp' "$work/release.log" && fail "the release warned of a missing time stamp"
    check_release "$caller/dist"
    verify_signature "$released_exe" "$work/certificate.pem" "$work/tsa/tsa.crt"
    grep -q '^The signature is timestamped\|^Countersignatures:' "$work/verify.log" || fail "the signature carries no time stamp"
    # What the time stamp is for: 60 days on, when the 30-day certificates have expired, the
    # signature still verifies; the same signature without one (made here) no longer does.
    printf '%s' "$password" | osslsigncode sign -pkcs12 "$work/signer.pfx" -readpass /dev/stdin -h sha256 \
      -in "$bin_dir/TesselMySqlStop.exe" -out "$work/no-time-stamp.exe" >/dev/null 2>&1 || fail "osslsigncode could not sign"
    faketime '+60 days' osslsigncode verify -CAfile "$work/certificate.pem" -in "$work/no-time-stamp.exe" >/dev/null 2>&1 &&
      fail "a signature without a time stamp still verifies once its certificate has expired"
    faketime '+60 days' osslsigncode verify -CAfile "$work/certificate.pem" -TSA-CAfile "$work/tsa/tsa.crt" \
      -in "$released_exe" >"$work/verify.log" 2>&1 && grep -q '^Signature verification: ok' "$work/verify.log" ||
      { cat "$work/verify.log"; fail "the time-stamped signature does not verify once its certificate has expired"; }
    earlier=$(snapshot "$caller/dist")

    # A time stamp that does not verify against the given TSA roots fails the release.
    SIGN_TIMESTAMP_CAFILE=$work/certificate.pem release && fail "a release whose time stamp does not verify succeeded"
    grep -q "^release failed: the signature's time stamp does not verify" "$work/release.log" ||
      fail "the release did not say that the time stamp does not verify"
    [ "$(snapshot "$caller/dist")" = "$earlier" ] || fail "a failed release changed DIST"

    # A server that answers with something else than a time stamp: the same.
    SIGN_TIMESTAMP_URL=$tsa_url/garbage release && fail "a release with a bad time stamp answer succeeded"
    grep -q "^release failed: no time stamp from $tsa_url/garbage: the server cannot be reached or gave no valid answer" \
      "$work/release.log" || fail "the release did not say that the time-stamping server answered badly"
    [ "$(snapshot "$caller/dist")" = "$earlier" ] || fail "a failed release changed DIST"

    # The server is gone: the release fails, says so, and keeps the earlier release.
    signal_process "$tsa_server" && wait "${tsa_server%% *}" 2>/dev/null
    tsa_server=
    release && fail "the release succeeded without its time-stamping server"
    grep -q "^release failed: no time stamp from $tsa_url: the server cannot be reached" "$work/release.log" ||
      fail "the release did not say that the time-stamping server cannot be reached"
    grep -qF -- "$password" "$work/release.log" && fail "the release printed the password"
    [ "$(snapshot "$caller/dist")" = "$earlier" ] || fail "a failed release changed DIST"
    no_leftovers
    echo "PASS: time-stamped release"
    ;;

  refused-certificates)
    need_debian12_osslsigncode
    make_certificate "$work/signer.pfx" "$password"
    make_certificate "$work/newline.pfx" "$password"$'\n'
    long=$password$(head -c 5000 /dev/zero | tr '\0' L)
    make_certificate "$work/long.pfx" "$long"
    make_certificate "$work/bom.pfx" $'\xef\xbb\xbf'"$password"
    PFX_PASSWORD=$password openssl pkcs12 -export -nokeys -in "$work/certificate.pem" -out "$work/no-key.pfx" \
      -passout env:PFX_PASSWORD >/dev/null 2>&1 || fail "openssl could not make the file without a key"
    head -c 2000 /dev/urandom >"$work/noise.pfx"
    make_earlier_release "$caller/dist"
    earlier=$(snapshot "$caller/dist")
    # name | SIGN_PFX | SIGN_PFX_PASSWORD ("unset": not set) | SIGN_TIMESTAMP_URL | what the release says
    while IFS='|' read -r name pfx given url message; do
      [ "$given" = unset ] && unset SIGN_PFX_PASSWORD || export SIGN_PFX_PASSWORD="${given//\\n/$'\n'}"
      SIGN_PFX=$pfx SIGN_TIMESTAMP_URL=$url release && fail "$name: the release succeeded"
      grep -q "^release failed: $message" "$work/release.log" || fail "$name: the release did not say: $message"
      grep -q '^building' "$work/release.log" && fail "$name: the release built before it refused"
      grep -qF -- "$password" "$work/release.log" && fail "$name: the release printed the password"
      [ "$(snapshot "$caller/dist")" = "$earlier" ] || fail "$name: the refused release changed DIST"
      no_leftovers
      echo "refused as it should be: $name"
    done <<EOF
wrong password|$work/signer.pfx|not-$password||the password in SIGN_PFX_PASSWORD is wrong for
random bytes|$work/noise.pfx|$password||$work/noise.pfx is not a PKCS#12 certificate file
a PEM certificate|$work/certificate.pem|$password||$work/certificate.pem is not a PKCS#12 certificate file
no private key|$work/no-key.pfx|$password||$work/no-key.pfx holds no private key
empty password|$work/signer.pfx|||SIGN_PFX_PASSWORD is empty
no password|$work/signer.pfx|unset||SIGN_PFX is set but SIGN_PFX_PASSWORD is not
a password that ends in a line break|$work/newline.pfx|$password\n||the password in SIGN_PFX_PASSWORD (as osslsigncode reads it: .*) is wrong
a password over 4095 bytes|$work/long.pfx|$long||the password in SIGN_PFX_PASSWORD (as osslsigncode reads it: .*) is wrong
a password that begins with a byte-order mark|$work/bom.pfx|$(printf '\xef\xbb\xbf')$password||the password in SIGN_PFX_PASSWORD (as osslsigncode reads it: .*) is wrong
no such file|$work/none.pfx|$password||SIGN_PFX names no file
a time stamp without a signature||$password|http://127.0.0.1:9|SIGN_TIMESTAMP_URL is set but SIGN_PFX is not
a time-stamping address with a password in it|$work/signer.pfx|$password|http://user:secret@127.0.0.1:9|SIGN_TIMESTAMP_URL must be an http:// or https:// address with no user name or password
EOF

    # What the signer accepts, the check accepts: the password as the signer reads it, at most
    # 4095 bytes (here exactly), line breaks at its end dropped.
    use_debian12_osslsigncode
    exact=$(head -c 4095 /dev/zero | tr '\0' E)
    make_certificate "$work/exact.pfx" "$exact"
    while IFS='|' read -r name pfx given; do
      SIGN_PFX=$pfx SIGN_PFX_PASSWORD="${given//\\n/$'\n'}" release || fail "$name: the release refused it"
      check_release "$caller/dist"
      verify_signature "$released_exe" "$work/certificate.pem"
      echo "accepted as the signer accepts it: $name"
    done <<EOF
a password of 4095 bytes|$work/exact.pfx|$exact
a password with a line break at its end, which the signer drops|$work/signer.pfx|$password\n
EOF
    no_leftovers
    echo "PASS: the release refuses what the signer refuses, before it builds"
    ;;

  dist-refused)
    mkdir -p "$caller/notes" && echo "my notes" >"$caller/notes/todo.txt"
    make_earlier_release "$caller/with-mine" && echo "mine" >"$caller/with-mine/mine.txt"
    make_earlier_release "$caller/changed" && echo "changed" >>"$caller/changed/TesselMySqlStop-0.9.0-win32.zip"
    make_earlier_release "$caller/hidden" && echo "mine" >"$caller/hidden/.mine"
    echo "a file" >"$caller/a-file"
    # A folder of the user's own files with their checksums: it is no release, whatever it lists.
    mkdir -p "$caller/own-sums" && echo "photo" >"$caller/own-sums/photo.jpg" && echo "text" >"$caller/own-sums/notes.txt"
    (cd "$caller/own-sums" && sha256sum photo.jpg notes.txt >SHA256SUMS)
    make_earlier_release "$caller/here" && mkdir -p "$caller/notes/inner"
    repo_build_before=$(ls -d "$repo/build" 2>/dev/null)
    not_release="exists and is not an empty folder or an earlier release"
    # name | folder the release is started from | its arguments (tab-separated) | what it says
    while IFS='|' read -r name from arguments message; do
      IFS=$'\t' read -r -a args <<<"$arguments"
      before=$(snapshot "$caller")
      (cd "$from" && "$repo/scripts/release" "${args[@]}") >"$work/release.log" 2>&1 && fail "$name: the release succeeded"
      grep -q -- "^release failed: $message" "$work/release.log" || { cat "$work/release.log"; fail "$name: the release did not say: $message"; }
      grep -q '^building' "$work/release.log" && fail "$name: the release built before it refused"
      [ "$(snapshot "$caller")" = "$before" ] || fail "$name: the refused release changed the caller's folder"
      [ -x "$bin_dir/TesselMySqlStop.exe" ] || fail "$name: the test's build is gone"
      [ "$(ls -d "$repo/build" 2>/dev/null)" = "$repo_build_before" ] || fail "$name: the release made or removed $repo/build"
      no_leftovers
      echo "refused as it should be: $name"
    done <<EOF
a folder that is no release|$caller|notes|DIST $caller/notes $not_release
an earlier release and a file of the user's|$caller|with-mine|DIST $caller/with-mine $not_release
an earlier release with a changed file|$caller|changed|DIST $caller/changed $not_release
an earlier release and a hidden file|$caller|hidden|DIST $caller/hidden $not_release
a folder of the user's files and their SHA256SUMS|$caller|own-sums|DIST $caller/own-sums $not_release
a file|$caller|a-file|DIST $caller/a-file $not_release
an earlier release that is the current folder|$caller/here|.|DIST $caller/here is the current folder or holds it
a folder that holds the current folder|$caller/notes/inner|..|DIST $caller/notes is the current folder or holds it
the build folders|$caller|$repo/build|DIST $repo/build is in the build folders
a folder in the build folders|$caller|$repo/build/mingw-i686/dist-$RANDOM|DIST $repo/build/mingw-i686/dist-[0-9]* is in the build folders
the build folders, relative|$repo|build|DIST $repo/build is in the build folders
the test kit's build folder|$caller|$TESSEL_KIT_BUILD_DIR|DIST $TESSEL_KIT_BUILD_DIR is in the \\(test kit's \\)\\{0,1\\}build folder
the repository, which holds the build folders|$caller|$repo|DIST $repo holds the build folders
the root|$caller|/|DIST / holds the build folders
a folder whose parent is missing|$caller|no/such/dist|the folder that DIST would go into does not exist: $caller/no/such
an unknown option|$caller|-x|unknown option -x
two DISTs|$caller|one	two|more than one DIST given
EOF
    # The build folder of the inside case was not made either.
    ls -d "$repo"/build/mingw-i686/dist-* 2>/dev/null && fail "a release wrote into the build folders"

    # -h and --help print the usage and do nothing else.
    for option in -h --help; do
      (cd "$caller" && "$repo/scripts/release" "$option") >"$work/release.log" 2>&1 || fail "$option failed"
      grep -q '^usage: scripts/release' "$work/release.log" || fail "$option printed no usage"
      grep -q '^building' "$work/release.log" && fail "$option started a build"
    done
    [ "$(ls -A "$caller" | tr '\n' ' ')" = "a-file changed here hidden notes own-sums with-mine " ] ||
      fail "-h or --help wrote into the folder"

    # A mount point (a bind mount, in a mount namespace of this test's own that ends with the
    # release) cannot be swapped whole: refused before the build, whether it holds an earlier
    # release or nothing.
    if unshare -m --propagation private true 2>/dev/null; then
      mkdir -p "$caller/mounted" "$work/mounted-empty"
      make_earlier_release "$work/mounted-release"
      for source in "$work/mounted-release" "$work/mounted-empty"; do
        before=$(snapshot "$source")
        (cd "$caller" && unshare -m --propagation private bash -c 'mount --bind "$1" mounted && exec "$2" mounted' \
          _ "$source" "$repo/scripts/release") >"$work/release.log" 2>&1 && fail "${source##*/}: the release into a mount point succeeded"
        grep -q "^release failed: DIST $caller/mounted is a mount point" "$work/release.log" ||
          { cat "$work/release.log"; fail "${source##*/}: the release did not say that DIST is a mount point"; }
        grep -q '^building' "$work/release.log" && fail "${source##*/}: the release built before it refused the mount point"
        [ "$(snapshot "$source")" = "$before" ] || fail "${source##*/}: the refused release changed the mounted folder"
        mountpoint -q "$caller/mounted" && fail "the test's bind mount outlived its namespace"
        no_leftovers
        echo "refused as it should be: a mount point holding ${source##*/}"
      done
    else
      echo "not checked here: a DIST that is a mount point (no mount namespace for this user)"
    fi
    echo "PASS: the release refuses a DIST that is not its own"
    ;;

  dist-accepted)
    # What the release is taken to: name | DIST as given (tab-separated arguments) | the folder
    # that gets the release (a link given stays as it is) | the caller's locale. The release orders
    # what it packs itself: made under another locale, whose order differs from C's (README.md
    # before docs/ in C, after it in de_DE.UTF-8), it is the same, byte for byte, as the first one.
    make_earlier_release "$work/publishing/tessel"
    ln -s "$work/publishing/tessel" "$caller/published"
    mkdir -p "$caller/empty" "$work/publishing/empty"
    ln -s "$work/publishing/empty" "$caller/published-empty"
    [ "$(printf 'README.md\ndocs\n' | LC_ALL=de_DE.UTF-8 sort | head -n 1)" = docs ] ||
      fail "the locale de_DE.UTF-8 is missing or sorts as C does: the release under it would show nothing"
    first_release=
    while IFS='|' read -r name arguments target locale; do
      IFS=$'\t' read -r -a args <<<"$arguments"
      link=$caller/${args[-1]} link_target=
      [ -L "$link" ] && link_target=$(readlink "$link")
      LC_ALL=$locale release "${args[@]}" || fail "$name: the release failed"
      check_release "$target"
      if [ -z "$first_release" ]; then
        first_release=$work/first-release
        cp -r "$target" "$first_release"
      else
        for file in "$folder.zip" "$folder-tests.zip" "$folder.exe" SHA256SUMS; do
          cmp "$first_release/$file" "$target/$file" ||
            fail "$name: released under $locale, $file is not the one released under C"
        done
      fi
      if [ -n "$link_target" ]; then
        [ "$(readlink "$link")" = "$link_target" ] || fail "$name: the link was replaced"
        grep -q "is a symbolic link: the release goes to $target" "$work/release.log" ||
          fail "$name: the release did not say where the link took it"
      fi
      no_leftovers
      echo "released as it should be: $name"
    done <<EOF
a name that begins with -, after --|--	-dashed|$caller/-dashed|C
a symbolic link to an earlier release|published|$work/publishing/tessel|C
an empty folder, under de_DE.UTF-8|empty|$caller/empty|de_DE.UTF-8
a symbolic link to an empty folder|published-empty|$work/publishing/empty|C
EOF
    echo "PASS: the release goes where the caller is"
    ;;

  interrupted)
    # True once process PID, sent SIGSTOP, is stopped (state T in /proc/PID/stat) and is still a
    # compiler of the project's sources; false when it has ended (Z, or gone) instead.
    still_compiling() {
      local stat state tries=0
      while stat=$(cat "/proc/$1/stat" 2>/dev/null); do
        state=$(cut -d' ' -f1 <<<"${stat##*) }")
        case $state in
          T) tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -qF "$(cd "$repo" && pwd -P)/src/"; return ;;
          Z | X) return 1 ;;
        esac
        tries=$((tries + 1))
        [ $tries -gt 6000 ] && return 1
        sleep 0.01
      done
      return 1
    }
    make_earlier_release "$caller/dist"
    earlier=$(snapshot "$caller/dist")
    # One job at a time: the build lasts long enough to be caught.
    export CMAKE_BUILD_PARALLEL_LEVEL=1
    # name | what is stopped, and how
    while IFS='|' read -r name how; do
      # A release that ends before a compiler of it was caught shows nothing: made again, with DIST
      # as it was, up to five times. At a lower priority than this loop, which looks for its
      # compilers: on a loaded machine the loop then still looks often enough to see one.
      for attempt in 1 2 3 4 5; do
        (cd "$caller" && exec setsid nice -n 10 "$repo/scripts/release" dist) >"$work/release.log" 2>&1 &
        pid=$!
        release_run=$(process_name "$pid")
        stopped=false
        # The build is running once a compiler of one of the project's sources is: the configure
        # steps run compilers too, under ninja as well (their checks), and a check whose compiler is
        # killed does not fail the release.
        # Until the release ends: a loaded machine may take minutes to reach the build.
        while process_running "$release_run"; do
          compiler_pid=$(ps -o pid=,args= -s "$pid" 2>/dev/null |
            awk -v sources="$(cd "$repo" && pwd -P)/src/" '$2 ~ /\/cc1plus$/ && index($0, sources) { print $1; exit }')
          if [ -n "$compiler_pid" ]; then
            case $how in
              ctrl-c) kill -INT -- "-$pid" ;;
              terminate) kill -TERM "$pid" ;;
              # Stopped first, so that it cannot end before the kill: unless it had ended already
              # (kill succeeds on a process that has ended and is not yet reaped), or its pid is
              # another process's by now; then the next compiler is caught.
              kill-build)
                kill -STOP "$compiler_pid" 2>/dev/null || continue
                if ! still_compiling "$compiler_pid"; then
                  kill -CONT "$compiler_pid" 2>/dev/null
                  echo "the compiler $compiler_pid ended before it was stopped: the next one is caught"
                  continue
                fi
                kill -KILL "$compiler_pid"
                ;;
            esac
            stopped=true
            break
          fi
          sleep 0.01
        done
        if wait "$pid"; then
          if ! $stopped && [ "$attempt" -lt 5 ]; then
            echo "$name: the release ended before a compiler of its build was caught (attempt $attempt): again"
            rm -rf "$caller/dist"
            make_earlier_release "$caller/dist"
            earlier=$(snapshot "$caller/dist")
            continue
          fi
          cat "$work/release.log"
          fail "$name: the release succeeded (stopped: $stopped, $how, compiler $compiler_pid, attempt $attempt)"
        fi
        $stopped || { cat "$work/release.log"; fail "$name: the build was never seen running"; }
        [ "$(snapshot "$caller/dist")" = "$earlier" ] || fail "$name: the interrupted release changed DIST"
        no_leftovers
        echo "kept DIST as it was: $name"
        break
      done
    done <<EOF
Ctrl-C during the build|ctrl-c
the release terminated during the build|terminate
a compiler of the build killed|kill-build
EOF
    # A file of the user's put into DIST while the release runs: DIST stays as the user left it.
    (cd "$caller" && exec "$repo/scripts/release" dist) >"$work/release.log" 2>&1 &
    pid=$!
    release_run=$(process_name "$pid")
    until pgrep -P "$pid" -f make-test-kit >/dev/null || ! process_running "$release_run"; do sleep 0.05; done
    echo "the user's" >"$caller/dist/mine.txt"
    wait "$pid" && { cat "$work/release.log"; fail "a DIST changed during the release: the release succeeded"; }
    grep -q "DIST changed while the release was made" "$work/release.log" ||
      { cat "$work/release.log"; fail "a DIST changed during the release: the release did not say so"; }
    rm "$caller/dist/mine.txt"
    # The folder's own time has moved with the user's file; everything in it must be as it was.
    [ "$(snapshot "$caller/dist" | grep -v '^\. ')" = "$(grep -v '^\. ' <<<"$earlier")" ] ||
      fail "a DIST changed during the release: it was not put back"
    no_leftovers
    echo "kept DIST as the user left it: a file put into it during the release"
    echo "PASS: an interrupted release keeps DIST as it was"
    ;;

  *)
    fail "unknown case $case_name"
    ;;
esac
