# Shared by the benchmark scripts (sourced after they set root): their
# command line, the sender's build and the network namespaces they make.

# bench_args ARG...: --quick sets quick=1; -h and --help print the script's
# opening comment; an argument that is no option is the program to measure
# (bin, the release build's by default). The options a script takes besides
# are named in BENCH_OPTIONS ("--ipfix"): each one given sets the variable of
# its name without dashes to 1. Any other option is refused.
bench_args() {
    quick='' bin=''
    local a
    for a in "$@"; do
        case $a in
        --quick) quick=1 ;;
        -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | cut -c3-; exit 0 ;;
        -*)
            if [[ " ${BENCH_OPTIONS:-} " == *" $a "* ]]; then
                printf -v "${a#--}" 1
            else
                echo "unknown option $a" >&2
                exit 2
            fi
            ;;
        *) bin=$a ;;
        esac
    done
    bin=${bin:-$root/build/release/main/kestrova}
}

# bench_sender DIR: builds the sender of numbered frames as DIR/send.
bench_sender() {
    c++ -O2 -std=c++20 -o "$1/send" "$root/bench/capture_send.cpp"
}

# bench_two_namespaces NS_SEND NS_CAPTURE IF_SEND IF_CAPTURE: two namespaces
# without IPv6 (so that nothing but the senders' frames crosses) joined by a
# veth pair, both ends up.
bench_two_namespaces() {
    local ns
    ip netns add "$1"
    ip netns add "$2"
    for ns in "$1" "$2"; do
        ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
        ip netns exec "$ns" sysctl -qw net.ipv6.conf.default.disable_ipv6=1
    done
    ip link add "$3" netns "$1" type veth peer name "$4" netns "$2"
    ip -n "$1" link set "$3" up
    ip -n "$2" link set "$4" up
}

# bench_idle_namespace NS IF_ROUTE IF_PEER: a namespace whose default route
# leaves through IF_ROUTE, one end of a quiet veth pair, so that the shipped
# configuration's live:default captures there and nowhere else.
bench_idle_namespace() {
    ip netns add "$1"
    ip -n "$1" link add "$2" type veth peer name "$3"
    ip -n "$1" link set "$2" up
    ip -n "$1" link set "$3" up
    ip -n "$1" addr add 10.200.0.1/24 dev "$2"
    ip -n "$1" route add default via 10.200.0.2 dev "$2"
}
