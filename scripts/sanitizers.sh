#!/usr/bin/env bash
# Builds the native test suite with sanitizers and runs it: the unit tests,
# the end-to-end tests (the program they drive is built the same way) and the
# fuzz corpus replays.
#   asan   AddressSanitizer + UndefinedBehaviorSanitizer (clang)
#   tsan   ThreadSanitizer (clang): the worker thread, the shared random
#          generator, the in-use probe racing other processes
#   scripts/sanitizers.sh             both presets
#   scripts/sanitizers.sh tsan        one of them
# A sanitizer report fails the test it happens in: the test binaries and the
# program exit with 86 (ASan, LeakSanitizer), 87 (UBSan) or 88 (TSan).
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[[ ${#presets[@]} -eq 0 ]] && presets=(asan tsan)

scripts/install-deps.sh

export ASAN_OPTIONS=detect_leaks=1:exitcode=86:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export LSAN_OPTIONS=exitcode=86
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=87
export TSAN_OPTIONS=halt_on_error=1:exitcode=88:second_deadlock_stack=1

# ThreadSanitizer of clang 14 cannot map its shadow memory when the kernel
# randomises mmap with more bits than it expects (vm.mmap_rnd_bits > 28 on
# newer kernels): then the suite runs without address randomisation.
tsan_runner() {
  local probe=build/tsan/tests/vardle_unit_tests
  if "$probe" --gtest_list_tests >/dev/null 2>build/tsan/probe.log; then
    return 0
  fi
  if grep -q "unexpected memory mapping" build/tsan/probe.log &&
    setarch "$(uname -m)" -R "$probe" --gtest_list_tests >/dev/null 2>&1; then
    echo "setarch $(uname -m) -R"
    return 0
  fi
  cat build/tsan/probe.log >&2
  return 1
}

status=0
mkdir -p build
for preset in "${presets[@]}"; do
  started=$(date +%s)
  echo "== $preset: build"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j2; } >"build/$preset.build.log" 2>&1; then
    tail -40 "build/$preset.build.log"
    echo "== $preset: build FAILED (log: build/$preset.build.log)"
    status=1
    continue
  fi
  runner=""
  if [[ $preset == tsan ]]; then
    if ! runner=$(tsan_runner); then
      echo "== tsan: ThreadSanitizer cannot run here"
      status=1
      continue
    fi
    [[ -n $runner ]] && echo "== tsan: running under '$runner'"
  fi
  echo "== $preset: test"
  # shellcheck disable=SC2086  # $runner is a command and its arguments
  if $runner ctest --preset "$preset" -j2 >"build/$preset/ctest.log" 2>&1; then
    result=passed
  else
    result=FAILED
    status=1
    grep -E -A30 'ERROR: (Address|Leak|Thread|UndefinedBehavior)Sanitizer|runtime error:|WARNING: ThreadSanitizer|\*\*\*Failed|Failed  ' \
      "build/$preset/ctest.log" | head -200 || true
  fi
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed' "build/$preset/ctest.log" || echo "no summary")
  echo "== $preset: $result ($summary) in $(($(date +%s) - started)) s (log: build/$preset/ctest.log)"
done
exit $status
