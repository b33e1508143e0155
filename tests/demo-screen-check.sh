#!/usr/bin/env bash
# The demo in a terminal, run as a test: scripts/capture-demo-screen.sh runs it in a tmux pane with
# the given Q-RELAY; the frame it keeps must be the live status screen, and the pane must show the
# demo's summary at its end.
#   demo-screen-check.sh Q-RELAY
set -uo pipefail

program=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-demo-screen-XXXXXX")
trap 'rm -rf "$work"' EXIT

command -v tmux >/dev/null || { echo "demo-screen-check: no tmux, skipped"; exit 77; }

QRELAY_CAPTURE_ONLY=1 QRELAY_CAPTURE_END=$work/end "$root/scripts/capture-demo-screen.sh" "$program" \
  >"$work/screen" 2>"$work/errors"
capture_status=$?
echo "---------------- the frame kept"
cat "$work/screen"
echo "---------------- the pane at the end (last 40 lines)"
[ -f "$work/end" ] && tail -n 40 "$work/end"
cat "$work/errors"
echo "---------------- checks"

# shellcheck source=tests/checks.sh
source "$root/tests/checks.sh"
in_frame() { grep -qE -- "$1" "$work/screen"; }
at_end() { grep -qF -- "$1" "$work/end"; }

check "the capture ran the demo to its end" test "$capture_status" -eq 0
check "the frame shows the status screen's title row" in_frame '│ Brightwell/Agent - TAVO v[0-9]+\.[0-9]+[a-z] +[0-9]{2}:[0-9]{2}:[0-9]{2} │'
check "the frame shows the POP3 worker's line" in_frame '│ Pop3-Server: 127\.0\.0\.1 .*Connect: \[[ x]\] │'
check "the frame shows the flag rows" in_frame '│ Smtp after Pop: \[[ x]\]  Batched Smtp: \[[ x]\]'
check "the pane shows the summary" at_end "==================== what the demo did ===================="
check "the summary names the incoming spool" at_end "(the host imports these files)"
check "the summary gives Q-RELAY's exit code 0" at_end "Q-RELAY's exit code: 0."
check "the pane shows the log, converted" at_end "== LOG/TAVO.LOG (converted from code page 437)"

end_checks demo-screen-check
