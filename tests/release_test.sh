#!/usr/bin/env bash
# scripts/release, as a product's build would use it:
#
#   release_test.sh BIN_DIR CASE
#
# CASE is one of:
#   unsigned           the zip holds the folder with the exe and the README, the checksums check, and
#                      the exe is byte for byte the one the test build made
#   signed             with a throwaway code-signing certificate: the exe in the zip verifies against
#                      it, has a valid PE checksum, gives back the unsigned exe byte for byte when the
#                      signature is removed, and still starts the stand-in client with the exact stop
#                      command under Wine; the password shows nowhere in the output
#   wrong-password     the release fails, says why, and leaves no dist folder
#   not-a-certificate  the same, for a file that is no PKCS#12 certificate
set -uo pipefail
bin_dir=$1
case_name=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/lib/windows-env.sh"

fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d /tmp/tessel-release-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
dist=$work/dist
password="Pfx-$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 16)"

make_certificate() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Tessel release test" \
    -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/certificate.pem" \
    >/dev/null 2>&1 || fail "openssl could not make a certificate"
  openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/certificate.pem" -out "$work/signer.pfx" \
    -passout env:PFX_PASSWORD >/dev/null 2>&1 || fail "openssl could not make the PKCS#12 file"
}

release() {
  "$here/../scripts/release" "$dist" >"$work/release.log" 2>&1
  local status=$?
  cat "$work/release.log"
  return $status
}

# Unpacks the zip into $work/unpacked and checks its layout and SHA256SUMS; sets $released_exe.
unpack_and_check() {
  local zips
  zips=$(cd "$dist" && ls) || fail "no dist folder"
  [ "$(tr '\n' ' ' <<<"$zips")" = "SHA256SUMS TesselMySqlStop-$VERSION-win32.zip " ] ||
    fail "dist holds something else than the zip and SHA256SUMS: $zips"
  mkdir -p "$work/unpacked"
  cp "$dist"/* "$work/unpacked/"
  (cd "$work/unpacked" && cmake -E tar xf "TesselMySqlStop-$VERSION-win32.zip") || fail "cannot unpack the zip"
  local folder="TesselMySqlStop-$VERSION-win32"
  [ "$(cd "$work/unpacked/$folder" && ls | tr '\n' ' ')" = "README.md TesselMySqlStop.exe " ] ||
    fail "the zip's folder does not hold exactly the exe and the README"
  (cd "$work/unpacked" && sha256sum --strict -c SHA256SUMS) || fail "SHA256SUMS does not check"
  [ "$(wc -l <"$work/unpacked/SHA256SUMS")" -eq 2 ] || fail "SHA256SUMS should have two lines"
  released_exe=$work/unpacked/$folder/TesselMySqlStop.exe
}

VERSION=$(sed -n 's/^project(TesselMySqlStop VERSION \([0-9.]*\).*/\1/p' "$here/../CMakeLists.txt")

case $case_name in
  unsigned)
    unset SIGN_PFX SIGN_PFX_PASSWORD
    release || fail "the release failed"
    unpack_and_check
    cmp "$released_exe" "$bin_dir/TesselMySqlStop.exe" || fail "the released exe differs from the test build's"
    echo "PASS: unsigned release"
    ;;
  signed)
    export PFX_PASSWORD=$password
    make_certificate
    export SIGN_PFX=$work/signer.pfx SIGN_PFX_PASSWORD=$password
    release || fail "the release failed"
    grep -qF -- "$password" "$work/release.log" && fail "the release printed the password"
    unpack_and_check
    osslsigncode verify -CAfile "$work/certificate.pem" -in "$released_exe" >"$work/verify.log" 2>&1 ||
      { cat "$work/verify.log"; fail "the signature does not verify against the certificate"; }
    checksums=$(cd "$(dirname "$released_exe")" && wine "$bin_dir/image_checksum.exe" TesselMySqlStop.exe 2>&1 | tr -d '\r')
    [[ $checksums =~ ^header=([0-9A-F]{8})\ computed=([0-9A-F]{8})$ ]] &&
      [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] || fail "the signed exe's PE checksum: $checksums"
    osslsigncode remove-signature -in "$released_exe" -out "$work/unsigned.exe" >/dev/null 2>&1 ||
      fail "osslsigncode could not remove the signature"
    cmp "$work/unsigned.exe" "$bin_dir/TesselMySqlStop.exe" || fail "without its signature the exe is not the unsigned one"

    # The signed exe does its job: the stand-in client receives the exact stop command.
    record=$work/record.txt
    export FAKE_ADMIN_RECORD=$(winepath -w "$record" 2>/dev/null)
    export TESSEL_ADMIN_PASSWORD=Zq4-release
    client=$(winepath -w "$bin_dir/fake_admin.exe" 2>/dev/null)
    run_windows_command_line "$bin_dir" "\"$(winepath -w "$released_exe" 2>/dev/null)\" \"$client\" 3306" ||
      fail "the signed utility did not exit 0"
    expected="command_line=\"$client\" --user=tesadm --password=Zq4-release --port=3306 --socket=\"TesselMySql3306\" shutdown"
    [ "$(head -n 1 "$record" 2>/dev/null)" = "$expected" ] ||
      fail "the client received $(head -n 1 "$record" 2>/dev/null), not $expected"
    echo "PASS: signed release"
    ;;
  wrong-password|not-a-certificate)
    export PFX_PASSWORD=$password
    make_certificate
    if [ "$case_name" = wrong-password ]; then
      export SIGN_PFX=$work/signer.pfx SIGN_PFX_PASSWORD="not-$password"
    else
      head -c 2000 /dev/urandom >"$work/noise.pfx"
      export SIGN_PFX=$work/noise.pfx SIGN_PFX_PASSWORD=$password
    fi
    release && fail "the release succeeded"
    grep -q "^release failed: cannot open .* with SIGN_PFX_PASSWORD" "$work/release.log" ||
      fail "the release did not say why it failed"
    grep -qF -- "$SIGN_PFX_PASSWORD" "$work/release.log" && fail "the release printed the password"
    [ -e "$dist" ] && fail "a failed release left a dist folder"
    echo "PASS: the release refused the certificate"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
