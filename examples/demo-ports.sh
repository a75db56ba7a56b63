# Sourced by the demo's scripts that start a server.
#
# free_port tcp|udp FIRST COUNT: prints a port of 127.0.0.1 that nothing
# listens on (it is not in /proc/net/tcp or /proc/net/udp), drawn at random
# from FIRST to FIRST + COUNT - 1.
free_port() {
    local table=/proc/net/$1 first=$2 count=$3 port
    port=$((first + RANDOM % count))
    while grep -q ":$(printf '%04X' "$port") " "$table"; do
        port=$((first + RANDOM % count))
    done
    echo "$port"
}

# port_in_use PORT: true when something of this machine listens on, or is
# connected from, the TCP or UDP port PORT.
port_in_use() {
    grep -q ":$(printf '%04X' "$1") " /proc/net/tcp /proc/net/udp
}
