#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
#   scripts/install-deps.sh          native build, tests and the .deb
#   scripts/install-deps.sh windows  also mingw-w64, Wine and SQLite's source
#                                    for the Windows build (scripts/sqlite-source.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev googletest libbenchmark-dev)
# SQLite, for the browsers' databases (the Windows build compiles it in).
packages+=(libsqlite3-dev)
# The packaging stage: dpkg-shlibdeps and file for CPack's .deb, lintian,
# bash-completion to try the installed completion.
packages+=(dpkg-dev file lintian bash-completion)
# The medium report's tests make btrfs and dm-crypt volumes on loop devices.
packages+=(btrfs-progs cryptsetup-bin)
# The browser profile fixtures are tar.xz archives; the Firefox history
# benchmark's baseline is the sqlite3 shell.
packages+=(xz-utils sqlite3)
windows=0
[[ "${1:-}" == "windows" ]] && windows=1
if [[ $windows -eq 1 ]]; then
  # tclsh writes SQLite's amalgamation.
  packages+=(mingw-w64 wine64 tcl)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [[ $windows -eq 1 ]]; then
  scripts/sqlite-source.sh
fi
