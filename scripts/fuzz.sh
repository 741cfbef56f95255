#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang with ASan and UBSan) and
# runs each one on its seed corpus for a while.
#   scripts/fuzz.sh                    60 s per target (what CI runs)
#   scripts/fuzz.sh 3600               the long run (see fuzz/README.md)
#   scripts/fuzz.sh 300 reg_file       one target
# Ends with status 1 when a target crashes, fails one of its checks, leaks,
# runs out of memory or takes longer than 10 s on one input (a hang). The
# input that did it is left in build/fuzz/findings/; new inputs that reach
# more code collect in build/fuzz/corpus/ and are reused by the next run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(reg_file reg_file_edit command_line timestamp)

scripts/install-deps.sh
mkdir -p build
if ! { cmake --preset fuzz && cmake --build --preset fuzz -j2 --target "${targets[@]/#/fuzz_}"; } \
  >build/fuzz.build.log 2>&1; then
  tail -40 build/fuzz.build.log
  echo "== fuzz: build FAILED (log: build/fuzz.build.log)"
  exit 1
fi

status=0
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  findings=build/fuzz/findings/$target
  mkdir -p "$corpus" "$findings"
  log=build/fuzz/$target.log
  started=$(date +%s)
  # The first folder receives new inputs; the seeds in fuzz/ are only read.
  if "build/fuzz/fuzz/fuzz_$target" "$corpus" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1; then
    result=passed
  else
    result=FAILED
    status=1
    tail -40 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "== fuzz $target: $result, ${runs:-?} inputs in $(($(date +%s) - started)) s (log: $log)"
done
exit $status
