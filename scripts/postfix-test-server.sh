#!/bin/bash
# A private postfix SMTP server for tests and benchmarks, confined to one directory and one
# loopback port, in front of a private dovecot of scripts/dovecot-test-server.sh. It never touches
# the system's own postfix configuration or instance, and nothing it accepts can leave the machine:
#
#   - mail for USER@example.test (every user of the dovecot) is delivered at once into that user's
#     dovecot maildir, where the POP3 server finds it;
#   - any other local recipient of example.test is refused with 550 (unknown user);
#   - mail for other domains is accepted only after SMTP AUTH and then discarded;
#   - AUTH PLAIN, LOGIN and CRAM-MD5 are offered with and without TLS and checked by the dovecot's
#     passwords.
#
#   postfix-test-server.sh start [OPTION...] DIR PORT DOVECOT_DIR
#       configure and start; returns once every port listens. Without options: no TLS, 127.0.0.1 only.
#       --tls CERT KEY TLSPORT   STARTTLS offered on PORT, implicit TLS (wrapper mode) on TLSPORT
#       --tls-version V          TLS V only: 1.2 (the default) or 1.3
#       --ipv6                   listen on ::1 as well (the same ports)
#       (scripts/test-server-options.sh)
#       --discard-ehlo WORDS     leave these keywords out of the EHLO reply (comma-separated, e.g.
#                                "pipelining,chunking"): a server without those extensions
#   postfix-test-server.sh stop DIR                     stop it and wait until its master has gone
#
# DIR must be a fresh directory. The dovecot must be running (its auth socket is used).
set -eu

die() { echo "postfix-test-server: $*" >&2; exit 1; }
. "$(dirname "$0")/test-server-options.sh"

command -v postfix >/dev/null 2>&1 || die "postfix is not installed (package postfix)"

domain=example.test
mail_user=mail
mail_group=mail

start() {
    discard_ehlo=""
    if [ "${1:-}" = --discard-ehlo ]; then
        [ $# -ge 2 ] || die "--discard-ehlo needs WORDS"
        discard_ehlo=$2
        shift 2
    fi
    parse_server_options "$@"
    shift "$option_words"
    [ $# -eq 3 ] || die "start needs DIR PORT DOVECOT_DIR"
    dir=$1; port=$2; dovecot_dir=$3
    [ -d "$dir" ] || die "no directory $dir"
    [ -d "$dovecot_dir" ] || die "no dovecot directory $dovecot_dir"
    dir=$(cd "$dir" && pwd)
    dovecot_dir=$(cd "$dovecot_dir" && pwd)
    auth_socket=$dovecot_dir/run/auth-postfix
    [ -S "$auth_socket" ] || die "the dovecot in $dovecot_dir offers no auth socket for postfix"

    # The queue belongs to root, the data directory to postfix (as in a system installation).
    chmod 0755 "$dir"
    mkdir -p "$dir/queue" "$dir/data"
    chown root:root "$dir/queue"
    chown postfix:postfix "$dir/data"

    : > "$dir/vmailbox"
    while IFS=: read -r user _; do
        [ -n "$user" ] && echo "$user@$domain $user/Maildir/" >> "$dir/vmailbox"
    done < "$dovecot_dir/passwd"

    hosts=""
    for host in $(server_hosts); do
        case "$host" in *:*) hosts="$hosts [$host]" ;; *) hosts="$hosts $host" ;; esac
    done
    interfaces="inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8"
    if [ "$ipv6" = yes ]; then
        interfaces="inet_interfaces = 127.0.0.1, [::1]
inet_protocols = ipv4, ipv6
mynetworks = 127.0.0.0/8, [::1]/128"
    fi
    tls="smtpd_tls_security_level = none"
    tls_services=""
    if [ -n "$tls_cert" ]; then
        tls="smtpd_tls_security_level = may
smtpd_tls_cert_file = $tls_cert
smtpd_tls_key_file = $tls_key
smtpd_tls_protocols = >=TLSv$tls_version, <=TLSv$tls_version
smtpd_tls_mandatory_protocols = >=TLSv$tls_version, <=TLSv$tls_version
smtpd_tls_loglevel = 1"
        # Without tlsmgr smtpd answers STARTTLS with "454 4.7.0 TLS not available due to local problem".
        tls_services="tlsmgr     unix  - - n 1000? 1 tlsmgr"
        for host in $hosts; do
            tls_services="$tls_services
$host:$tls_port inet n - n - - smtpd -o smtpd_tls_wrappermode=yes -o smtpd_tls_security_level=encrypt"
        done
    fi
    smtpd_services=""
    for host in $hosts; do
        smtpd_services="$smtpd_services$host:$port inet n - n - - smtpd
"
    done

    uid=$(id -u "$mail_user")
    gid=$(getent group "$mail_group" | cut -d: -f3)

    cat > "$dir/main.cf" <<CONF
compatibility_level = 3.6
queue_directory = $dir/queue
data_directory = $dir/data
command_directory = /usr/sbin
daemon_directory = /usr/lib/postfix/sbin
shlib_directory = /usr/lib/postfix
mail_owner = postfix
setgid_group = postdrop
maillog_file_prefixes = $dir
maillog_file = $dir/maillog
myhostname = qrelay-test.localdomain
mydomain = localdomain
myorigin = \$myhostname
mydestination =
$interfaces
alias_maps =
alias_database =
biff = no
append_dot_mydomain = no
smtputf8_enable = no
in_flow_delay = 0
smtpd_error_sleep_time = 0
smtpd_soft_error_limit = 1000
smtpd_hard_error_limit = 1000
smtpd_client_connection_count_limit = 0
smtpd_client_connection_rate_limit = 0
smtpd_banner = \$myhostname ESMTP qrelay-test
# Client addresses are not looked up: ::1 is absent from many hosts files, and each connection from
# it would ask the name server, off the loopback.
smtpd_peername_lookup = no
virtual_mailbox_domains = $domain
virtual_mailbox_base = $dovecot_dir/mail
virtual_mailbox_maps = texthash:$dir/vmailbox
virtual_minimum_uid = 1
virtual_uid_maps = static:$uid
virtual_gid_maps = static:$gid
default_transport = discard:
relay_transport = discard:
local_transport = discard:
$tls
smtpd_tls_auth_only = no
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = $auth_socket
smtpd_sasl_security_options = noanonymous
smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination
smtpd_discard_ehlo_keywords = $discard_ehlo
CONF

    # chroot "n" everywhere: the services must reach the maildirs and the dovecot socket.
    cat > "$dir/master.cf" <<CONF
$smtpd_services$tls_services
pickup     unix  n - n 60 1 pickup
cleanup    unix  n - n - 0 cleanup
qmgr       unix  n - n 300 1 qmgr
rewrite    unix  - - n - - trivial-rewrite
bounce     unix  - - n - 0 bounce
defer      unix  - - n - 0 bounce
trace      unix  - - n - 0 bounce
verify     unix  - - n - 1 verify
flush      unix  n - n 1000? 0 flush
proxymap   unix  - - n - - proxymap
proxywrite unix  - - n - 1 proxymap
smtp       unix  - - n - - smtp
relay      unix  - - n - - smtp
showq      unix  n - n - - showq
error      unix  - - n - - error
retry      unix  - - n - - error
discard    unix  - - n - - discard
local      unix  - n n - - local
virtual    unix  - n n - - virtual
anvil      unix  - - n - 1 anvil
scache     unix  - - n - 1 scache
postlog    unix-dgram n - n - 1 postlogd
CONF

    # postfix reports configuration errors only to a terminal; script gives it one.
    if ! postfix -c "$dir" start >"$dir/start.out" 2>&1; then
        script -qec "postfix -c '$dir' check" /dev/null >>"$dir/start.out" 2>&1 || true
        die "postfix did not start: $(tr '\r' ' ' < "$dir/start.out")"
    fi
    for host in $(server_hosts); do
        for p in $port $tls_port; do wait_for_port "$host" "$p" "$dir/maillog"; done
    done
}

stop() {
    dir=$(cd "$1" && pwd)
    pid_file=$dir/queue/pid/master.pid
    [ -f "$pid_file" ] || return 0
    pid=$(tr -d ' ' < "$pid_file")
    postfix -c "$dir" stop >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
    tries=0
    while kill -0 "$pid" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -ge 1000 ]; then kill -9 "$pid" 2>/dev/null || true; break; fi
        sleep 0.01
    done
}

[ $# -ge 2 ] || die "usage: $0 start [--tls CERT KEY TLSPORT] [--ipv6] DIR PORT DOVECOT_DIR | stop DIR"
command=$1; shift
case "$command" in
    start) start "$@" ;;
    stop) stop "$1" ;;
    *) die "unknown command $command" ;;
esac
