#!/bin/sh
# Builds the filter benchmark optimised and runs it: a 200-rule filter file against generated
# message headers, time per message. Usage: bench/run-filter-bench.sh [build-dir] [messages] [rounds]
set -e
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build-bench}
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DQRELAY_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target filter_bench -j2 >/dev/null
"$build_dir/bench/filter_bench" "${2:-10000}" "${3:-5}"
