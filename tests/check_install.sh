#!/usr/bin/env bash
# Usage: check_install.sh <build dir> <source dir>
# Follows the README's "Using it from C" steps in a scratch home: make's
# install target puts velto into $HOME/.local, and the README's C program is
# built there with pkg-config and run with the installed bundled voice. Then
# a consumer is built against the same prefix with pkg-config and with
# CMake's find_package, and the installed command and speech-dispatcher
# module are run. Catches a header or library that does not install, a
# velto.pc that does not build, a library that does not find ONNX Runtime or
# its helper beside itself, a module that is not where speech-dispatcher
# looks for modules under the prefix, and a README whose steps do not work as
# written.
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home=$work/home prefix=$work/home/.local
mkdir -p "$home" "$work/readme"

# The README's shell steps, the first sh block of its C section. Its make
# line runs against this build (-o build: nothing is rebuilt or
# reconfigured), without the jobserver of a make that may run this test.
steps=$(awk '/^## Using it from C/ { in_section = 1 }
             in_section && /^```sh$/ { in_block = 1; next }
             in_block && /^```$/ { exit }
             in_block { print }' "$source/README.md")
case $steps in
  "make install PREFIX=\$HOME/.local"*) ;;
  *) echo "the README's C section does not start with make install PREFIX=\$HOME/.local:"; echo "$steps"; exit 1 ;;
esac
readme_make() { env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -C "$source" -o build BUILD="$build" "$@" >/dev/null; }
if [ ! -e "$build/voices/velto-en-us.onnx" ]; then
  steps=$(printf '%s\n' "$steps" | grep -v '^\./a\.out')  # no bundled voice built: build the example only
fi
cmake -DREADME="$source/README.md" -DOUT="$work/readme/hello.c" -P "$source/tests/extract_readme_example.cmake"
ran=$(cd "$work/readme" && HOME=$home && eval "$(printf '%s\n' "$steps" | sed 's/^make /readme_make /')" 2>&1) ||
  { echo "the README's C steps failed:"; echo "$ran"; exit 1; }
if [ -e "$build/voices/velto-en-us.onnx" ]; then
  printf '%s\n' "$ran" | grep -q "^wrote hello.wav at 22050 Hz$" ||
    { echo "the README's C example did not speak:"; echo "$ran"; exit 1; }
  test -s "$work/readme/hello.wav" || { echo "the README's C example wrote no hello.wav"; exit 1; }
fi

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
# sd_velto where speech-dispatcher looks for modules under the prefix, with
# its velto.conf where speech-dispatcher looks for theirs; started as the
# daemon starts it, it finds the installed library and voice.
module=$prefix/lib/speech-dispatcher-modules/sd_velto conf=$prefix/etc/speech-dispatcher/modules/velto.conf
test -x "$module" || { echo "sd_velto not installed in lib/speech-dispatcher-modules"; exit 1; }
test -f "$conf" || { echo "velto.conf not installed in etc/speech-dispatcher/modules"; exit 1; }
used=$(ldd "$module" | sed -n 's/.*libvelto\.so\.1 => \([^ ]*\) .*/\1/p')
[ -n "$used" ] && [ "$(realpath "$used")" = "$(realpath "$libdir/libvelto.so.1")" ] ||
  { echo "sd_velto uses ${used:-no libvelto.so.1}, not the one in $libdir"; exit 1; }
if [ -e "$prefix/share/velto/voices/velto-en-us.onnx" ]; then
  replies=$(printf 'INIT\nLIST VOICES\nQUIT\n' | "$module" "$conf" 2>&1)
  expected=$(printf '299 OK LOADED SUCCESSFULLY\n200-velto-en-us\ten-us\tnone\n200 OK VOICE LIST SENT\n210 OK QUIT')
  [ "$(printf '%s\n' "$replies" | grep -v '^299-\|^\[velto\]')" = "$expected" ] ||
    { echo "the installed sd_velto does not start with the installed voice:"; echo "$replies"; exit 1; }
fi
echo "the README's C steps work; installed velto builds from pkg-config and find_package; bin/velto and sd_velto run"
