#!/bin/bash
# A private INN news server for tests and benchmarks, confined to one directory and two loopback
# ports. It never touches the system's own INN configuration, spool or instance: every path of
# the instance lies in DIR, and its programs find that configuration through INNCONF.
#
#   inn-test-server.sh start [OPTION...] DIR PORT AUTHPORT USER:PASSWORD...
#       configure and start; returns once every port accepts connections.
#       PORT: innd on 127.0.0.1, which hands every client to nnrpd as a reader; AUTHINFO is
#             optional (281). With --ipv6, a standalone nnrpd of the same settings on ::1.
#       AUTHPORT: a standalone nnrpd that answers 480 until AUTHINFO USER/PASS succeeds.
#       Reading and posting are allowed on all ports; overview (XOVER) is on.
#       --tls CERT KEY TLSPORT   STARTTLS on PORT and AUTHPORT; on TLSPORT a standalone nnrpd that
#                                speaks TLS from the first byte, with the open setting of PORT
#       --tls-version V          TLS V only: 1.2 (the default) or 1.3
#       --ipv6                   all three ports on ::1 as well (the same port numbers)
#       (scripts/test-server-options.sh)
#   inn-test-server.sh newgroup DIR GROUP...       create groups (NEWGROUPS reports them)
#   inn-test-server.sh rmgroup DIR GROUP...        remove groups
#   inn-test-server.sh load DIR [FILE]             feed an rnews batch (FILE or standard input)
#   inn-test-server.sh ctlinnd DIR COMMAND...      any other control command
#   inn-test-server.sh stop DIR                    stop both servers and wait until they have gone
#
# DIR must be a fresh directory that the user "news" may enter. The servers run as "news".
set -eu

die() { echo "inn-test-server: $*" >&2; exit 1; }
. "$(dirname "$0")/test-server-options.sh"

inn_bin=/usr/lib/news/bin
[ -x "$inn_bin/innd" ] || die "INN is not installed (package inn2)"
news_user=news
news_group=news

# setpriv replaces itself with the program, so that $! of a background start is the server's PID.
as_news() {
    if [ "$(id -un)" = "$news_user" ]; then
        env INNCONF="$conf" "$@"
    else
        setpriv --reuid="$news_user" --regid="$news_group" --init-groups env INNCONF="$conf" "$@"
    fi
}
exec_as_news() {
    if [ "$(id -un)" = "$news_user" ]; then
        exec env INNCONF="$conf" "$@"
    else
        exec setpriv --reuid="$news_user" --regid="$news_group" --init-groups env INNCONF="$conf" "$@"
    fi
}

absolute() { (cd "$1" && pwd); }

# start_nnrpd NAME PORT "HOST..." [NNRPD OPTION...] starts a standalone nnrpd in the foreground as
# news, listening on PORT of each HOST; its PID goes into DIR/NAME.pid. -n: client addresses are
# never looked up, which for ::1 (absent from many hosts files) would be a query to the name server.
start_nnrpd() {
    local name=$1 port=$2 hosts=$3
    shift 3
    local binds=() host
    for host in $hosts; do
        case $host in
            *:*) binds+=(-6 "$host") ;;
            *) binds+=(-4 "$host") ;;
        esac
    done
    (exec_as_news "$inn_bin/nnrpd" -D -f -n "${binds[@]}" -p "$port" "$@" > "$dir/log/$name.out" 2>&1) &
    echo $! > "$dir/$name.pid"
    for host in $hosts; do wait_for_port "$host" "$port" "$dir/log/$name.out"; done
}

start() {
    parse_server_options "$@"
    shift "$option_words"
    [ $# -ge 3 ] || die "start needs DIR PORT AUTHPORT [USER:PASSWORD...]"
    local dir=$1 port=$2 auth_port=$3
    shift 3
    [ -d "$dir" ] || die "no directory $dir"
    dir=$(absolute "$dir")
    conf=$dir/etc/inn.conf
    chmod 0755 "$dir"
    mkdir -p "$dir/etc" "$dir/db" "$dir/run" "$dir/log" "$dir/tmp" "$dir/filter" \
        "$dir/spool/articles" "$dir/spool/overview" "$dir/spool/incoming/bad" "$dir/spool/outgoing" \
        "$dir/spool/archive" "$dir/http"

    cat > "$conf" <<CONF
domain:                 localdomain
pathhost:               qrelay-test.localdomain
server:                 127.0.0.1
port:                   $port
bindaddress:            127.0.0.1
nnrpdpostport:          $port
organization:           "Q-RELAY test server"
mta:                    "/bin/true %s"
mailcmd:                /bin/true
ovmethod:               tradindexed
hismethod:              hisv6
enableoverview:         true
useoverchan:            false
storeonxref:            true
wireformat:             true
artcutoff:              0
maxartsize:             4000000
localmaxartsize:        4000000
maxconnections:         100
noreader:               false
readerswhenstopped:     true
nnrpdcheckart:          true
nnrpdloadlimit:         0
allownewnews:           true
wanttrash:              false
remembertrash:          false
verifygroups:           false
pgpverify:              false
docancels:              none
addinjectiondate:       true
addinjectionpostinghost: false
checkincludedtext:      false
logipaddr:              false
logartsize:             false
status:                 0
timer:                  0
doinnwatch:             false
backoffauth:            false
pathnews:               /usr/lib/news
pathbin:                $inn_bin
pathcontrol:            $inn_bin/control
pathfilter:             $dir/filter
pathetc:                $dir/etc
pathdb:                 $dir/db
pathrun:                $dir/run
pathlog:                $dir/log
pathhttp:               $dir/http
pathtmp:                $dir/tmp
pathspool:              $dir/spool
patharticles:           $dir/spool/articles
pathoverview:           $dir/spool/overview
pathincoming:           $dir/spool/incoming
pathoutgoing:           $dir/spool/outgoing
patharchive:            $dir/spool/archive
CONF

    # No peers: every TCP client is a reader, handed to nnrpd. Local feeding (rnews) goes through
    # innd's own socket in the run directory.
    # nnrpd offers STARTTLS only when it finds a certificate; the plain server has none.
    if [ -n "$tls_cert" ]; then
        cp "$tls_cert" "$dir/etc/cert.pem"
        cp "$tls_key" "$dir/etc/key.pem"
        printf 'tlscertfile:            %s\ntlskeyfile:             %s\n' "$dir/etc/cert.pem" "$dir/etc/key.pem" >> "$conf"
        printf 'tlsprotocols:           [ TLSv%s ]\n' "$tls_version" >> "$conf"
    fi

    : > "$dir/etc/incoming.conf"
    printf 'ME:*::\n' > "$dir/etc/newsfeeds"
    printf 'method tradspool {\n    newsgroups: *\n    class: 0\n}\n' > "$dir/etc/storage.conf"
    printf '/remember/:0\n*:A:never:never:never\n' > "$dir/etc/expire.ctl"
    : > "$dir/etc/control.ctl"
    : > "$dir/etc/moderators"
    : > "$dir/etc/distrib.pats"
    : > "$dir/etc/subscriptions"
    : > "$dir/etc/localgroups"

    : > "$dir/etc/passwd"
    local account user password
    for account in "$@"; do
        user=${account%%:*}
        password=${account#*:}
        echo "$user:$(perl -e 'print crypt($ARGV[0], "\$6\$qrelaytest\$")' "$password")" >> "$dir/etc/passwd"
    done

    # The open setting: a client without AUTHINFO is a guest; AUTHINFO, when sent, is checked.
    cat > "$dir/etc/readers.conf" <<CONF
auth "open" {
    hosts: "*"
    auth: "ckpasswd -f $dir/etc/passwd"
    default: "<guest>"
}
access "everyone" {
    users: "*"
    newsgroups: "*"
    access: RPA
}
CONF
    # The closed setting: nothing but AUTHINFO before a successful login.
    cat > "$dir/etc/readers-auth.conf" <<CONF
auth "closed" {
    hosts: "*"
    auth: "ckpasswd -f $dir/etc/passwd"
}
access "users" {
    users: "*"
    newsgroups: "*"
    access: RPA
}
CONF

    printf 'control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\njunk 0000000000 0000000001 n\n' \
        > "$dir/db/active"
    : > "$dir/db/active.times"
    : > "$dir/db/newsgroups"
    : > "$dir/db/history"
    chown -R "$news_user:$news_group" "$dir"
    chmod 0640 "$dir/etc/passwd"
    # nnrpd refuses TLS ("580 Error initializing TLS") with a key that others may read.
    [ ! -f "$dir/etc/key.pem" ] || chmod 0600 "$dir/etc/key.pem"
    (cd "$dir/db" && as_news "$inn_bin/makedbz" -i -o) || die "makedbz failed"

    # innd stays in the foreground (-f) so that its PID is the one we started; -N: no filters.
    (exec_as_news "$inn_bin/innd" -f -N -P "$port" > "$dir/log/innd.out" 2>&1) &
    echo $! > "$dir/innd.pid"
    wait_for_port 127.0.0.1 "$port" "$dir/log/innd.out"
    # The readers innd hands on look up each client's address, which -n spares the standalone
    # ones; so on ::1 the open port is a standalone reader too, with innd's settings.
    [ "$ipv6" = no ] || start_nnrpd nnrpd-open6 "$port" ::1
    start_nnrpd nnrpd-auth "$auth_port" "$(server_hosts)" -c "$dir/etc/readers-auth.conf"
    [ -z "$tls_port" ] || start_nnrpd nnrpd-tls "$tls_port" "$(server_hosts)" -S
    echo "$port" > "$dir/port"
}

ctl() {
    local dir
    dir=$(absolute "$1")
    shift
    conf=$dir/etc/inn.conf
    as_news "$inn_bin/ctlinnd" -s "$@"
}

newgroup() {
    local dir=$1 group
    shift
    for group in "$@"; do ctl "$dir" newgroup "$group" y qrelay-test || die "cannot create $group"; done
}

rmgroup() {
    local dir=$1 group
    shift
    for group in "$@"; do ctl "$dir" rmgroup "$group" || die "cannot remove $group"; done
}

load() {
    local dir
    dir=$(absolute "$1")
    conf=$dir/etc/inn.conf
    local input=${2:-/dev/stdin}
    # -N: no waiting on a busy server; articles go straight to innd through its local socket.
    as_news "$inn_bin/rnews" -N < "$input" || die "rnews failed"
}

# Ends a server by its PID: SIGTERM, then SIGKILL when it is still there after grace_ms.
stop_pid() {
    local pid_file=$1 grace_ms=$2 pid waited=0
    [ -f "$pid_file" ] || return 0
    pid=$(cat "$pid_file")
    kill "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do
        if [ "$waited" -ge "$grace_ms" ]; then
            kill -9 "$pid" 2>/dev/null || true
            grace_ms=$((waited + 5000))
        fi
        sleep 0.02
        waited=$((waited + 20))
    done
    rm -f "$pid_file"
}

stop() {
    [ -d "$1" ] || return 0
    local dir innd_grace=10000
    dir=$(absolute "$1")
    conf=$dir/etc/inn.conf
    # innd ignores SIGTERM for a long time; its own shutdown writes history and active at once and
    # then merely pauses for seconds before exiting, so after that reply nothing is lost by ending
    # it. The reader daemon holds no state.
    if [ -f "$dir/innd.pid" ] && kill -0 "$(cat "$dir/innd.pid")" 2>/dev/null; then
        as_news "$inn_bin/ctlinnd" -s -t 5 shutdown "test over" >/dev/null 2>&1 && innd_grace=100
    fi
    stop_pid "$dir/innd.pid" "$innd_grace"
    stop_pid "$dir/nnrpd-open6.pid" 200
    stop_pid "$dir/nnrpd-auth.pid" 200
    stop_pid "$dir/nnrpd-tls.pid" 200
}

[ $# -ge 2 ] || die "usage: $0 start [--tls CERT KEY TLSPORT] [--ipv6] DIR PORT AUTHPORT USER:PASSWORD... | newgroup DIR GROUP... | rmgroup DIR GROUP... | load DIR [FILE] | ctlinnd DIR COMMAND... | stop DIR"
command=$1; shift
case "$command" in
    start) start "$@" ;;
    newgroup) newgroup "$@" ;;
    rmgroup) rmgroup "$@" ;;
    load) load "$@" ;;
    ctlinnd) ctl "$@" ;;
    stop) stop "$1" ;;
    *) die "unknown command $command" ;;
esac
