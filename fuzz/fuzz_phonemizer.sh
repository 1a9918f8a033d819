#!/usr/bin/env bash
# Usage: fuzz_phonemizer.sh <fuzz build dir> [minutes] [processes] [out dir] [voices...]
# The open-ended fuzzing of espeak-ng behind the guard and the phonemizer
# helper, outside CI: `processes` fuzzers (default 6) run at the lowest
# priority for `minutes` (default 60), the voices (default 24 of them) dealt
# out among them. A helper that dies or stalls is a finding, written to
# <out>/findings/<voice>-<hash>.txt with the library's line in
# <out>/findings/deaths.log; a fuzzer that stops early means the host
# itself failed, which is a bug in velto. Prints the deaths per voice at the
# end.
set -euo pipefail
build=$1
minutes=${2:-60}
processes=${3:-6}
out=${4:-$build/phonemizer-campaign}
shift $(($# < 4 ? $# : 4))
voices=("$@")
[ ${#voices[@]} -gt 0 ] || voices=(en-us de fr es ru hi vi yue cmn ar it pt pl nl sv tr el ja ko fa hu cs ta th)
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

mkdir -p "$out/bin" "$out/findings"
# Copies, so that rebuilding the tree does not change a running campaign.
cp "$build/fuzz/fuzz_phonemize" "$build/velto-phonemizer" "$out/bin/"

pids=()
for ((job = 0; job < processes; ++job)); do
  group=()
  for ((i = job; i < ${#voices[@]}; i += processes)); do group+=("${voices[i]}"); done
  [ ${#group[@]} -gt 0 ] || continue
  corpus=$out/corpus-$job
  mkdir -p "$corpus"
  cp -n "$source_dir"/seeds/fuzz_phonemize/* "$corpus"/ 2>/dev/null || true
  list=$(IFS=,; echo "${group[*]}")
  echo "fuzzer $job: ${group[*]}"
  VELTO_PHONEMIZER="$out/bin/velto-phonemizer" VELTO_FUZZ_VOICES="$list" VELTO_FUZZ_FINDINGS="$out/findings" \
  ASAN_OPTIONS=symbolize=0:detect_leaks=0 VELTO_LOG_LEVEL=errors \
    nice -n 19 "$out/bin/fuzz_phonemize" "$corpus" -max_total_time=$((minutes * 60)) -timeout=60 -max_len=8192 \
    -seed=$((job + 1)) -print_final_stats=1 >"$out/fuzzer-$job.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ $status -eq 0 ] || echo "a fuzzer stopped with a failure of the host: see $out/fuzzer-*.log"

echo "helper deaths per voice: distinct inputs, then how the helper ended"
/usr/bin/python3 - "$out/findings/deaths.log" "${voices[@]}" <<'PY'
import collections, re, sys
inputs, kinds = collections.defaultdict(set), collections.defaultdict(collections.Counter)
try:
    for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
        voice, digest, text = line.rstrip("\n").split("\t", 2)
        inputs[voice].add(digest)
        kinds[voice][re.sub(r"^espeak-ng phonemizer | \(voice.*", "", text)] += 1
except FileNotFoundError:
    pass
for voice in sys.argv[2:]:
    print(f"{voice}\t{len(inputs[voice])}\t" + "; ".join(f"{k} x{n}" for k, n in kinds[voice].most_common()))
PY
exit $status
