# Installs the Debian packages that building and testing need, when any is missing, and generates
# the locales that the code-page tests run under (ensure_packages); fetches the tools that some
# tests need and Debian does not install, into a tools folder that the build folder names
# (ensure_tools). Nothing else here reaches the network, and the tests themselves never do.
# Usage: ensure_packages [extra package ...]
#        ensure_tools TOOLS_DIR

ensure_packages() {
  local wanted=(cmake ninja-build g++-mingw-w64-i686-win32 mingw-w64-i686-dev
                g++-mingw-w64-x86-64-win32 mingw-w64-x86-64-dev wine wine32:i386 wine64
                xvfb xauth mariadb-server mariadb-client googletest
                clang libclang-rt-14-dev clang-tidy clang-format cppcheck shellcheck locales osslsigncode
                openssl nsis zip unzip python3 strace faketime iproute2 tzdata xdotool "$@")
  local missing=() package
  for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
      missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    install_packages "${missing[@]}"
  fi
  ensure_locales ja_JP.UTF-8 de_DE.UTF-8 ru_RU.UTF-8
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

# The tools folder of a build (its CMake setting TESSEL_TOOLS_DIR, by default tools/ in the build
# folder), which the tests look in and never fill themselves:
#   innosetup/         Inno Setup's compiler and runtime, for the tests of the Inno Setup include: the
#                      npm package, pinned and checked against the registry's integrity value
#                      (ISCC.exe runs under Wine; no Node is needed)
#   osslsigncode-2.5/  Debian 12's osslsigncode 2.5, for the release tests that sign with the
#                      version the release must work with: Debian's package unpacked, not
#                      installed; fetched only where the installed osslsigncode is another version
INNOSETUP_VERSION=6.4.1
INNOSETUP_INTEGRITY=sha512-Bh/dNlyyFsFKBGoTf19n1msPnm4Njfb0CWVirw2CV1MSJXYy0ajRI+xjo/Yr9DtZFLLafhnwm1ZsxTu309F8lQ==

ensure_tools() {
  local tools=${1:?usage: ensure_tools TOOLS_DIR}
  mkdir -p "$tools" || return 1
  tools=$(cd "$tools" && pwd)
  ensure_innosetup "$tools/innosetup" && ensure_osslsigncode_25 "$tools/osslsigncode-2.5"
}

# True when osslsigncode on PATH is version 2.5.
osslsigncode_is_25() {
  osslsigncode --version 2>/dev/null | sed -n 1p | grep -q '^osslsigncode 2\.5[ ,]'
}

ensure_innosetup() {
  local target=$1
  # Intact: unpacked from a tarball that matched, and its compiler there.
  [ -f "$target/bin/ISCC.exe" ] && [ "$(cat "$target/.integrity" 2>/dev/null)" = "$INNOSETUP_INTEGRITY" ] &&
    return 0
  command -v npm >/dev/null || install_packages npm
  echo "Installing Inno Setup $INNOSETUP_VERSION into $target"
  local download tarball digest
  download=$(mktemp -d "$(dirname "$target")/.innosetup.XXXXXX")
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
  rm -rf "$target"
  mv -T "$download/unpacked" "$target" 2>/dev/null || [ -f "$target/bin/ISCC.exe" ]
  local status=$?
  rm -rf "$download"
  return $status
}

ensure_osslsigncode_25() {
  local target=$1
  osslsigncode_is_25 && return 0
  [ -x "$target/usr/bin/osslsigncode" ] && return 0
  local version download
  version=$(apt-cache madison osslsigncode | awk -F' *[|] *' '$2 ~ /^2\.5/ { print $2; exit }')
  if [ -z "$version" ]; then
    as_root apt-get update -qq
    version=$(apt-cache madison osslsigncode | awk -F' *[|] *' '$2 ~ /^2\.5/ { print $2; exit }')
  fi
  [ -n "$version" ] || { echo "Debian's archive offers no osslsigncode 2.5" >&2; return 1; }
  echo "Unpacking Debian's osslsigncode $version into $target"
  download=$(mktemp -d "$(dirname "$target")/.osslsigncode.XXXXXX")
  if ! (cd "$download" && apt-get download -q "osslsigncode=$version") >/dev/null 2>&1 ||
     ! dpkg-deb -x "$download"/osslsigncode_*.deb "$download/unpacked"; then
    echo "could not fetch and unpack osslsigncode $version" >&2
    rm -rf "$download"
    return 1
  fi
  rm -rf "$target"
  mv -T "$download/unpacked" "$target" 2>/dev/null || [ -x "$target/usr/bin/osslsigncode" ]
  local status=$?
  rm -rf "$download"
  return $status
}
