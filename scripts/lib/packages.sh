# Installs the Debian packages that building and testing need, when any is missing, and generates
# the locales that the code-page tests run under.
# Usage: ensure_packages [extra package ...]

ensure_packages() {
  local wanted=(cmake ninja-build g++-mingw-w64-i686-win32 mingw-w64-i686-dev
                g++-mingw-w64-x86-64-win32 mingw-w64-x86-64-dev wine wine32:i386 wine64
                xvfb xauth mariadb-server mariadb-client googletest
                clang libclang-rt-14-dev clang-tidy cppcheck locales osslsigncode openssl nsis zip unzip
                python3 strace faketime "$@")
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
