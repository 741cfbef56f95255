#!/usr/bin/env bash
# The Windows half of the tests: builds the Win32 backend with mingw-w64
# (x86_64, plus an i686 build check), packs and checks the .zip, runs the
# unit tests under Wine through ctest, then the native end-to-end tests
# against vardle.exe under Wine.
# Needs mingw-w64 and wine64 (scripts/install-deps.sh windows). Exits non-zero
# on any failure and leaves "PASSED FAILED" test counts in build/win64/test-counts.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=wine-env.sh
source scripts/wine-env.sh || exit 1

jobs=2
win64=$root/build/win64
win32=$root/build/win32
native=$root/build/ci
prefix=$win64/wineprefix
counts=$win64/test-counts

passed=0
failed=0
status=0

fail() {
  echo "== $1: FAILED"
  failed=$((failed + 1))
  status=1
}

write_counts() {
  mkdir -p "$win64"
  echo "$passed $failed" >"$counts"
}

stop_wine() {
  vardle_wine_stop "$prefix"
}
trap 'stop_wine; write_counts' EXIT

# Adds the counts of a ctest or GoogleTest summary in file $1 to the totals.
add_ctest_counts() {
  local line all bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1)
  [[ -n "$line" ]] || return 1
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  all=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + all - bad))
  failed=$((failed + bad))
}

add_gtest_counts() {
  local ok bad
  ok=$(grep -E '^\[  PASSED  \] [0-9]+ tests?' "$1" | tail -1 | grep -oE '[0-9]+' | head -1)
  bad=$(grep -E '^\[  FAILED  \] [0-9]+ tests?' "$1" | tail -1 | grep -oE '[0-9]+' | head -1)
  [[ -n "$ok" || -n "$bad" ]] || return 1
  passed=$((passed + ${ok:-0}))
  failed=$((failed + ${bad:-0}))
}

# Counts a finished suite and reports it.
#   report_suite NAME EXIT_CODE COUNTER LOG   (COUNTER: add_ctest_counts or add_gtest_counts)
report_suite() {
  local name=$1 rc=$2 counter=$3 log=$4
  if ! "$counter" "$log"; then
    fail "$name (no summary)"
  elif [[ $rc -ne 0 ]]; then
    echo "== $name: FAILED"
    status=1
  else
    echo "== $name: passed"
  fi
}

# The prefix and its server first: the build already runs the unit test
# program under Wine to list its tests.
echo "== Wine prefix $prefix"
if ! vardle_wine_start "$prefix"; then
  fail "Wine prefix"
  exit 1
fi

echo "== Windows x86_64 build (mingw-w64)"
if ! { cmake --preset win64 >/dev/null && cmake --build --preset win64 -j"$jobs"; }; then
  fail "win64 build"
  exit 1
fi

# The .zip users unzip: both programs, the example settings, the Task
# Scheduler definition in UTF-16LE with its byte order mark, the README.
echo "== Windows .zip"
zip_checks() {
  local zip unpacked=$win64/zip-contents expected actual
  (cd "$win64" && rm -f vardle-*-win64.zip && cpack -G ZIP >/dev/null) || return 1
  zip=$(ls "$win64"/vardle-*-win64.zip) || return 1
  expected=$(printf '%s\n' README.md vardle-clean.xml vardle-settings.reg vardle.exe vardlectl.exe)
  actual=$(cmake -E tar tf "$zip" | sort)
  if [[ "$actual" != "$expected" ]]; then
    printf 'the .zip holds:\n%s\n' "$actual"
    return 1
  fi
  rm -rf "$unpacked" && mkdir -p "$unpacked" && (cd "$unpacked" && cmake -E tar xf "$zip") || return 1
  [[ $(head -c 2 "$unpacked/vardle-clean.xml" | od -An -tx1 | tr -d ' ') == fffe ]] || return 1
  # Each tool's whole output is taken before it is searched: under pipefail a
  # "grep -q" that stops reading early fails the pipe with the writer's SIGPIPE.
  local xml cui gui
  xml=$(iconv -f UTF-16LE -t UTF-8 "$unpacked/vardle-clean.xml") || return 1
  [[ $xml == *'vardle.exe</Command>'* ]] || return 1
  [[ $xml == *'vardlectl.exe</Command>'*'<Arguments>clean</Arguments>'* ]] || return 1
  # The log-on trigger names the registering user (every user's needs an administrator).
  [[ $xml == *'<UserId>%USERDOMAIN%\%USERNAME%</UserId>'* ]] || return 1
  [[ $(head -c 8 "$unpacked/vardle-settings.reg") == REGEDIT4 ]] || return 1
  # vardlectl.exe a console program, vardle.exe still a GUI one.
  cui=$(x86_64-w64-mingw32-objdump -p "$unpacked/vardlectl.exe") || return 1
  gui=$(x86_64-w64-mingw32-objdump -p "$unpacked/vardle.exe") || return 1
  grep -q 'Subsystem.*(Windows CUI)' <<<"$cui" || return 1
  grep -q 'Subsystem.*(Windows GUI)' <<<"$gui" || return 1
  echo "$zip"
}
if zip_checks; then
  echo "== Windows .zip: passed"
  passed=$((passed + 1))
else
  fail "Windows .zip"
fi

# The program itself, for 32 bits: nothing of it runs here (no 32-bit Wine).
echo "== Windows i686 build check"
if ! { cmake --preset win32 >/dev/null &&
  cmake --build --preset win32 -j"$jobs" --target vardle vardlectl vardle_hold_file; }; then
  fail "win32 build"
fi

echo "== Unit tests under Wine"
log=$(mktemp)
# Wine's loader now and then trips an assertion of its own at process exit
# after a test has passed ("Inconsistency detected by ld.so"): a failed test
# gets one more run.
ctest --preset win64 -j"$jobs" --repeat until-pass:2 2>&1 | tee "$log"
report_suite "unit tests under Wine" "${PIPESTATUS[0]}" add_ctest_counts "$log"

echo "== End-to-end tests: vardle.exe under Wine"
# The end-to-end program is a native one; it drives the Windows build.
if [[ ! -f "$native/build.ninja" ]]; then
  cmake --preset ci >/dev/null || fail "native configure"
fi
if ! cmake --build "$native" -j"$jobs" --target vardle_e2e_tests; then
  fail "native end-to-end build"
else
  # One process, so the cases run one after the other: they share the
  # prefix's registry and Windows folder.
  VARDLE_E2E_BACKEND=wine \
    VARDLE_E2E_PROGRAM=$win64/vardle.exe \
    VARDLE_E2E_COMPANION=$win64/vardlectl.exe \
    VARDLE_E2E_HOLDER=$win64/tests/vardle_hold_file.exe \
    WINEPREFIX=$prefix \
    "$native/tests/vardle_e2e_tests" 2>&1 | tee "$log"
  report_suite "end-to-end tests under Wine" "${PIPESTATUS[0]}" add_gtest_counts "$log"
fi
rm -f "$log"

echo "== Windows suites: $passed passed, $failed failed"
exit $status
