#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in a
# build directory of their own and runs each for a bounded time, starting from its committed seed
# corpus. Fails on any finding; the input that caused it is left in $FUZZ_BUILD/fuzz-artifacts.
#   FUZZ_SECONDS  time per target (default 60)
#   FUZZ_BUILD    build directory (default build-fuzz)
#   FUZZ_TARGETS  the targets to run (default: all of fuzz/*_fuzz.cpp)
#   WERROR        ON: compiler warnings are errors (make test sets it)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-2}
if [ -z "${FUZZ_TARGETS:-}" ]; then
  FUZZ_TARGETS=$(for f in fuzz/*_fuzz.cpp; do basename "$f" _fuzz.cpp; done)
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOK_SANITIZE=ON -DZOK_FUZZ=ON -DZOK_TESTS=OFF -DZOK_WERROR="${WERROR:-OFF}" >/dev/null
targets=()
for target in $FUZZ_TARGETS; do targets+=("${target}_fuzz"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

failed=0
for target in $FUZZ_TARGETS; do
  # New inputs go to a corpus in the build directory; the committed seeds stay as they are.
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  log="$build/fuzz-$target.log"
  mkdir -p "$corpus" "$artifacts"
  # Command lines, patterns and names are short; files and texts get room for a few chunks.
  case "$target" in
    switches | wildcard) max_len=256 ;;
    *) max_len=4096 ;;
  esac
  options=(-max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=4096
           -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [ -f "fuzz/$target.dict" ]; then options+=(-dict="fuzz/$target.dict"); fi
  echo "fuzzing $target for ${seconds}s"
  if "$build/${target}_fuzz" "${options[@]}" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec)' "$log" || true
  else
    echo "FINDING in $target (log: $log, input in $artifacts):"
    grep -E -A3 'broken rule|ERROR:|runtime error' "$log" | head -40 || tail -40 "$log"
    failed=1
  fi
done
exit $failed
