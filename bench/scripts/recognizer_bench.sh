#!/usr/bin/env bash
# Recogniser benchmark of the bundled voice against espeak-ng (not part of CI):
#   bench/scripts/recognizer_bench.sh [build dir]
# Installs the recogniser (Debian's pocketsphinx and its US English model) when
# missing, builds the library and the voice, and prints the figures that
# bench/README.md records.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build}

missing=()
for p in pocketsphinx pocketsphinx-en-us sox; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "recognizer_bench: install as root first: ${missing[*]}" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$root/scripts/bootstrap"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target velto bundled_voice
# The interpreter the build chose (the CMake cache variable VELTO_PYTHON).
python=$(sed -n 's/^VELTO_PYTHON:FILEPATH=//p' "$build/CMakeCache.txt")
"$python" "$root/bench/scripts/recognizer_bench.py" --lib "$build/libvelto.so" \
  --model "$build/voices/velto-en-us.onnx" "${@:2}"
