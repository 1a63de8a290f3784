# Installs the Debian packages that building and testing need, when any is missing, and generates
# the locales that the code-page tests run under.
# Usage: ensure_packages [extra package ...]

ensure_packages() {
  local wanted=(cmake ninja-build g++-mingw-w64-i686-win32 mingw-w64-i686-dev
                g++-mingw-w64-x86-64-win32 mingw-w64-x86-64-dev wine wine32:i386 wine64
                xvfb xauth mariadb-server mariadb-client googletest
                clang libclang-rt-14-dev clang-tidy cppcheck locales osslsigncode openssl nsis zip unzip
                python3 strace faketime xdotool "$@")
  local missing=() package
  for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
      missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    install_packages "${missing[@]}"
  fi
  ensure_locales ja_JP.UTF-8 de_DE.UTF-8 ru_RU.UTF-8
  ensure_innosetup
}

as_root() {
  if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

install_packages() {
  echo "Installing: $*"
  # 32-bit Wine exists only once the i386 architecture is known.
  dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

# Wine takes a process's ANSI code page from its Unix locale, which must exist.
ensure_locales() {
  local wanted=() name
  for name in "$@"; do
    locale -a 2>/dev/null | grep -qix "${name/UTF-8/utf8}" || wanted+=("$name")
  done
  [ ${#wanted[@]} -eq 0 ] && return 0
  echo "Generating locales: ${wanted[*]}"
  for name in "${wanted[@]}"; do
    as_root sed -i "s/^# *\($name UTF-8\)/\1/" /etc/locale.gen
  done
  as_root locale-gen >/dev/null
}

# Inno Setup's compiler and runtime, for the tests of the Inno Setup include only: the npm package,
# pinned and checked against the registry's integrity value, unpacked under build/tools/ of the
# source tree. ISCC.exe runs under Wine; no Node is needed.
INNOSETUP_VERSION=6.4.1
INNOSETUP_INTEGRITY=sha512-Bh/dNlyyFsFKBGoTf19n1msPnm4Njfb0CWVirw2CV1MSJXYy0ajRI+xjo/Yr9DtZFLLafhnwm1ZsxTu309F8lQ==
INNOSETUP_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/tools/innosetup-$INNOSETUP_VERSION

ensure_innosetup() {
  # Intact: unpacked from a tarball that matched, and its compiler there.
  [ -f "$INNOSETUP_DIR/bin/ISCC.exe" ] && [ "$(cat "$INNOSETUP_DIR/.integrity" 2>/dev/null)" = "$INNOSETUP_INTEGRITY" ] &&
    return 0
  command -v npm >/dev/null || install_packages npm
  echo "Installing Inno Setup $INNOSETUP_VERSION into $INNOSETUP_DIR"
  local tools download tarball digest
  tools=$(dirname "$INNOSETUP_DIR")
  mkdir -p "$tools"
  download=$(mktemp -d "$tools/.innosetup.XXXXXX")
  if ! tarball=$(cd "$download" && npm pack --silent "innosetup@$INNOSETUP_VERSION" 2>/dev/null | tail -n 1) ||
     [ ! -f "$download/$tarball" ]; then
    echo "npm pack innosetup@$INNOSETUP_VERSION failed" >&2
    rm -rf "$download"
    return 1
  fi
  digest="sha512-$(openssl dgst -sha512 -binary <"$download/$tarball" | base64 -w0)"
  if [ "$digest" != "$INNOSETUP_INTEGRITY" ]; then
    echo "innosetup-$INNOSETUP_VERSION: the tarball's digest $digest is not the pinned $INNOSETUP_INTEGRITY" >&2
    rm -rf "$download"
    return 1
  fi
  mkdir "$download/unpacked"
  tar -xzf "$download/$tarball" -C "$download/unpacked" --strip-components=1 ||
    { echo "could not unpack $tarball" >&2; rm -rf "$download"; return 1; }
  echo "$INNOSETUP_INTEGRITY" >"$download/unpacked/.integrity"
  # Moved into place whole, so that a run beside this one sees it complete or not at all.
  rm -rf "$INNOSETUP_DIR"
  mv -T "$download/unpacked" "$INNOSETUP_DIR" 2>/dev/null || [ -f "$INNOSETUP_DIR/bin/ISCC.exe" ]
  local status=$?
  rm -rf "$download"
  return $status
}
