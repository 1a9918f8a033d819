#!/usr/bin/env bash
# Usage: check_exports.sh libvelto.so velto.map
# Fails when the library's dynamic symbols differ from the names in the
# version script, when it imports anything from ONNX Runtime but
# OrtGetApiBase, or when its run path is not the documented one.
set -euo pipefail
lib=$1
map=$2

expected=$(grep -E '^\s+[a-z_]+;' "$map" | tr -d ' ;' | sort)
exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sed 's/@.*//' | sort)
if [ "$expected" != "$exported" ]; then
  echo "exported symbols differ from $map:"
  diff <(echo "$expected") <(echo "$exported") || true
  exit 1
fi

ort_imports=$(nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//' | grep -E '^Ort' | sort || true)
if [ "$ort_imports" != "OrtGetApiBase" ]; then
  echo "ONNX Runtime imports should be OrtGetApiBase only, got: $ort_imports"
  exit 1
fi
readelf -d "$lib" | grep -q 'NEEDED.*libonnxruntime.so.1' || { echo "libonnxruntime.so.1 is not needed"; exit 1; }

runpath=$(readelf -d "$lib" | sed -n 's/.*\(RUNPATH\|RPATH\).*\[\(.*\)\]/\2/p')
if [ "$runpath" != '$ORIGIN:$ORIGIN/deps/onnxruntime-linux-x64-1.26.0/lib' ]; then
  echo "unexpected run path: $runpath"
  exit 1
fi
echo "exports and imports as expected"
