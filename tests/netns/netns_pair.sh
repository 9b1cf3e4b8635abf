# Sourced by the namespace tests. netns_pair [addresses]: two network
# namespaces $ns_a and $ns_b joined by a veth pair $if_a / $if_b, both up, the
# receiving end $if_b with the address the unicast test frames are sent to,
# and IPv4 addresses when asked for (without, the far end answers nothing).
# Calls the sourcing script's skip where namespaces cannot be made.
netns_pair() {
    [ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
    command -v ip >/dev/null 2>&1 || skip "no ip command"
    ip netns add "$ns_a" 2>/dev/null || skip "cannot create a network namespace"
    ip netns add "$ns_b" 2>/dev/null || skip "cannot create a second network namespace"
    for ns in "$ns_a" "$ns_b"; do
        # No IPv6: the interfaces then send nothing of their own.
        ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 2>/dev/null
        ip netns exec "$ns" sysctl -qw net.ipv6.conf.default.disable_ipv6=1 2>/dev/null
    done
    ip link add "$if_a" netns "$ns_a" type veth peer name "$if_b" netns "$ns_b" ||
        skip "cannot create a veth pair"
    ip -n "$ns_b" link set "$if_b" address 02:4b:54:00:00:0b || exit 1
    if [ "$1" = addresses ]; then
        ip -n "$ns_a" addr add 10.200.0.10/24 brd + dev "$if_a" || exit 1
        ip -n "$ns_b" addr add 10.200.0.11/24 brd + dev "$if_b" || exit 1
    fi
    ip -n "$ns_a" link set "$if_a" up && ip -n "$ns_b" link set "$if_b" up || exit 1
}
