# shellcheck shell=bash
# Shared by the fixture scripts (sourced, under set -euo pipefail): network
# namespaces joined by a veth pair, a capture bounded in time inside one of
# them, tshark's fields of a capture, and a clean-up on every way out.
#
#   netns_init                 makes $scratch, a directory removed at the end,
#                              and sets the EXIT trap that cleans up
#   netns_add NS [noipv6]      a namespace with lo up, deleted at the end;
#                              noipv6: its interfaces then send nothing of
#                              their own
#   netns_veth NSA DEVA NSB DEVB
#                              a veth pair, DEVA in NSA and DEVB in NSB, down
#   netns_pair NSA DEVA NSB DEVB [noipv6]
#                              both namespaces and the veth pair between them
#   netns_up NS DEV [ADDR...]  the addresses (IPv6 ones without duplicate
#                              address detection), then the link up
#   netns_capture NS DEV FILE SECONDS FILTER...
#                              tcpdump in NS into FILE, for SECONDS at most
#   netns_capture_stop         ends that capture and waits for it
#   netns_stop NS              sends SIGINT to every process in NS, waits
#   tshark_fields PCAP TSV [OPTION...]
#                              tshark's fields of PCAP into TSV, one column a
#                              name of the array $fields, header first

netns_list=()
capture_pid=

netns_cleanup() {
    local ns
    for ns in ${netns_list[@]+"${netns_list[@]}"}; do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
    done
    wait 2>/dev/null || true
    for ns in ${netns_list[@]+"${netns_list[@]}"}; do
        ip netns del "$ns" 2>/dev/null || true
    done
    rm -rf "$scratch"
}

netns_init() {
    scratch=$(mktemp -d)
    trap netns_cleanup EXIT
}

netns_add() {
    ip netns add "$1"
    netns_list+=("$1")
    if [ "${2:-}" = noipv6 ]; then
        ip netns exec "$1" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
        ip netns exec "$1" sysctl -qw net.ipv6.conf.default.disable_ipv6=1
    fi
    ip -n "$1" link set lo up
}

netns_veth() {
    ip link add "$2" netns "$1" type veth peer name "$4" netns "$3"
}

netns_pair() {
    netns_add "$1" "${5:-}"
    netns_add "$3" "${5:-}"
    netns_veth "$1" "$2" "$3" "$4"
}

netns_up() {
    local ns=$1 dev=$2 addr
    shift 2
    for addr in "$@"; do
        case "$addr" in
        *:*) ip -n "$ns" addr add "$addr" dev "$dev" nodad ;;
        *) ip -n "$ns" addr add "$addr" dev "$dev" ;;
        esac
    done
    ip -n "$ns" link set "$dev" up
}

netns_capture() {
    local ns=$1 dev=$2 file=$3 seconds=$4
    shift 4
    timeout "$seconds" ip netns exec "$ns" tcpdump -q -U -s 0 -i "$dev" -w "$file" "$@" \
        2>/dev/null &
    capture_pid=$!
}

netns_capture_stop() {
    [ -n "$capture_pid" ] || return 0
    kill "$capture_pid" 2>/dev/null || true
    wait "$capture_pid" 2>/dev/null || true
    capture_pid=
}

netns_stop() {
    ip netns pids "$1" | xargs -r kill -INT 2>/dev/null || true
    wait || true
}

tshark_fields() {
    local pcap=$1 tsv=$2 f args=()
    shift 2
    # shellcheck disable=SC2154 # the caller's array
    for f in "${fields[@]}"; do args+=(-e "$f"); done
    tshark -r "$pcap" "$@" -T fields -E header=y -E separator=/t -E occurrence=a \
        -E aggregator=, "${args[@]}" >"$tsv"
}
