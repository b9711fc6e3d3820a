#!/usr/bin/env bash
# The one test command: set-up when needed, then the Linux build, the Linux
# AddressSanitizer + UndefinedBehaviorSanitizer build, the Linux
# ThreadSanitizer build and the Windows build, each with its unit and
# end-to-end tests (Windows under Wine), then short fuzzing runs. Ends with
# "N passed, M failed".
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh || { echo "set-up failed"; echo "0 passed, 1 failed"; exit 1; }
deps_root="${QPD_DEPS_ROOT:-$HOME/.cache/quorbell-deps}"
prefix="$(cat "$deps_root/current")"
linux_curl=-DQPD_LINUX_CURL_PREFIX="$(cat "$deps_root/current-linux")"
jobs="$(nproc)"

export WINEPREFIX="$root/build-win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8  # Wine reads the command line in the locale's encoding
# Compiled objects are kept between runs, also across fresh clones.
# The build folder is left out of the hash so that a clone elsewhere hits the
# same objects (their debug information may name the first clone's folder).
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorbell-ccache}" CCACHE_BASEDIR="$root" CCACHE_MAXSIZE=8G
export CCACHE_NOHASHDIR=1
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
passed=0
failed=0

# Runs ctest in a build directory and adds its counts to the totals.
run_ctest() {  # dir label ctest-args...
  local dir=$1 label=$2 log
  shift 2
  log="$dir/ctest.log"
  echo "== $label: tests"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error "$@" >"$log" 2>&1
  grep -E "(Failed|\*\*\*)" "$log" | grep -vE "^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed" | head -n 200
  local summary total bad
  summary=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$log" | tail -n1)
  if [[ -z "$summary" ]]; then
    echo "$label: no test summary"; tail -n 40 "$log"; failed=$((failed + 1)); return
  fi
  echo "$label: $summary"
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

build() {  # dir label cmake-args...
  local dir=$1 label=$2; shift 2
  echo "== $label: build"
  if ! cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; failed=$((failed + 1)); return 1
  fi
  if ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    grep -E "error|Error" "$dir.build.log" | head -n 60; failed=$((failed + 1)); return 1
  fi
}

if build build "Linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$linux_curl"; then run_ctest build "Linux"; fi
if build build-asan "Linux ASan+UBSan" -DCMAKE_BUILD_TYPE=Debug -DQPD_SANITIZE=ON "$linux_curl"; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan "Linux ASan+UBSan"
fi
# ThreadSanitizer with clang: g++ 12 refuses asio's thread fences under it.
if build build-tsan "Linux ThreadSanitizer" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQPD_TSAN=ON "$linux_curl" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14; then
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions='$root/scripts/tsan.supp'" \
    run_ctest build-tsan "Linux ThreadSanitizer"
fi
if build build-win "Windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DQPD_DEPS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release; then
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -p 600 >/dev/null 2>&1 || true
  headers=$(x86_64-w64-mingw32-objdump -p build-win/quorbell-plugdock.exe)
  if grep -q "Subsystem.*(Windows GUI)" <<<"$headers"; then
    passed=$((passed + 1)); echo "Windows: exe is a GUI-subsystem program"
  else
    failed=$((failed + 1)); echo "Windows: exe is not a GUI-subsystem program"
  fi
  if grep "DLL Name" <<<"$headers" |
    grep -viE "(kernel32|user32|advapi32|ws2_32|crypt32|bcrypt|secur32|shell32|normaliz|iphlpapi|msvcrt|mswsock|gdi32|ole32|rpcrt4|api-ms-win-.*)\.dll"; then
    failed=$((failed + 1)); echo "Windows: exe needs a DLL beyond those of Windows"
  else
    passed=$((passed + 1)); echo "Windows: exe needs only system DLLs"
  fi
  # Now and then a Wine process hangs on its way out when the machine is
  # loaded; a unit binary that times out is run once more.
  run_ctest build-win "Windows under Wine" --repeat after-timeout:2
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
fi

# Short libFuzzer runs in the clang build (build-fuzz): each target counts as one test.
echo "== Fuzzing: 10 s per target"
fuzz_out=$(bash scripts/fuzz.sh 10 2>&1)
fuzz_status=$?
echo "$fuzz_out"
passed=$((passed + $(grep -c "^fuzz: .* passed" <<<"$fuzz_out")))
fuzz_failed=$(grep -c "^fuzz: .* failed" <<<"$fuzz_out")
((fuzz_status == 0 || fuzz_failed > 0)) || fuzz_failed=1
failed=$((failed + fuzz_failed))

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
