#!/bin/sh
# Without GoogleTest zok configures with a one-line note, leaves the tests out and builds.
# GoogleTest is hidden from CMake's search, so the test runs on a machine that has it.
# Usage: no_gtest_test.sh BUILD_DIR [CMAKE_ARGS...]
set -eu
build=$1
shift
source=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "no-GoogleTest test: $*" >&2; exit 1; }

rm -rf "$build"
log=$(cmake -S "$source" -B "$build" "$@" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1) ||
  { echo "$log" >&2; fail "configuring failed (above)"; }
note="-- GoogleTest not found (libgtest-dev): the tests are left out"
[ "$(echo "$log" | grep -c -F -x -e "$note")" = 1 ] || { echo "$log" >&2; fail "no note: $note"; }
cmake --build "$build" -j "${JOBS:-2}" || fail "building failed"
[ -x "$build/zok" ] || fail "no zok in $build"
# Not a single test target: the build needs nothing of GoogleTest.
for target in zok_unit_tests zok_e2e_tests zok_tty_tests zok_crasher libzok_test_support.a; do
  ! [ -e "$build/$target" ] || fail "$target was built"
done
version=$("$build/zok" --version) || fail "zok --version failed: $version"
echo "no-GoogleTest test passed: $version"
