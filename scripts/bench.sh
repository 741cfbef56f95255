#!/usr/bin/env bash
# Builds the benchmarks (preset "bench": optimised, no tests) and runs them:
# the comparison of vardle with the disk's limit, GNU shred and find (one
# table of ratios), then the Google Benchmark programs of the pure hot code.
# Takes a few minutes and about 5 GiB of free disk for a while.
#   REPS=5 scripts/bench.sh               more rounds per case (default 3)
#   CASES="wipe small" scripts/bench.sh   some cases only (wipe ctl verify small search deep memory places)
#   VARDLE_BENCH_WORK=DIR scripts/bench.sh   work folder (default build/bench-work)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

work=${VARDLE_BENCH_WORK:-build/bench-work}
bench/compare.sh build/bench "$work"

echo
echo "Google Benchmark: the pure hot code"
build/bench/bench/vardle_bench_micro --benchmark_min_time=0.2
