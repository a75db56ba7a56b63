# Sourced by the demo's scripts that start a server.
#
# free_port tcp|udp FIRST COUNT: prints a port of 127.0.0.1 that nothing
# listens on (it is not in /proc/net/tcp or /proc/net/udp), drawn at random
# from FIRST to FIRST + COUNT - 1.
#
# wait_for_port tcp|udp PORT: waits until a socket is bound to PORT (the
# server has started serving), at most 10 seconds; fails saying so when
# none is.

# Whether a socket of `transport` (tcp, udp) is bound to `port`, IPv4 or
# IPv6.
port_bound() {
    local hex table
    hex=$(printf '%04X' "$2")
    for table in "/proc/net/$1" "/proc/net/${1}6"; do
        [ -r "$table" ] || continue
        # The local address is the second column: ADDRESS:PORT.
        awk -v port="$hex" 'NR > 1 { split($2, local, ":"); if (local[2] == port) found = 1 } END { exit !found }' \
            "$table" && return 0
    done
    return 1
}

free_port() {
    local port
    port=$(($2 + RANDOM % $3))
    while port_bound "$1" "$port"; do
        port=$(($2 + RANDOM % $3))
    done
    echo "$port"
}

wait_for_port() {
    local tries=200
    while ! port_bound "$1" "$2"; do
        tries=$((tries - 1))
        if [ "$tries" -le 0 ]; then
            echo "no server serves $1 port $2 after 10 seconds" >&2
            return 1
        fi
        sleep 0.05
    done
}
