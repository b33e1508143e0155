#!/usr/bin/env bash
# The test command: installs what the machine lacks, builds Q-RELAY and Q-LAUNCH for Linux and
# for 32-bit Windows with warnings as errors, and runs every test:
#   build/linux  the native build (clang, AddressSanitizer + UBSan, with the fuzz targets): unit and
#                end-to-end tests, the latter also with the Windows programs under wine, and every
#                fuzz target of fuzz/ for a few seconds from its seeds
#   build/tsan   native unit and end-to-end tests under ThreadSanitizer (g++), and the benchmarks
#                built, not run
#   build/win32  the Windows build; its unit tests run under wine
# and then the release command (scripts/release.sh) with its packages checked.
# One sanitized native build carries the end-to-end tests, so that the real programs are checked
# for memory faults on every run without building the tree once more for it.
# A failing test does not stop the run, so one run shows every failure; a failing build does.
# The last line is the summary over all suites, in CTest's own form. Exit code 0 only when every
# build succeeded and every test passed.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

jobs=${QRELAY_JOBS:-2}
# Most end-to-end tests wait: on servers, on wine, on the agent's own start-up pauses. More of them
# at once than there are cores keeps the machine busy without slowing any one down much.
test_jobs=${QRELAY_TEST_JOBS:-4}
build=$root/build
script_start=$SECONDS

heading() {
  echo
  echo "======== $* ========"
}

stage_start=0
begin_stage() {
  heading "$1"
  stage_start=$SECONDS
}
end_stage() {
  echo "-------- $1: $((SECONDS - stage_start)) s"
}

fail() {
  echo "test.sh: $*" >&2
  echo "test.sh: stopped after $((SECONDS - script_start)) s" >&2
  exit 1
}

# ---------------------------------------------------------------- dependencies
begin_stage "Dependencies"
"$root/scripts/install-deps.sh" || fail "installing the dependencies failed"
end_stage "Dependencies"

# ---------------------------------------------------------------- wine
# A prefix of our own under the build tree, so that runs never disturb another wine user. Creating
# it takes a while; done once here, so that no test times out waiting for it.
begin_stage "Wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no prompts for wine's .NET and HTML add-ons
export WINEPREFIX=${WINEPREFIX:-$build/wine}
mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating the wine prefix $WINEPREFIX"
  wineboot -i </dev/null || fail "cannot create the wine prefix $WINEPREFIX"
  # The prefix is complete only when its server has written the registry and ended.
  wineserver -w
fi
echo "wine prefix: $WINEPREFIX ($(wine --version))"
end_stage "Wine"

# ---------------------------------------------------------------- builds
# Every build compiles mbed TLS from one source tree, fetched once for all of them.
"$root/scripts/fetch-mbedtls-source.sh" "$build/third_party" || fail "cannot fetch the mbed TLS source"

configure_and_build() {
  local directory=$1
  shift
  cmake -S "$root" -B "$directory" -DQRELAY_WERROR=ON "$@" || fail "configuring $directory failed"
  cmake --build "$directory" -j "$jobs" || fail "building $directory failed"
}

# The native build comes first: its compiler is the stricter one, so a fault shows early.
begin_stage "Build: Linux, clang with AddressSanitizer + UBSan and the fuzz targets (build/linux)"
# The compiler is named in the cache, not in the environment, so that a build/linux configured
# earlier with another compiler is configured afresh instead of keeping it.
configure_and_build "$build/linux" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DQRELAY_SANITIZE=address,undefined -DQRELAY_FUZZ=ON -DQRELAY_WIN32_DIR="$build/win32"
end_stage "Build: Linux"

begin_stage "Build: Windows (build/win32)"
configure_and_build "$build/win32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release
end_stage "Build: Windows"

begin_stage "Build: ThreadSanitizer (build/tsan)"
configure_and_build "$build/tsan" -DCMAKE_BUILD_TYPE=Debug -DQRELAY_SANITIZE=thread -DQRELAY_WIN32_DIR=
end_stage "Build: ThreadSanitizer"

# ---------------------------------------------------------------- test suites
summary=()
total_tests=0
total_failed=0
broken_suites=0

# run_suite NAME DIRECTORY [VARIABLE=VALUE ...]: runs CTest there and adds its counts up.
# A test that fails runs once more, and only a test that fails both times fails the suite: the
# end-to-end tests lean on real servers, wine and the machine's timing, and one unlucky schedule
# should not hide the result of the other two thousand runs. A test that needed its second run is
# named in the summary all the same, so a flaky test is seen, not forgotten.
run_suite() {
  local name=$1 directory=$2
  shift 2
  local log=$directory/ctest-output.log
  env "$@" ctest --test-dir "$directory" --output-on-failure -j "${suite_jobs:-$test_jobs}" \
    --repeat until-pass:2 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    summary+=("$name: no test summary (ctest exit code $status)")
    broken_suites=$((broken_suites + 1))
    return
  fi
  local failed count
  failed=$(sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  count=$(sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  total_tests=$((total_tests + count))
  total_failed=$((total_failed + failed))
  if [ "$count" -eq 0 ] || { [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; }; then
    broken_suites=$((broken_suites + 1))
  fi
  summary+=("$name: $line (ctest exit code $status)")
  # Failures are named again here, so that the end of the output alone tells which they were.
  local failures first_runs number test
  failures=$(sed -nE '/^The following tests FAILED:/,/^[^[:space:]]/s/^[[:space:]]+//p' "$log")
  while IFS= read -r test; do
    [ -n "$test" ] && summary+=("  failed twice: $test")
  done <<<"$failures"
  first_runs=$(sed -nE 's/.*Test +#([0-9]+): (.*[^ .]) ?\.*\*\*\*(Failed|Exception|Timeout).*/\1 \2/p' "$log" |
    sort -un -k1,1)
  while read -r number test; do
    [ -z "$number" ] && continue
    grep -qE "^$number - " <<<"$failures" && continue
    summary+=("  passed only on its second run: $test")
  done <<<"$first_runs"
}

# The test suites share one wine session, started here with its output on /dev/null. Otherwise the
# first wine program of a suite starts the session's server and system programs, and they inherit
# that test's output: CTest counts the test as running until the session ends, which held one of
# the Windows suite's two slots for the whole suite. The session is ended only when its server is
# ours: where one was running already, ours exits at once.
wineserver -f -p </dev/null >/dev/null 2>&1 &
wineserver_pid=$!
sleep 0.5
if kill -0 "$wineserver_pid" 2>/dev/null; then
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  trap 'wineserver -k 2>/dev/null; wait "$wineserver_pid" 2>/dev/null' EXIT
fi

begin_stage "Tests: Linux build, with the Windows programs under wine (build/linux)"
run_suite "linux" "$build/linux" \
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
end_stage "Linux tests"

begin_stage "Tests: ThreadSanitizer (build/tsan)"
run_suite "tsan" "$build/tsan" TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
end_stage "ThreadSanitizer tests"

# The release's Linux build needs no test of its own before the release stage: it is built while
# the Windows tests run, which wait on wine more than they use both cores. At the lowest priority, so
# that no test's timing suffers for it.
release_build_log=$build/release-linux-build.log
mkdir -p "$build"
nice -n 19 env QRELAY_JOBS="$jobs" "$root/scripts/release.sh" --linux-build-only >"$release_build_log" 2>&1 &
release_build_pid=$!

begin_stage "Tests: Windows build under wine (build/win32)"
# Under load, a test program now and then ends with an access violation after its test has passed
# and its output is complete: GoogleTest's Windows build races its own thread-local watcher thread
# against the end of the process (googletest issue 4493, reported after Debian's 1.12.1). Here
# three times in some 800 runs four at a time, each time in another test, never in as many runs
# two at a time. So two at a time; the second run every suite grants catches the rest.
suite_jobs=2
run_suite "win32" "$build/win32"
end_stage "Windows tests"

# ---------------------------------------------------------------- release
# The release command as a user runs it, with the Windows build above (a Release build already)
# and a Linux Release build of its own; then the packages and version resources checked.
begin_stage "Release: scripts/release.sh (build/win32 and build/release/linux)"
if ! wait "$release_build_pid"; then
  cat "$release_build_log"
  echo "test.sh: the release's Linux build failed; the release command below builds it again"
fi
if QRELAY_JOBS=$jobs "$root/tests/release-check.sh" "$build/win32"; then
  summary+=("release: the packages and their version resources checked")
else
  summary+=("release: FAILED (see the Release stage above)")
  broken_suites=$((broken_suites + 1))
fi
end_stage "Release"

# ---------------------------------------------------------------- summary
heading "Summary"
for line in "${summary[@]}"; do echo "$line"; done
echo "whole run: $((SECONDS - script_start)) s"
if [ "$broken_suites" -ne 0 ]; then
  echo "test.sh: $broken_suites suite(s) did not run cleanly (see above)" >&2
fi
if [ "$total_tests" -eq 0 ]; then
  echo "No tests were found!!!"
  exit 1
fi
passed=$((total_tests - total_failed))
percent=$((passed * 100 / total_tests))
echo "${percent}% tests passed, ${total_failed} tests failed out of ${total_tests}"
[ "$total_failed" -eq 0 ] && [ "$broken_suites" -eq 0 ]
