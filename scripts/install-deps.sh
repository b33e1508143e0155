#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine: the native and the mingw-w64
# compilers, clang with libFuzzer for the fuzz targets, CMake and GoogleTest, wine for running the
# Windows build, and the local mail servers the end-to-end tests talk to. Does nothing (and asks no
# package server) when all is present. Never removes a package; never starts a service.
set -euo pipefail

packages=(
  g++ cmake libgtest-dev googletest
  dpkg-dev   # apt-get source of mbed TLS (scripts/fetch-mbedtls-source.sh); both builds compile it
  clang libclang-rt-dev
  g++-mingw-w64-i686
  wine wine32:i386 wine64
  dovecot-core dovecot-pop3d
  postfix
  inn2
  openssl   # the test servers' certificates (scripts/make-test-certs.sh)
  tmux
  mpop fetchmail time bc   # only the peers and timing of bench/pop3
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "install-deps: root rights needed to run: $*" >&2
    exit 1
  fi
}

is_installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = "installed" ]
}

new_architecture=no
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "install-deps: enabling the i386 architecture (for wine32)"
  as_root dpkg --add-architecture i386
  new_architecture=yes
fi

missing=()
for package in "${packages[@]}"; do
  is_installed "$package" || missing+=("$package")
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: everything is installed already"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive

# Package scripts must not start the servers: the tests run private instances of their own.
# A policy that forbids starts is put in place only for this install, and only if none exists.
policy=/usr/sbin/policy-rc.d
own_policy=no
if [ ! -e "$policy" ]; then
  as_root sh -c "printf '#!/bin/sh\nexit 101\n' > $policy && chmod 755 $policy"
  own_policy=yes
fi
remove_own_policy() {
  if [ "$own_policy" = yes ]; then as_root rm -f "$policy"; fi
}
trap remove_own_policy EXIT

# postfix asks how to deliver mail; the tests configure their own instance, so: none.
echo "postfix postfix/main_mailer_type select No configuration" | as_root debconf-set-selections

# inn2's set-up runs newaliases, which an unconfigured postfix refuses unless the news alias exists.
if [[ " ${missing[*]} " == *" inn2 "* ]] && ! grep -q '^usenet:' /etc/aliases 2>/dev/null; then
  as_root sh -c "echo 'usenet: root' >> /etc/aliases"
fi

as_root apt-get update -q
install_status=0
as_root apt-get install -y -q --no-install-recommends \
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
  "${missing[@]}" || install_status=$?

# inn2's set-up fails on a machine whose host name has no dot until inn.conf names a domain; the
# tests run private instances with their own inn.conf, so any domain does for the system's copy.
if [[ " ${missing[*]} " == *" inn2 "* ]] && ! is_installed inn2 && [ -f /etc/news/inn.conf ]; then
  if ! grep -q '^domain:[[:space:]]*[^[:space:]]' /etc/news/inn.conf; then
    as_root sed -i 's/^#* *domain:.*/domain:                localdomain/' /etc/news/inn.conf
    grep -q '^domain:' /etc/news/inn.conf || as_root sh -c "echo 'domain: localdomain' >> /etc/news/inn.conf"
  fi
  as_root dpkg --configure inn2 && install_status=0
fi
[ "$install_status" -eq 0 ] || echo "install-deps: apt-get install ended with $install_status" >&2

still_missing=()
for package in "${packages[@]}"; do
  is_installed "$package" || still_missing+=("$package")
done
if [ "${#still_missing[@]}" -ne 0 ]; then
  echo "install-deps: still missing after the install: ${still_missing[*]}" >&2
  exit 1
fi
[ "$new_architecture" = yes ] && echo "install-deps: i386 architecture enabled"
echo "install-deps: done"
