#!/usr/bin/env bash
# Runs one built fuzz target for a number of seconds:
#   run-target.sh [--fresh] BINARY SEED-DIR WORK-DIR SECONDS [libFuzzer options ...]
# New inputs that reach new code go to WORK-DIR/corpus (emptied first with --fresh, so that a short
# run always starts from the seeds alone); an input that crashes, leaks, hangs or trips a sanitizer
# is kept in WORK-DIR/findings/ and the exit code is not 0. The seed directory is only read.
set -euo pipefail

fresh=no
if [ "${1:-}" = --fresh ]; then
  fresh=yes
  shift
fi
if [ $# -lt 4 ]; then
  echo "usage: run-target.sh [--fresh] BINARY SEED-DIR WORK-DIR SECONDS [libFuzzer options ...]" >&2
  exit 2
fi
binary=$1 seeds=$2 work=$3 seconds=$4
shift 4

[ "$fresh" = yes ] && rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# -timeout: one input taking longer than 10 s counts as a finding (a runaway loop or match).
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/findings/" "$@" "$work/corpus" "$seeds"
