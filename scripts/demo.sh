#!/usr/bin/env bash
# The demo: builds Q-RELAY for Linux if needed, sets up a sample Brightwell 2 host installation in
# a temporary directory, runs Q-RELAY there with the sample account configuration DEMO.BFG and
# shows the log it wrote. The directory is removed afterwards unless QRELAY_DEMO_KEEP=1.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# A build of its own: the test command's build/linux is a sanitized clang build.
build=$root/build/demo

# A fresh machine first gets the compilers and the local servers the demo runs.
"$root/scripts/install-deps.sh"

echo "== building Q-RELAY ($build)"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQRELAY_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target qrelay -j 2 >/dev/null

# No "." in the directory name: the agent reads a dotted path as a configuration's extension.
host=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-demo-XXXXXX")
cleanup() {
  stop_local_servers
  if [ "${QRELAY_DEMO_KEEP:-0}" = 1 ]; then
    echo "== the host installation is kept in $host"
  else
    rm -rf "$host"
  fi
}

# ---------------------------------------------------------------- local servers
# The mail and news servers the demo account talks to, all on 127.0.0.1. Each one that is added
# here sets the server keys of DEMO.BFG (server_keys below) and is stopped in stop_local_servers.
server_keys=()
mail_server=""

# A private dovecot on a loopback port with one mailbox holding three sample mails; the demo
# account upgrades the connection to TLS (STLS, trusting the demo's own throw-away authority),
# fetches them with APOP and deletes them on the server.
start_local_servers() {
  mail_server=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-demo-pop3-XXXXXX")
  local port=$((20000 + RANDOM % 20000))
  "$root/scripts/make-test-certs.sh" "$mail_server/certs"
  echo "== starting a local POP3 server (dovecot) on 127.0.0.1:$port, offering STLS"
  "$root/scripts/dovecot-test-server.sh" start --tls "$mail_server/certs/server.pem" "$mail_server/certs/server.key" \
    $((port + 1)) "$mail_server" "$port" demo:demo-secret
  local number
  for number in 1 2 3; do
    printf 'From: Sample Sender <sender@example.org>\r\nTo: demo@localhost\r\nSubject: Sample mail %s\r\nMessage-ID: <demo-%s-%s@example.org>\r\n\r\nThis is sample mail number %s.\r\n' \
      "$number" "$number" "$$" "$number" >"$mail_server/sample-$number.eml"
    "$root/scripts/dovecot-test-server.sh" deliver "$mail_server" demo "$mail_server/sample-$number.eml"
  done
  server_keys+=("Pop3Server=127.0.0.1" "Pop3Port=$port" "Pop3User=demo" "Pop3Pass=demo-secret" "Pop3Auth=Y")
}
stop_local_servers() {
  if [ -n "$mail_server" ]; then
    "$root/scripts/dovecot-test-server.sh" stop "$mail_server" || true
    rm -rf "$mail_server"
  fi
}
trap cleanup EXIT

# ---------------------------------------------------------------- the host installation
echo "== setting up a Brightwell 2 host installation in $host"
mkdir -p "$host/LOG" "$host/SPOOL"

# BW.EXE stands in for the host program: detection looks only for the version marker "BW2" and
# the family's domain "brightwell-mail.org" inside it.
{
  printf 'MZ'
  head -c 2000 /dev/zero
  printf 'Brightwell BW2 point mail reader - https://www.brightwell-mail.org/'
  head -c 2000 /dev/zero
} >"$host/BW.EXE"

# The host's main configuration: the version text " (BW2)" must begin at character 35.
{
  printf '%-34s (BW2)\r\n' '; Brightwell main configuration'
  printf 'SCREENLINES=25\r\nLOGDIR=LOG\\\r\nSHELL25=N\r\nBLINDENSUPPORT=N\r\n'
} >"$host/BWHOME.CFG"
head -c 64 /dev/zero >"$host/BOXEN.DB1"

start_local_servers

# The account configuration, in the host's own format.
{
  printf '; Demo account\r\n'
  printf 'Pop3Spool=SPOOL\r\nSmtpSpool=SPOOL\r\n'
  for key in "${server_keys[@]}"; do printf '%s\r\n' "$key"; done
} >"$host/DEMO.BFG"
# The TLS keys stand in the extension file, which the host never writes.
cp "$mail_server/certs/ca.pem" "$host/DEMOCA.PEM"
printf 'ExPop3Tls=starttls\r\nExTlsCaFile=DEMOCA.PEM\r\n' >"$host/DEMO.BFE"

# The debug marker makes the log show the start-up steps as well.
: >"$host/BWAGENT.DEB"

cp "$build/Q-RELAY" "$host/Q-RELAY"

# ---------------------------------------------------------------- the run
echo "== running Q-RELAY DEMO.BFG"
set +e
(cd "$host" && "$host/Q-RELAY" DEMO.BFG)
exit_code=$?
set -e
echo
echo "== Q-RELAY ended with exit code $exit_code"
echo
echo "== the host's incoming spool (SPOOL)"
ls -l "$host/SPOOL"
first_message=$(ls "$host/SPOOL"/M*.MSG 2>/dev/null | head -n 1)
if [ -n "$first_message" ]; then
  echo
  echo "== $(basename "$first_message")"
  cat "$first_message"
fi
for log in TAVO.LOG BW-PPP.LOG; do
  echo
  echo "== LOG/$log"
  cat "$host/LOG/$log" 2>/dev/null || echo "(not written)"
done
