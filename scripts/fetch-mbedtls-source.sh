#!/usr/bin/env bash
# Unpacks the source of mbed TLS into DIR (DIR/mbedtls-VERSION), for the Windows build, which
# compiles it with its own compiler: Debian has no mingw-w64 build of it. The version is the one
# of the installed libmbedtls-dev, so that both builds speak TLS through the same release. Does
# nothing when that source is there already. Asks the package server for source lists once, with
# a list of its own beside the system's (the system's lists are left as they are).
set -euo pipefail

destination=${1:?usage: fetch-mbedtls-source.sh DIR}

version=$(dpkg-query -W -f='${source:Version}' libmbedtls-dev 2>/dev/null || true)
[ -n "$version" ] || { echo "fetch-mbedtls-source: libmbedtls-dev is not installed (run scripts/install-deps.sh)" >&2; exit 1; }
upstream=${version#*:}
upstream=${upstream%-*}
if [ -f "$destination/mbedtls-$upstream/CMakeLists.txt" ]; then
  exit 0
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else echo "fetch-mbedtls-source: root rights needed to run: $*" >&2; exit 1
  fi
}

# apt-get source needs deb-src entries; a machine set up from the usual images has none.
if ! apt-get source --print-uris "mbedtls=$version" >/dev/null 2>&1; then
  list=/etc/apt/sources.list.d/qrelay-deb-src.sources
  echo "fetch-mbedtls-source: adding Debian's source lists ($list)"
  as_root sh -c "cat > $list" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  as_root apt-get update -q
fi

mkdir -p "$destination"
work=$(mktemp -d "$destination/fetch.XXXXXX")
chmod 777 "$work"   # apt fetches as its own user
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -q "mbedtls=$version" >/dev/null)
mv "$work/mbedtls-$upstream" "$destination/mbedtls-$upstream"
echo "fetch-mbedtls-source: mbed TLS $upstream in $destination/mbedtls-$upstream"
