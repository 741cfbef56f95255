#!/usr/bin/env bash
# Builds vardle and runs every test: the native build (POSIX backend) with its
# unit and end-to-end tests, the Windows build (Win32 backend, mingw-w64) with
# the same tests under Wine, the native suite again under AddressSanitizer +
# UndefinedBehaviorSanitizer and ThreadSanitizer, the packaging stage (the
# .deb built, checked, installed, run and removed: scripts/package.sh), and a
# short fuzzing run of the parsers. Installs what it needs with apt-get.
#   VARDLE_SKIP_WINDOWS=1 scripts/test.sh   without the Windows suites
#   VARDLE_QUICK=1 scripts/test.sh          native suite only
set -euo pipefail
cd "$(dirname "$0")/.."

windows=1
hardening=1
[[ "${VARDLE_SKIP_WINDOWS:-0}" == "1" ]] && windows=0
if [[ "${VARDLE_QUICK:-0}" == "1" ]]; then
  windows=0
  hardening=0
fi

if [[ $windows -eq 1 ]]; then
  scripts/install-deps.sh windows
else
  scripts/install-deps.sh
fi

total_passed=0
total_failed=0
status=0

# Adds the counts of the ctest summary in file $1 to the totals; a missing
# summary counts as a failure.
add_ctest_counts() {
  local line failed all
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" 2>/dev/null | tail -1 || true)
  if [[ -z "$line" ]]; then
    total_failed=$((total_failed + 1))
    return 1
  fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  all=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  total_passed=$((total_passed + all - failed))
  total_failed=$((total_failed + failed))
}

report() {
  if [[ $2 -ne 0 ]]; then
    echo "== $1: FAILED"
    status=1
  else
    echo "== $1: passed"
  fi
}

echo "== Native build (POSIX backend)"
cmake --preset ci >/dev/null
cmake --build --preset ci
native_log=$(mktemp)
rc=0
ctest --preset ci -j2 2>&1 | tee "$native_log" || rc=$?
add_ctest_counts "$native_log" || rc=1
rm -f "$native_log"
report "native tests" $rc

if [[ $windows -eq 1 ]]; then
  echo "== Windows build (Win32 backend) under Wine"
  rc=0
  scripts/test-windows.sh || rc=$?
  # test-windows.sh leaves "PASSED FAILED" here.
  if [[ -f build/win64/test-counts ]]; then
    read -r p f <build/win64/test-counts
    total_passed=$((total_passed + p))
    total_failed=$((total_failed + f))
  else
    total_failed=$((total_failed + 1))
    rc=1
  fi
  report "Windows suites" $rc
fi

if [[ $hardening -eq 1 ]]; then
  echo "== Packaging (.deb, lintian, install, run, remove)"
  rc=0
  scripts/package.sh || rc=$?
  # package.sh leaves "PASSED FAILED" here.
  if [[ -f build/package/test-counts ]]; then
    read -r p f <build/package/test-counts
    total_passed=$((total_passed + p))
    total_failed=$((total_failed + f))
  else
    total_failed=$((total_failed + 1))
    rc=1
  fi
  report "packaging" $rc

  echo "== Sanitizers"
  rc=0
  scripts/sanitizers.sh || rc=$?
  for preset in asan tsan; do
    add_ctest_counts "build/$preset/ctest.log" || rc=1
  done
  report "sanitizer suites" $rc

  echo "== Fuzzing (60 s per target)"
  rc=0
  scripts/fuzz.sh 60 || rc=$?
  report "fuzzing" $rc
fi

echo
echo "all suites: $total_passed passed, $total_failed failed"
exit $status
