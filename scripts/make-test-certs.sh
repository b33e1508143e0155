#!/bin/bash
# Throw-away certificates for the private test servers, made fresh for each test run:
#
#   make-test-certs.sh DIR
#
# writes into DIR (created if missing):
#   ca.pem                          the test authority that clients are told to trust
#   server.pem, server.key          signed by ca.pem for localhost, 127.0.0.1 and ::1
#   other-ca.pem                    a second authority that clients do not trust
#   unknown.pem, unknown.key        the same names, signed by other-ca.pem
#   wrongname.pem, wrongname.key    signed by ca.pem, but only for wrong.example
#   expired.pem, expired.key        signed by ca.pem for the right names, valid only in 2020
#   selfsigned.pem, selfsigned.key  signed by its own key for the right names: trusted only when pinned
#
# EC P-256 keys throughout: quick to make, and every TLS 1.2 client speaks ECDHE-ECDSA. The keys
# are readable by everyone, since the servers read them under different users and they protect
# nothing.
set -eu

die() { echo "make-test-certs: $*" >&2; exit 1; }

[ $# -eq 1 ] || die "usage: $0 DIR"
command -v openssl >/dev/null 2>&1 || die "openssl is not installed (package openssl)"
dir=$1
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
work=$dir/.ca
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

right_names="DNS:localhost,IP:127.0.0.1,IP:::1"

new_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

# new_ca NAME SUBJECT: a self-signed authority in NAME.pem with its key in the work directory.
new_ca() {
    new_key "$work/$1.key"
    openssl req -new -x509 -key "$work/$1.key" -out "$dir/$1.pem" -days 3650 -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -addext "subjectKeyIdentifier=hash" 2>/dev/null || die "cannot make the authority $1"
}

# "openssl ca" rather than "x509 -req": only it sets a validity wholly in the past.
serial=1
# sign CA NAME SUBJECT_ALT_NAMES START END: NAME.pem and NAME.key for a server, signed by CA.
sign() {
    local ca=$1 name=$2 names=$3 start=$4 end=$5 db=$work/$1
    mkdir -p "$db"
    [ -f "$db/index.txt" ] || : > "$db/index.txt"
    printf '%02X\n' "$serial" > "$db/serial"
    serial=$((serial + 1))
    cat > "$db/ca.cnf" <<CONF
[ ca ]
default_ca = test_ca
[ test_ca ]
database = $db/index.txt
new_certs_dir = $db
serial = $db/serial
certificate = $dir/$ca.pem
private_key = $work/$ca.key
default_md = sha256
policy = any_name
unique_subject = no
[ any_name ]
commonName = supplied
[ server ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $names
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CONF
    local first=${names%%,*}
    new_key "$dir/$name.key"
    openssl req -new -key "$dir/$name.key" -subj "/CN=${first#DNS:}" -out "$work/$name.csr" 2>/dev/null \
        || die "cannot make the request for $name"
    openssl ca -batch -config "$db/ca.cnf" -extensions server -notext -startdate "$start" -enddate "$end" \
        -in "$work/$name.csr" -out "$dir/$name.pem" >"$work/$name.log" 2>&1 \
        || die "cannot sign $name: $(cat "$work/$name.log")"
}

now=$(date -u +%s)
# A little in the past, so that a client whose clock lags by seconds still accepts them.
start=$(date -u -d "@$((now - 3600))" +%Y%m%d%H%M%SZ)
end=$(date -u -d "@$((now + 30 * 86400))" +%Y%m%d%H%M%SZ)

new_ca ca "Q-RELAY test authority"
new_ca other-ca "Q-RELAY unknown authority"
sign ca server "$right_names" "$start" "$end"
sign other-ca unknown "$right_names" "$start" "$end"
sign ca wrongname "DNS:wrong.example" "$start" "$end"
sign ca expired "$right_names" 20200101000000Z 20201231235959Z
new_key "$dir/selfsigned.key"
openssl req -new -x509 -key "$dir/selfsigned.key" -out "$dir/selfsigned.pem" -days 30 -subj "/CN=localhost" \
    -addext "subjectAltName=$right_names" 2>/dev/null || die "cannot make the self-signed certificate"
chmod 0755 "$dir"
chmod 0644 "$dir"/*.pem "$dir"/*.key
