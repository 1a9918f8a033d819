#!/usr/bin/env bash
# Usage: check_install.sh <build dir> <source dir>
# Installs velto into a scratch prefix, then builds and runs a consumer
# against the installed files twice: with pkg-config, and with CMake's
# find_package. Catches a header or library that does not install, and a
# library that does not find ONNX Runtime beside itself.
set -euo pipefail
build=$1 source=$2
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libvelto.so' | head -n1)")
test -e "$libdir/libonnxruntime.so.1" || { echo "ONNX Runtime not installed beside libvelto.so"; exit 1; }
# The consumers' velto_init starts it: the installed library finds it there.
test -x "$prefix/libexec/velto/velto-phonemizer" || { echo "velto-phonemizer not installed in libexec/velto"; exit 1; }

PKG_CONFIG_PATH=$libdir/pkgconfig cc -std=c99 -Wall -Werror -o "$work/pc_consumer" "$source/tests/consumer/consumer.c" \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs velto) -Wl,-rpath,"$libdir"
"$work/pc_consumer" 2>/dev/null

cmake -S "$source/tests/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer" 2>/dev/null

# The installed program finds the installed library beside it, and the
# installed bundled voice (when there is one) under share/velto/voices.
used=$(ldd "$prefix/bin/velto" | sed -n 's/.*libvelto\.so\.1 => \([^ ]*\) .*/\1/p')
[ -n "$used" ] && [ "$(realpath "$used")" = "$(realpath "$libdir/libvelto.so.1")" ] ||
  { echo "bin/velto uses ${used:-no libvelto.so.1}, not the one in $libdir"; exit 1; }
test "$("$prefix/bin/velto" --version)" = "velto 1.0.0" || { echo "bin/velto --version failed"; exit 1; }
if [ -e "$prefix/share/velto/voices/velto-en-us.onnx" ]; then
  "$prefix/bin/velto" --info 2>/dev/null | grep -q "^model: $prefix/bin/../share/velto/voices/velto-en-us.onnx$" ||
    { echo "bin/velto does not find the installed voice"; exit 1; }
  "$prefix/bin/velto" -q "Installed." -o "$work/installed.wav" ||
    { echo "bin/velto cannot speak with the installed voice"; exit 1; }
fi
echo "installed velto builds and runs from pkg-config and find_package; bin/velto runs"
