# Sourced by the routed tests and benchmarks, inside scripts/netns-run.sh (the scanning host's own
# private namespace). Builds, below it, a router namespace and a site namespace:
#
#   host 10.1.0.2/24 (h0) --- (r0) 10.1.0.1  router  10.2.0.1 (r1) --- (s0) site 10.2.0.0/24
#
# The router forwards unicast; directed broadcasts only after `router_forward_broadcasts`. Every
# namespace is private: the only peers are the agents started in the site.
# The site's interface gets only the addresses of its simulated devices (site_addresses): an agent
# takes any request to an address of its host that no device holds for a broadcast.
#   routed_network_up; in_site CMD...; in_router CMD...; routed_network_down
set -eu

routed_pids=()

# A process in a fresh network namespace of its own; prints its pid once the namespace is made.
routed_namespace() {
    local own pid
    own=$(readlink /proc/self/ns/net)
    unshare -n sleep 100000 >/dev/null &
    pid=$!
    for _ in $(seq 200); do
        [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" != "$own" ] && break
        sleep 0.01
    done
    [ "$(readlink "/proc/$pid/ns/net")" != "$own" ] || { echo "no namespace" >&2; return 1; }
    echo "$pid"
}

in_router() { nsenter -t "$ROUTER" -n -- "$@"; }
in_site() { nsenter -t "$SITE" -n -- "$@"; }

routed_network_up() {
    ROUTER=$(routed_namespace)
    routed_pids+=("$ROUTER")
    SITE=$(routed_namespace)
    routed_pids+=("$SITE")
    ip link add h0 type veth peer name r0
    ip link set r0 netns "$ROUTER"
    ip link add r1 type veth peer name s0
    ip link set r1 netns "$ROUTER"
    ip link set s0 netns "$SITE"

    ip addr add 10.1.0.2/24 dev h0
    ip link set h0 up
    ip route add 10.2.0.0/24 via 10.1.0.1

    in_router ip link set lo up
    in_router ip addr add 10.1.0.1/24 dev r0
    in_router ip addr add 10.2.0.1/24 dev r1
    in_router ip link set r0 up
    in_router ip link set r1 up
    in_router sysctl -qw net.ipv4.ip_forward=1

    in_site ip link set lo up
    in_site ip link set s0 up
}

# Directed broadcasts from the host's side into the site: the router's switch for all interfaces
# and for the one they come in on.
router_forward_broadcasts() {
    in_router sysctl -qw net.ipv4.conf.all.bc_forwarding=1
    in_router sysctl -qw net.ipv4.conf.r0.bc_forwarding=1
}

# Addresses FIRST to FIRST+COUNT-1 (last octet) on the site's interface, for simulated devices.
site_addresses() {  # first-octet count
    for i in $(seq "$1" $(($1 + $2 - 1))); do
        in_site ip addr add "10.2.0.$i/24" dev s0
    done
    in_site ip route replace default via 10.2.0.1
}

routed_network_down() {
    for pid in "${routed_pids[@]+"${routed_pids[@]}"}"; do kill "$pid" 2>/dev/null || true; done
}

# Waits for each ready file an agent writes.
wait_ready() {
    for file in "$@"; do
        for _ in $(seq 300); do [ -e "$file" ] && break; sleep 0.05; done
        [ -e "$file" ] || { echo "agent not ready: $file" >&2; return 1; }
    done
}
