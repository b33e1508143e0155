#!/usr/bin/env bash
# Runs one fuzz target for a while, at low priority:
#   scripts/fuzz.sh TARGET [MINUTES] [libFuzzer options ...]     (default: 10 minutes)
#   scripts/fuzz.sh --list
# Builds the fuzz build (clang, AddressSanitizer + UBSan, build/fuzz) when needed. The corpus grows
# in build/fuzz/long/TARGET/corpus and is kept between runs; findings land in
# build/fuzz/long/TARGET/findings/ and make the exit code non-zero. Replay a finding with
#   build/fuzz/fuzz/fuzz_TARGET FILE
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/fuzz
jobs=${QRELAY_JOBS:-2}

targets() {
  for source in "$root"/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    echo "$name"
  done
}

if [ "${1:-}" = --list ] || [ $# -lt 1 ]; then
  [ $# -lt 1 ] && echo "usage: scripts/fuzz.sh TARGET [MINUTES] [libFuzzer options ...]; targets:" >&2
  targets
  [ $# -lt 1 ] && exit 2
  exit 0
fi
target=$1
minutes=${2:-10}
shift $(( $# >= 2 ? 2 : 1 ))
if [ ! -f "$root/fuzz/${target}_fuzz.cpp" ]; then
  echo "fuzz.sh: no fuzz target '$target'; targets: $(targets | tr '\n' ' ')" >&2
  exit 2
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQRELAY_SANITIZE=address,undefined -DQRELAY_FUZZ=ON -DQRELAY_TESTS=OFF -DQRELAY_WERROR=ON
fi
nice -n 10 cmake --build "$build" -j "$jobs" --target "fuzz_$target"

echo "fuzz.sh: running $target for $minutes minute(s)"
nice -n 10 "$root/fuzz/run-target.sh" "$build/fuzz/fuzz_$target" "$root/fuzz/corpus/$target" \
  "$build/long/$target" $((minutes * 60)) "$@"
