#!/usr/bin/env bash
# The demo: builds Q-RELAY for Linux if needed, sets up a sample Brightwell 2 host installation in
# a temporary directory, runs Q-RELAY there with the sample account configuration DEMO.BFG and
# shows the log it wrote. The directory is removed afterwards unless QRELAY_DEMO_KEEP=1.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/linux

echo "== building Q-RELAY ($build)"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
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
start_local_servers() {
  :
}
stop_local_servers() {
  :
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
for log in TAVO.LOG BW-PPP.LOG; do
  echo
  echo "== LOG/$log"
  cat "$host/LOG/$log" 2>/dev/null || echo "(not written)"
done
