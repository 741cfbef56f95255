#!/usr/bin/env bash
# The packaging stage: builds the .deb (preset "package"), runs lintian on it
# (no errors allowed), installs it, runs the installed vardlectl and a
# sandboxed vardle /RUN from the installed paths (as an ordinary user when run
# as root), verifies the installed systemd units where systemd-analyze is
# available, removes the package and checks that nothing of it is left.
# Installing needs root (or sudo). Leaves "PASSED FAILED" check counts in
# build/package/test-counts.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=$root/build/package
counts=$build/test-counts
passed=0
failed=0
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"

check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
    passed=$((passed + 1))
  else
    echo "FAILED: $what"
    failed=$((failed + 1))
  fi
}

finish() {
  mkdir -p "$build"
  echo "$passed $failed" >"$counts"
  echo "== packaging checks: $passed passed, $failed failed"
  [[ $failed -eq 0 ]]
  exit
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== .deb build"
if ! { cmake --preset package >/dev/null && cmake --build --preset package -j2 &&
  (cd "$build" && rm -f ./*.deb && cpack -G DEB >/dev/null); }; then
  check "the .deb builds" false
  finish
fi
deb=$(ls "$build"/vardle_*.deb)
echo "$deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

echo "== lintian"
lintian_log=$scratch/lintian.log
lintian --fail-on error --display-info "$deb" | tee "$lintian_log"
check "lintian reports no errors" test "${PIPESTATUS[0]}" -eq 0
check "lintian output names no error" bash -c "! grep -q '^E:' '$lintian_log'"

# The package's Depends (dpkg-shlibdeps, through CPack) names the package of
# every shared library the installed programs load: libsqlite3-0 among them
# once they link SQLite.
depends_on_every_library() {
  local depends names multiarch program soname owner
  depends=$(dpkg-deb --field "$deb" Depends) || return 1
  names=$(sed -E 's/\([^)]*\)//g; s/[,|]/\n/g' <<<"$depends" | awk '{ print $1 }')
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH) || return 1
  for program in "$@"; do
    for soname in $(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }'); do
      owner=$(dpkg-query -S "*/$multiarch/$soname") || return 1
      owner=${owner%%:*}
      if ! grep -qxF "$owner" <<<"$names"; then
        echo "Depends: $depends; $program needs $soname of $owner"
        return 1
      fi
    done
  done
}

echo "== install"
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | grep -v '/$' >"$scratch/files"
if dpkg-query -W -f='${Status}' vardle 2>/dev/null | grep -q "install ok installed"; then
  echo "vardle is installed already: removing it first"
  $sudo apt-get remove --purge -y -qq vardle >/dev/null
fi
check "the .deb installs" $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb"
program=/usr/libexec/vardle/vardle
check "vardle in its own folder" test -x "$program"
check "vardlectl on the path" test -x /usr/bin/vardlectl
check "the dependencies name every library's package" \
  depends_on_every_library "$program" /usr/bin/vardlectl
check "man pages" test -f /usr/share/man/man1/vardle.1.gz -a -f /usr/share/man/man1/vardlectl.1.gz
check "bash completion" test -f /usr/share/bash-completion/completions/vardlectl
check "systemd user units" test -f /usr/lib/systemd/user/vardle-clean.service \
  -a -f /usr/lib/systemd/user/vardle-clean.timer
check "the service runs the installed program" \
  grep -qx "ExecStart=$program /RUN" /usr/lib/systemd/user/vardle-clean.service
check "then the saved browser clean" \
  grep -qx "ExecStart=/usr/bin/vardlectl clean" /usr/lib/systemd/user/vardle-clean.service

# The installed completion, as bash offers it after the words given.
#   completes "EXPECTED" WORD...   (the last word is the one being completed)
completes() {
  local expected=$1
  shift
  bash -c 'source /usr/share/bash-completion/bash_completion
    source /usr/share/bash-completion/completions/vardlectl
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
    _vardlectl; echo "${COMPREPLY[*]}"' completes "$@" | grep -qx -- "$expected"
}
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
  echo "== installed bash completion"
  check "completes the subcommands" completes "methods preview shred medium browsers clean settings help --help --version" vardlectl ""
  check "completes the commands help tells of" completes "methods preview shred medium browsers clean settings" vardlectl help ""
  check "completes the method numbers" completes "0 1 2 3 4 5 6 7 8 9 10" vardlectl shred -m ""
  check "completes on and off" completes "on off" vardlectl settings set cookies ""
  check "completes the setting names" completes "method cache cookies history verify browser-cache browser-cookies browser-history browser-sessions --help" \
    vardlectl settings set ""
fi

echo "== installed vardlectl methods"
methods_out=$scratch/methods.out
/usr/bin/vardlectl methods >"$methods_out" 2>&1
methods_rc=$?
cat "$methods_out"
check "vardlectl methods exits with 0" test "$methods_rc" -eq 0
check "vardlectl methods lists method 9" grep -q "Gutmann" "$methods_out"

echo "== installed vardle /RUN in a sandbox"
# An ordinary user's run: the program's folder is not writable for it, so the
# log goes to VARDLE_LOG_DIR.
sandbox=$scratch/sandbox
mkdir -p "$sandbox/History/sub" "$sandbox/home" "$sandbox/state"
printf 'browsing trace' >"$sandbox/History/index.dat"
printf 'browsing trace' >"$sandbox/History/sub/index.dat"
printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kelvane\\Trosset]\r\n"SecureDeleteAlgorithm"=dword:00000001\r\n"DelVARDLEHistory"=dword:00000001\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders]\r\n"History"="%s/History"\r\n' \
  "$sandbox" >"$sandbox/user.reg"
as_user=()
if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
  chmod 755 "$scratch"
  chown -R 65534:65534 "$sandbox"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
"${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$sandbox/home" LC_ALL=C \
  VARDLE_REGISTRY="$sandbox/user.reg" WINDIR="$sandbox/Windows" \
  VARDLE_LOG_DIR="$sandbox/state" "$program" /RUN
run_rc=$?
cat "$sandbox/state/vardle.log" 2>/dev/null | tr -d '\r'
check "vardle /RUN exits with 0" test "$run_rc" -eq 0
check "the store files are gone" test ! -e "$sandbox/History/index.dat" -a ! -e "$sandbox/History/sub/index.dat"
check "the log says so" grep -q "Deleted File: $sandbox/History/sub/index.dat" "$sandbox/state/vardle.log"
check "no log beside the installed program" test ! -e /usr/libexec/vardle/vardle.log

if command -v systemd-analyze >/dev/null; then
  echo "== systemd-analyze verify"
  # With man installed it also finds the pages the units' Documentation= names.
  man_check=--man=yes
  command -v man >/dev/null || man_check=--man=no
  check "the installed units verify" env XDG_RUNTIME_DIR="$scratch" systemd-analyze --user \
    "$man_check" verify /usr/lib/systemd/user/vardle-clean.service /usr/lib/systemd/user/vardle-clean.timer
else
  echo "(systemd-analyze not available: units not verified)"
fi

echo "== remove"
check "the package is removed" $sudo env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq vardle
left=()
while read -r file; do
  [[ -e $file || -L $file ]] && left+=("$file")
done <"$scratch/files"
for folder in /usr/libexec/vardle /usr/share/doc/vardle; do
  [[ -e $folder ]] && left+=("$folder")
done
[[ ${#left[@]} -gt 0 ]] && printf 'left behind: %s\n' "${left[@]}"
check "nothing of the package is left" test "${#left[@]}" -eq 0

finish
