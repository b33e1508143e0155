#!/bin/sh
# Builds the readLine benchmark optimised and runs it: 100 MB of 80-byte lines over loopback,
# readLine against plain receives. Usage: bench/run-readline.sh [build-dir] [megabytes] [rounds]
set -e
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build-bench}
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DQRELAY_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target readline_bench -j2 >/dev/null
"$build_dir/bench/readline_bench" "${2:-100}" "${3:-5}"
