# Installs the Debian packages that building and testing need, when any is missing.
# Usage: ensure_packages [extra package ...]

ensure_packages() {
  local wanted=(cmake ninja-build g++-mingw-w64-i686-win32 mingw-w64-i686-dev wine wine32:i386
                xvfb xauth mariadb-server mariadb-client googletest
                clang libclang-rt-14-dev clang-tidy cppcheck "$@")
  local missing=() package
  for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  # 32-bit Wine exists only once the i386 architecture is known.
  dpkg --print-foreign-architectures | grep -qx i386 || "${sudo[@]}" dpkg --add-architecture i386
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}
