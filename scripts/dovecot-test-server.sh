#!/bin/bash
# A private dovecot POP3 server for tests and benchmarks, confined to one directory and one
# loopback port. It never touches the system's own dovecot configuration or instance.
#
#   dovecot-test-server.sh start [OPTION...] DIR PORT USER:PASSWORD...
#       configure and start; returns once every port listens. Without options: no TLS, 127.0.0.1 only.
#       --tls CERT KEY TLSPORT   STLS on PORT (plain logins stay allowed), implicit TLS on TLSPORT
#       --tls-version V          TLS V only: 1.2 (the default) or 1.3
#       --ipv6                   listen on ::1 as well (the same ports)
#       --scram                  SCRAM-SHA-256 and SCRAM-SHA-1 as well (from the plain-text passwords)
#       --oauth2 URL             XOAUTH2 and OAUTHBEARER as well, each token checked at the
#                                introspection URL (scripts/oauth2-introspection.py serves one)
#       (scripts/test-server-options.sh)
#   dovecot-test-server.sh deliver DIR USER FILE...          put messages into USER's mailbox
#   dovecot-test-server.sh stop DIR                          stop it and wait until its master has gone
#
# DIR must be a fresh directory (a stale base_dir confuses dovecot). Passwords are stored in plain
# text, which APOP and CRAM-MD5 need. Failed logins are not delayed, so tests of refused logins stay fast.
set -eu

die() { echo "dovecot-test-server: $*" >&2; exit 1; }
. "$(dirname "$0")/test-server-options.sh"

command -v dovecot >/dev/null 2>&1 || die "dovecot is not installed (packages dovecot-core and dovecot-pop3d)"
[ -x /usr/lib/dovecot/pop3 ] || [ -x /usr/libexec/dovecot/pop3 ] || die "the dovecot POP3 server is not installed (package dovecot-pop3d)"

mail_user=mail
mail_group=mail

maildir_of() { echo "$1/mail/$2/Maildir"; }

start() {
    parse_server_options "$@"
    shift "$option_words"
    [ $# -ge 3 ] || die "start needs DIR PORT USER:PASSWORD..."
    dir=$1; port=$2; shift 2
    [ -d "$dir" ] || die "no directory $dir"
    addresses=127.0.0.1
    [ "$ipv6" = no ] || addresses="127.0.0.1, ::1"
    ssl="ssl = no"
    pop3s_listener=""
    openssl_environment=""
    if [ -n "$tls_cert" ]; then
        ssl="ssl = yes
ssl_cert = <$tls_cert
ssl_key = <$tls_key
ssl_min_protocol = TLSv$tls_version"
        if [ "$tls_version" = 1.2 ]; then
            # dovecot has no setting for the highest version; OpenSSL's own configuration has one.
            printf 'openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = versions\n[versions]\nMaxProtocol = TLSv1.2\n' \
                > "$dir/openssl.cnf"
            openssl_environment="import_environment = \$import_environment OPENSSL_CONF=$(cd "$dir" && pwd)/openssl.cnf"
        fi
        pop3s_listener="  inet_listener pop3s {
    address = $addresses
    port = $tls_port
    ssl = yes
  }"
    fi
    dir=$(cd "$dir" && pwd)
    mechanisms="plain login cram-md5 apop"
    [ "$scram" = no ] || mechanisms="$mechanisms scram-sha-256 scram-sha-1"
    oauth2_passdb=""
    if [ -n "$oauth2_url" ]; then
        mechanisms="$mechanisms xoauth2 oauthbearer"
        # Tokens go to the introspection endpoint as a form post; an answer with "active": true
        # names the user the token stands for.
        oauth2_passdb="passdb {
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = $dir/oauth2.conf.ext
}"
    fi
    # Dovecot's unprivileged processes must reach their sockets and the mailboxes.
    chmod 0755 "$dir"
    mkdir -p "$dir/run" "$dir/state" "$dir/mail"
    : > "$dir/passwd"
    for account in "$@"; do
        user=${account%%:*}
        password=${account#*:}
        echo "$user:{PLAIN}$password::::::" >> "$dir/passwd"
        maildir=$(maildir_of "$dir" "$user")
        mkdir -p "$maildir/cur" "$maildir/new" "$maildir/tmp"
    done
    chown -R "$mail_user:$mail_group" "$dir/mail"
    chown root:dovecot "$dir/passwd" 2>/dev/null || true
    chmod 0640 "$dir/passwd"

    if [ -n "$oauth2_url" ]; then
        cat > "$dir/oauth2.conf.ext" <<CONF
introspection_url = $oauth2_url
introspection_mode = post
username_attribute = username
active_attribute = active
active_value = true
CONF
    fi
    cat > "$dir/dovecot.conf" <<CONF
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/dovecot.log
instance_name = qrelay-test-$port
protocols = pop3
listen = $addresses
$ssl
$openssl_environment
disable_plaintext_auth = no
auth_mechanisms = $mechanisms
auth_failure_delay = 0
first_valid_uid = 1
mail_location = maildir:$dir/mail/%u/Maildir
$oauth2_passdb
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dir/passwd
}
userdb {
  driver = static
  args = uid=$mail_user gid=$mail_group home=$dir/mail/%u
}
service pop3-login {
  inet_listener pop3 {
    address = $addresses
    port = $port
  }
$pop3s_listener
}
# A private postfix (scripts/postfix-test-server.sh) checks SMTP logins against these passwords.
service auth {
  unix_listener auth-postfix {
    mode = 0666
  }
}
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
CONF
    dovecot -c "$dir/dovecot.conf" || die "dovecot did not start; see $dir/dovecot.log"
    for host in $(server_hosts); do
        for p in $port $tls_port; do wait_for_port "$host" "$p" "$dir/dovecot.log"; done
    done
}

deliver() {
    dir=$1; user=$2; shift 2
    maildir=$(maildir_of "$dir" "$user")
    [ -d "$maildir/new" ] || die "no mailbox for $user in $dir"
    for file in "$@"; do
        # dovecot numbers new mails in the order of their names: seconds, then the microseconds
        # after "M" (zero-padded, so that a plain sort of the names agrees), so the mailbox keeps
        # the order of delivery.
        now=$(date +%s.%N)
        name="${now%.*}.M${now:${#now}-9:6}P$$_$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n').qrelay"
        cp "$file" "$maildir/tmp/$name"
        chown "$mail_user:$mail_group" "$maildir/tmp/$name"
        mv "$maildir/tmp/$name" "$maildir/new/$name"
    done
}

stop() {
    dir=$(cd "$1" && pwd)
    [ -f "$dir/run/master.pid" ] || return 0
    pid=$(cat "$dir/run/master.pid")
    dovecot -c "$dir/dovecot.conf" stop 2>/dev/null || kill "$pid" 2>/dev/null || true
    # "stop" returns before the processes are gone; the next start must not meet this one.
    tries=0
    while kill -0 "$pid" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -ge 1000 ]; then kill -9 "$pid" 2>/dev/null || true; break; fi
        sleep 0.01
    done
}

[ $# -ge 2 ] || die "usage: $0 start [--tls CERT KEY TLSPORT] [--ipv6] DIR PORT USER:PASSWORD... | deliver DIR USER FILE... | stop DIR"
command=$1; shift
case "$command" in
    start) start "$@" ;;
    deliver) [ $# -ge 3 ] || die "deliver needs DIR USER FILE..."; deliver "$@" ;;
    stop) stop "$1" ;;
    *) die "unknown command $command" ;;
esac
