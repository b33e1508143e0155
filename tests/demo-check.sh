#!/usr/bin/env bash
# The demo in its non-interactive form, run as a test: scripts/demo.sh with the given Q-RELAY and no
# terminal, then its summary and the log it prints checked. Every part of the job must show, the
# output must be valid UTF-8 (the log is converted from the host's code page), and a clean run has
# no error or warning line.
#   demo-check.sh Q-RELAY
set -uo pipefail

program=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
output=$(mktemp "${TMPDIR:-/tmp}/qrelay-demo-check-XXXXXX")
trap 'rm -f "$output"' EXIT

QRELAY_DEMO_PROGRAM=$program "$root/scripts/demo.sh" </dev/null >"$output" 2>&1
demo_status=$?
cat "$output"
echo "---------------- checks"

# shellcheck source=tests/checks.sh
source "$root/tests/checks.sh"
shows() { grep -aqF -- "$1" "$output"; }
shows_not() { ! grep -aqE -- "$1" "$output"; }
# The log lines begin with their kind: "! " an error, "? " a warning.
log_lines() { sed -n '/^== LOG\/TAVO.LOG/,$p' "$output"; }

check "the demo ends with exit code 0" test "$demo_status" -eq 0
check "Q-RELAY ends with exit code 0" shows "Q-RELAY's exit code: 0."
check "the output is valid UTF-8" iconv -f UTF-8 -t UTF-8 "$output" -o /dev/null
check "no replacement character" shows_not $'\xef\xbf\xbd'
check "the log shows the filter's marks in UTF-8" shows $'Reason: "*SALE*" \xce\xa9S \xc2\xbbSKIP'
check "no error line in the log" bash -c '! grep -aqE "^! " <<<"$1"' _ "$(log_lines)"
check "no warning line in the log" bash -c '! grep -aqE "^\? " <<<"$1"' _ "$(log_lines)"
check "mail came in over TLS" shows "#1: TLS connection to 127.0.0.1"
check "a plain mail was fetched" shows ": Minutes of the meeting"
check "the filter skipped one" shows "Big sale today: skipped by the filter"
check "the filter cut one to its header" shows "The weekly newsletter (header only, cut by the filter"
check "the filter redirected one" shows "For the boss (redirected by the filter to boss@example.org)"
check "the outgoing mail was sent with a login" shows "#2: SMTP Authentication established"
check "the outgoing spool was emptied" shows "M0001.OUT sent through postfix"
check "the sent mail came back" shows ": Sent by Q-RELAY"
check "news came in" shows "3 article(s):"
check "an article was posted" shows "n0001.OUT posted to local.demo"
check "a Message-ID request was served" shows "fetched on request (REQUEST.ID) and marked done"
check "the summary says where the files are" shows "(the host imports these files)"

end_checks demo-check
