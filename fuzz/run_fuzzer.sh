#!/usr/bin/env bash
# Usage: run_fuzzer.sh <fuzzer> <seed dir> <scratch corpus dir> <runs> [extra libFuzzer flags]
# Replays the seeds, then fuzzes the given number of inputs from a fixed seed
# (one job), so every run makes the same inputs.
set -euo pipefail
fuzzer=$1 seeds=$2 corpus=$3 runs=$4
shift 4
rm -rf "$corpus"
mkdir -p "$corpus"
cp -r "$seeds"/. "$corpus"/
exec "$fuzzer" "$corpus" -seed=1 -runs="$runs" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 "$@"
