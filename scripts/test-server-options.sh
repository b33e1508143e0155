# Sourced by the private test servers' scripts: the options their "start" shares, and waiting for a
# port. The sourcing script defines die.
#
#   --tls CERT KEY TLSPORT   serve TLS with this certificate: the upgrade on the plain ports, TLS
#                            from the first byte on TLSPORT
#   --tls-version V          speak TLS V only: 1.2 (the default, which every client speaks, so that
#                            the tests of a server prove that version) or 1.3
#   --ipv6                   listen on ::1 as well as 127.0.0.1
#   --scram                  offer SCRAM-SHA-256 and SCRAM-SHA-1 (dovecot; postfix offers what it offers)
#   --oauth2 URL             offer XOAUTH2 and OAUTHBEARER, tokens checked at the introspection URL

absolute_file() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }

# parse_server_options "$@" reads the leading options and sets tls_cert and tls_key (absolute; empty
# without --tls), tls_port, tls_version, ipv6 (yes or no), scram (yes or no), oauth2_url (empty
# without --oauth2) and option_words, how many words they took.
parse_server_options() {
    tls_cert="" tls_key="" tls_port="" tls_version=1.2 ipv6=no scram=no oauth2_url="" option_words=0
    while [ $# -gt 0 ]; do
        case "$1" in
            --tls)
                [ $# -ge 4 ] || die "--tls needs CERT KEY TLSPORT"
                [ -r "$2" ] && [ -r "$3" ] || die "cannot read $2 or $3"
                tls_cert=$(absolute_file "$2") tls_key=$(absolute_file "$3") tls_port=$4
                shift 4
                option_words=$((option_words + 4)) ;;
            --tls-version)
                [ $# -ge 2 ] && { [ "$2" = 1.2 ] || [ "$2" = 1.3 ]; } || die "--tls-version needs 1.2 or 1.3"
                tls_version=$2
                shift 2
                option_words=$((option_words + 2)) ;;
            --ipv6) ipv6=yes; shift; option_words=$((option_words + 1)) ;;
            --scram) scram=yes; shift; option_words=$((option_words + 1)) ;;
            --oauth2)
                [ $# -ge 2 ] || die "--oauth2 needs URL"
                oauth2_url=$2
                shift 2
                option_words=$((option_words + 2)) ;;
            --*) die "unknown option $1" ;;
            *) break ;;
        esac
    done
}

# The addresses to listen on, as the options chose.
server_hosts() { if [ "$ipv6" = yes ]; then echo "127.0.0.1 ::1"; else echo 127.0.0.1; fi; }

# wait_for_port HOST PORT LOG returns once HOST:PORT accepts a connection (usually within
# milliseconds); after ten seconds it gives up, pointing at LOG.
wait_for_port() {
    local host=$1 port=$2 log=$3 tries=0
    until (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; do
        tries=$((tries + 1))
        [ "$tries" -lt 1000 ] || die "nothing listens on $host port $port; see $log"
        sleep 0.01
    done
}
