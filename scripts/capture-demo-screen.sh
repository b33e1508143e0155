#!/usr/bin/env bash
# Runs the demo in a terminal (a detached tmux pane of 80 x 25 on a tmux server of its own) and
# puts the status screen as it looks in the middle of the run into README.md, between the lines
# "<!-- demo screen: begin -->" and "<!-- demo screen: end -->", so that the README shows what the
# demo really shows. The pane is read every 20 ms while Q-RELAY runs; of the frames that show the
# status screen, the busiest is kept.
#   capture-demo-screen.sh [Q-RELAY]   (a built program; without one the demo builds its own)
#   QRELAY_CAPTURE_ONLY=1              print the screen instead of writing README.md
#   QRELAY_CAPTURE_END=FILE            also write what the pane holds once the demo has ended (its
#                                      scrollback included: the summary and the logs) into FILE
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=${1:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-capture-XXXXXX")
socket=qrelay-capture-$$
tmux_() { tmux -L "$socket" "$@"; }
trap 'tmux_ kill-server >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

command -v tmux >/dev/null || { echo "capture-demo-screen: tmux is needed (scripts/install-deps.sh)" >&2; exit 1; }

# The pause at the end of the run is left out: the frames are taken while Q-RELAY runs.
# The demo writes into the pane as it would into the user's terminal; the status screen covers that
# while Q-RELAY runs. The pane is kept after the demo, so that its end can be read.
# The scrollback keeps the whole of the demo's output, logs included.
tmux_ start-server \; set-option -g history-limit 100000 \; new-session -d -x 80 -y 25 \
  "QRELAY_DEMO_PROGRAM='$program' QRELAY_DEMO_PAUSE=0 '$root/scripts/demo.sh'; echo \$? >'$work/demo.status'; sleep 600"

frame=0
deadline=$((SECONDS + 240))
while [ ! -f "$work/demo.status" ] && [ "$SECONDS" -lt "$deadline" ]; do
  tmux_ capture-pane -p >"$work/frame" 2>/dev/null || true
  # The status screen's title row names the agent.
  if grep -q 'Brightwell/Agent' "$work/frame" && ! cmp -s "$work/frame" "$work/last" 2>/dev/null; then
    frame=$((frame + 1))
    cp "$work/frame" "$work/frame-$frame"
    cp "$work/frame" "$work/last"
  fi
  sleep 0.02
done
[ -f "$work/demo.status" ] || { echo "capture-demo-screen: the demo did not end" >&2; exit 1; }
if [ -n "${QRELAY_CAPTURE_END:-}" ]; then
  # The demo's last line ends the wait above a moment before the pane shows it.
  sleep 0.2
  tmux_ capture-pane -p -J -S - >"$QRELAY_CAPTURE_END"
fi
[ "$(cat "$work/demo.status")" = 0 ] || { tmux_ capture-pane -p >&2; echo "capture-demo-screen: the demo failed" >&2; exit 1; }
[ "$frame" -gt 0 ] || { echo "capture-demo-screen: no frame showed the status screen" >&2; exit 1; }

# The frame that shows the most at once: the most connections up and switches set ("[x]"), of
# those the one nearest the middle of the run.
middle=0
best=-1
for number in $(seq 1 "$frame"); do
  score=$(grep -o '\[x\]' "$work/frame-$number" | wc -l || true)
  distance=$((2 * number - frame - 1))
  distance=${distance#-}
  if [ "$score" -gt "$best" ] || { [ "$score" -eq "$best" ] && [ "$distance" -lt "$best_distance" ]; }; then
    best=$score
    best_distance=$distance
    middle=$number
  fi
done
# Trailing blanks and empty rows at the bottom say nothing.
sed 's/[[:space:]]*$//' "$work/frame-$middle" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$work/screen"
echo "capture-demo-screen: $frame frames, frame $middle kept"

if [ "${QRELAY_CAPTURE_ONLY:-0}" = 1 ]; then
  cat "$work/screen"
  exit 0
fi
readme=$root/README.md
grep -q '^<!-- demo screen: begin -->$' "$readme" || { echo "capture-demo-screen: no markers in README.md" >&2; exit 1; }
{
  sed '/^<!-- demo screen: begin -->$/q' "$readme"
  echo '```text'
  cat "$work/screen"
  echo '```'
  sed -n '/^<!-- demo screen: end -->$/,$p' "$readme"
} >"$work/README.md"
cp "$work/README.md" "$readme"
echo "capture-demo-screen: README.md updated"
