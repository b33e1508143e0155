#!/usr/bin/env bash
# Unpacks the source of mbed TLS 3.6 into DIR (DIR/mbedtls-VERSION). Both builds compile it with
# their own compiler: the 3.6 branch has years of upstream support and speaks TLS 1.3, while
# Debian 12 packages only 2.28 and has no mingw-w64 build of any release. The source is Debian
# 13's package (the newest 3.6 release it lists), so that both builds speak TLS through one
# release that a distribution maintains. Does nothing when a 3.6 source is in DIR already. Asks
# the package server for source lists once, with a list of its own beside the system's (the
# system's lists are left as they are).
set -euo pipefail

destination=${1:?usage: fetch-mbedtls-source.sh DIR}
series=3.6

for tree in "$destination"/mbedtls-"$series".*; do
  if [ -f "$tree/CMakeLists.txt" ]; then exit 0; fi
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else echo "fetch-mbedtls-source: root rights needed to run: $*" >&2; exit 1
  fi
}

newest_version() {
  apt-cache showsrc mbedtls 2>/dev/null | sed -n 's/^Version: //p' | grep "^$series\." | sort -V | tail -n 1 || true
}

# apt-get source needs deb-src entries of a Debian release that has the 3.6 branch; a machine set
# up from the usual images has none. The list is added once; the package lists are fetched anew
# only when they do not name the source yet.
list=/etc/apt/sources.list.d/qrelay-trixie-src.sources
if [ ! -f "$list" ]; then
  echo "fetch-mbedtls-source: adding Debian 13's source lists ($list)"
  as_root sh -c "cat > $list" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: trixie trixie-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: trixie-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  as_root apt-get update -q
fi
version=$(newest_version)
if [ -z "$version" ]; then
  as_root apt-get update -q
  version=$(newest_version)
fi
[ -n "$version" ] || { echo "fetch-mbedtls-source: no mbed TLS $series source in the package lists" >&2; exit 1; }
upstream=${version#*:}
upstream=${upstream%-*}

mkdir -p "$destination"
work=$(mktemp -d "$destination/fetch.XXXXXX")
chmod 777 "$work"   # apt fetches as its own user
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -q "mbedtls=$version" >/dev/null)
mv "$work/mbedtls-$upstream" "$destination/mbedtls-$upstream"
echo "fetch-mbedtls-source: mbed TLS $upstream in $destination/mbedtls-$upstream"
