#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the library into a temporary prefix and builds a C99 program against
# it twice, with pkg-config and with find_package; each converts fixtures under
# two option sets and must write exactly the bytes the tracmeld command writes.
#   consumer_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "consumer_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name tracmeld.pc)")/..
export PKG_CONFIG_PATH="$libdir/pkgconfig"
export LD_LIBRARY_PATH="$libdir"

# shellcheck disable=SC2046
cc -std=c99 -pedantic -Wall -Wextra -Werror -o "$work/consumer_pc" "$source/tests/api/consumer.c" \
    $(pkg-config --cflags --libs tracmeld) || fail "pkg-config build failed"
version=$(pkg-config --modversion tracmeld)

cmake -S "$source/tests/api/cmake_consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null || fail "find_package(tracmeld) failed"
cmake --build "$work/cmake" >/dev/null || fail "find_package build failed"

for fixture in "$source/samples/song-format1.mid" "$source/fuzz/corpus/"*.mid; do
    for options in "" -ro; do
        "$build/tracmeld" $options "$fixture" "$work/expected.mid" >/dev/null && expected=0 || expected=1
        for consumer in "$work/consumer_pc" "$work/cmake/consumer_shared" "$work/cmake/consumer_static"; do
            rm -f "$work/got.mid"
            status=0
            "$consumer" "$fixture" "$work/got.mid" $options >"$work/line" || status=$?
            [ $status -le 1 ] || fail "$consumer: status $status on $fixture"
            [ "$(cut -d' ' -f1 "$work/line")" = "$version" ] || fail "$consumer: version differs from tracmeld.pc"
            [ $status -eq $expected ] || fail "$consumer $options $fixture: status $status, tool $expected"
            if [ $expected -eq 0 ]; then
                cmp -s "$work/expected.mid" "$work/got.mid" || fail "$consumer $options $fixture: bytes differ"
            fi
        done
    done
done
# The shared program really uses the installed shared library.
ldd "$work/consumer_pc" | grep -q "$libdir.*libtracmeld.so.1" || ldd "$work/consumer_pc" | grep -q "libtracmeld.so.1 => $work" ||
    fail "consumer_pc does not load the installed libtracmeld.so.1"
echo "consumer_test: ok"
