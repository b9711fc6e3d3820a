#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, QPD_FUZZ=ON) and runs each for a set
# time on a fresh copy of its seed corpus from tests/fuzz/corpus, with the
# tokens of tests/fuzz/dict/<target>.dict to mutate with. An input
# that crashes a target or breaks one of its properties is saved in
# tests/fuzz/crashes/ as <target>-crash-<hash> (or -timeout-, -oom-) and
# makes the script fail. Prints one line per target, "fuzz: <target> passed"
# or "fuzz: <target> failed", with the number of inputs run.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

seconds="${1:-60}"
shift $(($# > 0 ? 1 : 0))
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in tests/fuzz/*_fuzz.cpp; do
    f="${f##*/}"
    targets+=("${f%_fuzz.cpp}")
  done
fi
build="${QPD_FUZZ_BUILD:-$root/build-fuzz}"
crashes="$root/tests/fuzz/crashes"

mkdir -p "$build"
# A folder set up with another compiler starts afresh: switching compilers
# makes CMake drop its cache, QPD_FUZZ included.
cache="$build/CMakeCache.txt"
if [[ -f "$cache" ]] && ! grep -q "^CMAKE_CXX_COMPILER:.*=.*clang++-14$" "$cache"; then
  rm -rf "$cache" "$build/CMakeFiles"
fi
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQPD_FUZZ=ON >"$build/fuzz-configure.log" 2>&1; then
  tail -n 40 "$build/fuzz-configure.log"; echo "fuzz: build failed"; exit 2
fi
if ! cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}" \
  >"$build/fuzz-build.log" 2>&1; then
  grep -E "error|Error" "$build/fuzz-build.log" | head -n 60; echo "fuzz: build failed"; exit 2
fi

# The targets that write files do so in RAM when the machine offers it.
scratch_base=/dev/shm
[[ -d "$scratch_base" && -w "$scratch_base" ]] || scratch_base="$build"
scratch="$(mktemp -d "$scratch_base/qpd-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

failed=0
for t in "${targets[@]}"; do
  work="$build/fuzz-corpus/$t"
  log="$build/fuzz-$t.log"
  rm -rf "$work"
  mkdir -p "$work" "$crashes"
  cp tests/fuzz/corpus/"$t"/* "$work"/
  QPD_TEST_TMP="$scratch" "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 -dict="tests/fuzz/dict/$t.dict" \
    -artifact_prefix="$crashes/$t-" "$work" >"$log" 2>&1
  rc=$?
  runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -n1)
  if ((rc == 0)); then
    echo "fuzz: $t passed (${runs:-0} inputs in ${seconds} s)"
  else
    failed=$((failed + 1))
    grep -E "property violated|ERROR: |SUMMARY: |Test unit written to" "$log" | head -n 10
    echo "fuzz: $t failed (exit status $rc, ${runs:-?} inputs; log $log)"
  fi
done
((failed == 0))
