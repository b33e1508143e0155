#!/usr/bin/env bash
# The release: builds Q-RELAY and Q-LAUNCH in Release for 32-bit Windows and for Linux and packs
#   out/release/Q-RELAY-<version>-win32.zip         Q-RELAY.EXE, Q-LAUNCH.EXE, README.TXT, GUIDE.TXT
#                                                   and the licence texts, all text files with CR LF
#                                                   line ends
#   out/release/Q-RELAY-<version>-linux-<arch>.tar.gz  Q-RELAY, Q-LAUNCH, README.md, GUIDE.md, the
#                                                   licence texts
# Both unpack into the host's directory as they are (no folder of their own): the host starts
# Q-RELAY from there. The version is the one the programs show in their banner (from CMake).
#
#   QRELAY_RELEASE_DIR      where the packages land (default out/release)
#   QRELAY_RELEASE_BUILD    the build trees' parent (default build/release: win32/ and linux/ in it)
#   QRELAY_RELEASE_WIN32_BUILD  an existing Windows Release build tree to use instead of building one
#                           (the test command passes its own build/win32)
#   release.sh --linux-build-only   builds the Linux programs and stops (the test command builds
#                           them while the Windows tests run)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
out=${QRELAY_RELEASE_DIR:-$root/out/release}
builds=${QRELAY_RELEASE_BUILD:-$root/build/release}
win32_build=${QRELAY_RELEASE_WIN32_BUILD:-$builds/win32}
linux_build=$builds/linux
jobs=${QRELAY_JOBS:-2}

die() { echo "release: $*" >&2; exit 1; }

# ---------------------------------------------------------------- builds
if [ -z "${QRELAY_RELEASE_WIN32_BUILD:-}" ]; then
  echo "== building for Windows ($win32_build)"
  "$root/scripts/fetch-mbedtls-source.sh" "$win32_build/third_party"
  cmake -S "$root" -B "$win32_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQRELAY_TESTS=OFF >/dev/null
fi
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$win32_build/CMakeCache.txt" ||
  die "$win32_build is not a Release build"
build_linux() {
  echo "== building for Linux ($linux_build)"
  cmake -S "$root" -B "$linux_build" -DCMAKE_BUILD_TYPE=Release -DQRELAY_TESTS=OFF >/dev/null
  cmake --build "$linux_build" --target qrelay qlaunch -j "$jobs"
}
if [ "${1:-}" = --linux-build-only ]; then
  build_linux
  exit 0
fi

cmake --build "$win32_build" --target qrelay qlaunch -j "$jobs"
build_linux

# The banner's first line: "BWAgent/Win32 v2.90g ..."; the package names use the version without "v".
version=$("$linux_build/Q-RELAY" | sed -n 's/^BWAgent\/Win32 v\([^ ]*\).*/\1/p' | head -n 1)
[ -n "$version" ] || die "cannot read the version from the banner of $linux_build/Q-RELAY"

# ---------------------------------------------------------------- licence texts
# What is linked in: mbed TLS, statically into Q-RELAY of both packages, and on Windows the
# mingw-w64 runtime and GCC's runtime libraries, statically into both programs.
mbedtls_source=$(sed -n 's/^QRELAY_MBEDTLS_SOURCE:PATH=//p' "$win32_build/CMakeCache.txt")
[ -f "$mbedtls_source/LICENSE" ] || die "no LICENSE in the mbed TLS source tree '$mbedtls_source'"
mingw_notice=/usr/share/doc/mingw-w64-i686-dev/copyright
gcc_notice=/usr/share/doc/gcc-mingw-w64-base/copyright
for notice in "$mingw_notice" "$gcc_notice"; do
  [ -f "$notice" ] || die "no $notice (package $(basename "$(dirname "$notice")"))"
done

staging=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-release-XXXXXX")
trap 'rm -rf "$staging"' EXIT

# Text for the host's system: CR LF line ends (a file that has them keeps them).
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }

# ---------------------------------------------------------------- the Windows zip
win=$staging/win32
mkdir -p "$win/LICENSES"
cp "$win32_build/Q-RELAY.EXE" "$win32_build/Q-LAUNCH.EXE" "$win/"
crlf "$root/README.md" "$win/README.TXT"
crlf "$root/docs/GUIDE.md" "$win/GUIDE.TXT"
crlf "$mbedtls_source/LICENSE" "$win/LICENSES/MBEDTLS.TXT"
crlf "$mingw_notice" "$win/LICENSES/MINGW-W64.TXT"
crlf "$gcc_notice" "$win/LICENSES/GCC-RUNTIME.TXT"

# ---------------------------------------------------------------- the Linux tarball
arch=$(uname -m)
linux=$staging/linux
mkdir -p "$linux/LICENSES"
cp "$linux_build/Q-RELAY" "$linux_build/Q-LAUNCH" "$linux/"
strip "$linux/Q-RELAY" "$linux/Q-LAUNCH"
cp "$root/README.md" "$linux/README.md"
cp "$root/docs/GUIDE.md" "$linux/GUIDE.md"
cp "$mbedtls_source/LICENSE" "$linux/LICENSES/MBEDTLS.TXT"

mkdir -p "$out"
zip_file=$out/Q-RELAY-$version-win32.zip
tar_file=$out/Q-RELAY-$version-linux-$arch.tar.gz
rm -f "$zip_file" "$tar_file"
(cd "$win" && cmake -E tar cf "$zip_file" --format=zip Q-RELAY.EXE Q-LAUNCH.EXE README.TXT GUIDE.TXT LICENSES)
(cd "$linux" && tar -czf "$tar_file" --owner=0 --group=0 Q-RELAY Q-LAUNCH README.md GUIDE.md LICENSES)

echo "== release $version"
ls -l "$zip_file" "$tar_file"
