#!/usr/bin/env bash
# Runs a program of the Windows build under Wine, headless; ctest's
# cross-compiling emulator for the win64 build.
#   scripts/wine-run.sh [--prefix PREFIX] PROGRAM.exe [ARGUMENTS...]
# The prefix is PREFIX, else $WINEPREFIX, else build/win64/wineprefix; it is
# created on first use. Exit code and standard streams are the program's.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"

prefix=${WINEPREFIX:-$here/../build/win64/wineprefix}
if [[ "${1:-}" == "--prefix" ]]; then
  prefix=$2
  shift 2
fi
if [[ $# -lt 1 ]]; then
  echo "usage: $0 [--prefix PREFIX] PROGRAM.exe [ARGUMENTS...]" >&2
  exit 2
fi
prefix=$(realpath -m "$prefix")
vardle_wine_prefix_ensure "$prefix"
# Outside a test run (ctest started by hand) the server lingers a minute.
vardle_wine_server_up "$prefix" 60
exec "$WINE" "$@"
