#!/usr/bin/env bash
# The Wine side of the Windows tests: which Wine to run, a headless
# environment, and one test prefix per build tree (created once), with a
# persistent wineserver for the length of a test run.
#
#   scripts/wine-env.sh start PREFIX   create PREFIX when missing, start its wineserver (-p)
#   scripts/wine-env.sh stop PREFIX    stop PREFIX's wineserver (-k)
#   source scripts/wine-env.sh         define the functions and variables only
#
# Sourced, it sets WINE, WINESERVER, WINEDEBUG, WINEDLLOVERRIDES and unsets
# DISPLAY (no window ever shows; MessageBoxA returns at once).

# The first of the candidates that is an executable file; WHAT names the
# program in the message when there is none.
#   vardle_first_executable WHAT CANDIDATE...
vardle_first_executable() {
  local what=$1 candidate
  shift
  for candidate in "$@"; do
    if [[ -n "$candidate" && -x "$candidate" ]]; then
      echo "$candidate"
      return 0
    fi
  done
  echo "wine-env: no $what found (apt-get install wine64)" >&2
  return 1
}

# Debian's wine64 package keeps the binaries off PATH.
vardle_find_wine() {
  vardle_first_executable Wine "${WINE:-}" /usr/lib/wine/wine64 \
    "$(command -v wine64 || true)" "$(command -v wine || true)"
}

vardle_find_wineserver() {
  vardle_first_executable wineserver "${WINESERVER:-}" /usr/lib/wine/wineserver64 \
    /usr/lib/wine/wineserver "$(command -v wineserver || true)"
}

# Headless and quiet: no debug channels, no desktop menu entries, no Mono or
# Gecko download prompts during prefix creation.
vardle_wine_environment() {
  WINE=$(vardle_find_wine) || return 1
  WINESERVER=$(vardle_find_wineserver) || return 1
  export WINE WINESERVER
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  unset DISPLAY WAYLAND_DISPLAY
}

# Creates the prefix once. Several test programs may start at the same moment
# (ctest -j): the first creates it under a lock, the others wait for it.
vardle_wine_prefix_ensure() {
  local prefix=$1
  export WINEPREFIX=$prefix
  [[ -f "$prefix/.vardle-ready" ]] && return 0
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [[ ! -f "$prefix/.vardle-ready" ]]; then
      rm -rf "$prefix" # a half-made prefix from an interrupted run
      "$WINE" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
      "$WINESERVER" -w
      [[ -f "$prefix/system.reg" ]] || {
        echo "wine-env: could not create the prefix $prefix" >&2
        exit 1
      }
      touch "$prefix/.vardle-ready"
    fi
  ) 9>"$prefix.lock"
}

# Starts the prefix's server unless it already runs, staying up for
# PERSISTENCE seconds after its last program ("" = until stopped). A server is
# started once under a lock, and Wine's services with it: the first program of
# a server's session starts them, and they keep that program's standard
# streams open while the server runs; started by a test, they would keep
# ctest waiting for the end of its output. Neither may inherit the lock.
vardle_wine_server_up() {
  local prefix=$1 persistence=$2
  (
    flock 9
    if WINEPREFIX=$prefix "$WINESERVER" "-p$persistence" 9>&- 2>/dev/null; then
      WINEPREFIX=$prefix "$WINE" wineboot </dev/null >/dev/null 2>&1 9>&- || true
    fi
  ) 9>"$prefix.server-lock"
}

# For a test run: a server that stays until vardle_wine_stop (programs then
# start in a fraction of a second instead of about two).
vardle_wine_start() {
  local prefix=$1
  vardle_wine_prefix_ensure "$prefix" || return 1
  vardle_wine_server_up "$prefix" ""
}

vardle_wine_stop() {
  local prefix=$1
  [[ -d "$prefix" ]] || return 0
  WINEPREFIX=$prefix "$WINESERVER" -k 2>/dev/null || true
  WINEPREFIX=$prefix "$WINESERVER" -w 2>/dev/null || true
}

vardle_wine_environment || { return 1 2>/dev/null || exit 1; }

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  command=${1:-}
  prefix=${2:-}
  if [[ -z "$command" || -z "$prefix" ]]; then
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
  fi
  prefix=$(realpath -m "$prefix")
  case "$command" in
    start) vardle_wine_start "$prefix" ;;
    stop) vardle_wine_stop "$prefix" ;;
    *)
      echo "usage: $0 start|stop PREFIX" >&2
      exit 2
      ;;
  esac
fi
