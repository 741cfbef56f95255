#!/usr/bin/env bash
# Builds vardle and shows its main job on a throw-away sandbox: a settings
# file selecting all three stores and the 7-pass DoD method, store folders
# with nested "index.dat" files and cookie text files, one store file held
# open by another process. Runs `vardle /RUN` there and prints the log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target vardle vardle_hold_file >/dev/null
build=$root/build/native

sandbox=$(mktemp -d /tmp/vardle-demo.XXXXXX)
profile=$sandbox/profile
mkdir -p "$sandbox/bin" "$profile/Cache/Content.IE5/K3Q9ZL0B" "$profile/Cookies" \
  "$profile/History/History.IE5/MSHist012026121620261217"
cp "$build/vardle" "$sandbox/bin/"

# Store files and cookies, with some content worth wiping.
for file in Cache/index.dat Cache/Content.IE5/index.dat Cookies/index.dat \
  History/History.IE5/index.dat History/History.IE5/MSHist012026121620261217/index.dat; do
  head -c 20000 /dev/urandom >"$profile/$file"
done
echo "session=4f2a9c; domain=example.com" >"$profile/Cookies/user@example[1].txt"
echo "visitor=77; domain=example.org" >"$profile/Cookies/user@example[2].txt"
echo "not a store file" >"$profile/Cache/Content.IE5/K3Q9ZL0B/page[1].htm"

# The settings the companion program would keep in the registry.
cat >"$sandbox/user.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset]
"SecureDeleteAlgorithm"=dword:00000003
"DelVARDLECache"=dword:00000001
"DelVARDLECookies"=dword:00000001
"DelVARDLEHistory"=dword:00000001

[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders]
"Cache"="$profile/Cache"
"Cookies"="$profile/Cookies"
"History"="$profile/History"
REG

# A "browser" holding one store file open until we close its input.
held=$profile/History/History.IE5/index.dat
exec {holder_input}> >("$build/tests/vardle_hold_file" "$held" "$sandbox/held" >/dev/null)
for _ in $(seq 100); do [[ -e $sandbox/held ]] && break; sleep 0.05; done

echo "Sandbox: $sandbox"
echo "Running: vardle /RUN"
rc=0
VARDLE_REGISTRY=$sandbox/user.reg LC_ALL=C "$sandbox/bin/vardle" /RUN || rc=$?
exec {holder_input}>&-
echo "Exit code: $rc"
echo
echo "--- $sandbox/bin/vardle.log"
tr -d '\r' <"$sandbox/bin/vardle.log"
echo "---"
echo
echo "Left in the profile:"
(cd "$profile" && find . -type f | sort)
