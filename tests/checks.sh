# What the shell test scripts share, sourced by them: `check WHAT COMMAND...` runs the command and
# says "ok: WHAT" or "FAILED: WHAT", counting the failures; `end_checks NAME [DETAIL]` says how it
# went and exits with 1 when any check failed. Every check runs, so one run shows every failure.
failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
end_checks() {
  if [ "$failures" -ne 0 ]; then
    echo "$1: $failures check(s) failed"
    exit 1
  fi
  echo "$1: every check passed${2:+ ($2)}"
}
