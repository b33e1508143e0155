#!/usr/bin/env bash
# The release command run as a test: scripts/release.sh into a directory of its own, then the
# packages' file lists, the line ends of the Windows package's texts and the version resources of
# the Windows programs checked against the version the Linux program's banner shows.
#   release-check.sh [WIN32_BUILD]   (an existing Windows Release build tree, else one is built)
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-release-check-XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck source=tests/checks.sh
source "$root/tests/checks.sh"

QRELAY_RELEASE_DIR=$work/out QRELAY_RELEASE_WIN32_BUILD=${1:-} "$root/scripts/release.sh" ||
  { echo "release-check: the release command failed"; exit 1; }

zip_files=("$work"/out/Q-RELAY-*-win32.zip)
tar_files=("$work"/out/Q-RELAY-*-linux-*.tar.gz)
check "one Windows zip" test "${#zip_files[@]}" -eq 1 -a -f "${zip_files[0]}"
check "one Linux tarball" test "${#tar_files[@]}" -eq 1 -a -f "${tar_files[0]}"
version=$(basename "${zip_files[0]}" | sed 's/^Q-RELAY-\(.*\)-win32\.zip$/\1/')

listing() { (cd "$work" && cmake -E tar tf "$1" | sed 's,/$,,' | sort | tr '\n' ' '); }
check "the zip holds the programs, the README, the guide and the licences" test "$(listing "${zip_files[0]}")" = \
  "GUIDE.TXT LICENSES LICENSES/GCC-RUNTIME.TXT LICENSES/MBEDTLS.TXT LICENSES/MINGW-W64.TXT Q-LAUNCH.EXE Q-RELAY.EXE README.TXT "
check "the tarball holds the programs, the README, the guide and the licence" test "$(listing "${tar_files[0]}")" = \
  "GUIDE.md LICENSES LICENSES/MBEDTLS.TXT Q-LAUNCH Q-RELAY README.md "

mkdir "$work/win32"
(cd "$work/win32" && cmake -E tar xf "${zip_files[0]}")
every_line_crlf() { ! grep -q $'[^\r]$\|^$' "$1"; }
for text in README.TXT GUIDE.TXT LICENSES/MBEDTLS.TXT LICENSES/MINGW-W64.TXT LICENSES/GCC-RUNTIME.TXT; do
  check "$text ends every line with CR LF" every_line_crlf "$work/win32/$text"
done
check "GUIDE.TXT is the user guide with its key tables" grep -q '^| `Pop3Server=` |' "$work/win32/GUIDE.TXT"
check "the mbed TLS licence is the Apache licence of its source" grep -q "Apache License" "$work/win32/LICENSES/MBEDTLS.TXT"

# The version resource's texts are UTF-16: each value follows its key.
resource_value() { strings -el "$1" | grep -A1 -x "$2" | sed -n 2p; }
# Its numbers stand in the fixed part after the signature FEEF04BD: the structure's version, then
# the file version as major << 16 | minor and patch << 16 | build.
file_version() {
  local offset most least
  offset=$(LC_ALL=C grep -m 1 -obUaP '\xbd\x04\xef\xfe' "$1" | head -n 1 | cut -d: -f1)
  [ -n "$offset" ] || return 0
  read -r most least < <(od -An -tu4 -j $((offset + 8)) -N 8 "$1")
  echo "$((most >> 16)).$((most & 0xffff)).$((least >> 16)).$((least & 0xffff))"
}
# "2.90g" is 2.90.7.0: the letter counts from a = 1.
letter=${version: -1}
numeric_version="${version%?}.$(($(printf '%d' "'$letter") - 96)).0"
for program in Q-RELAY Q-LAUNCH; do
  exe=$work/win32/$program.EXE
  check "$program.EXE names the product" test "$(resource_value "$exe" ProductName)" = Q-RELAY
  check "$program.EXE carries the version of the banner (v$version)" \
    test "$(resource_value "$exe" ProductVersion)" = "v$version"
  check "$program.EXE carries its file version" test "$(resource_value "$exe" FileVersion)" = "v$version"
  check "$program.EXE carries the version's numbers ($numeric_version)" test "$(file_version "$exe")" = "$numeric_version"
  check "$program.EXE names its file" test "$(resource_value "$exe" OriginalFilename)" = "$program.EXE"
  check "$program.EXE describes itself" test -n "$(resource_value "$exe" FileDescription)"
done

end_checks release-check "release $version"
