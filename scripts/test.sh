#!/usr/bin/env bash
# Builds vardle and runs every test: the native build (POSIX backend) with its
# unit and end-to-end tests, then the Windows build (Win32 backend, mingw-w64)
# with the same tests under Wine. Installs what it needs with apt-get.
#   VARDLE_SKIP_WINDOWS=1 scripts/test.sh   native suite only
set -euo pipefail
cd "$(dirname "$0")/.."

windows=1
[[ "${VARDLE_SKIP_WINDOWS:-0}" == "1" ]] && windows=0

if [[ $windows -eq 1 ]]; then
  scripts/install-deps.sh windows
else
  scripts/install-deps.sh
fi

total_passed=0
total_failed=0
status=0

# Runs ctest, echoing its output, and adds its counts to the totals.
run_ctest() {
  local label=$1
  shift
  local log
  log=$(mktemp)
  local rc=0
  ctest "$@" 2>&1 | tee "$log" || rc=$?
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [[ -n "$line" ]]; then
    local failed all
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    all=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    total_passed=$((total_passed + all - failed))
    total_failed=$((total_failed + failed))
  else
    total_failed=$((total_failed + 1))
    rc=1
  fi
  rm -f "$log"
  if [[ $rc -ne 0 ]]; then
    echo "== $label: FAILED"
    status=1
  else
    echo "== $label: passed"
  fi
}

echo "== Native build (POSIX backend)"
cmake --preset ci >/dev/null
cmake --build --preset ci
run_ctest "native tests" --preset ci -j2

if [[ $windows -eq 1 ]]; then
  echo "== Windows build (Win32 backend) under Wine"
  if ! scripts/test-windows.sh; then
    status=1
  fi
  # test-windows.sh leaves its counts here.
  if [[ -f build/win64/test-counts ]]; then
    read -r p f <build/win64/test-counts
    total_passed=$((total_passed + p))
    total_failed=$((total_failed + f))
  else
    total_failed=$((total_failed + 1))
    status=1
  fi
fi

echo
echo "all suites: $total_passed passed, $total_failed failed"
exit $status
