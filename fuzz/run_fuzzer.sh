#!/usr/bin/env bash
# Usage: run_fuzzer.sh <fuzzer> <seed dir> <scratch corpus dir> <seconds> [extra libFuzzer flags]
# Replays the seeds, then fuzzes for the given time (one job).
set -euo pipefail
fuzzer=$1 seeds=$2 corpus=$3 seconds=$4
shift 4
rm -rf "$corpus"
mkdir -p "$corpus"
cp -r "$seeds"/. "$corpus"/
exec "$fuzzer" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 "$@"
