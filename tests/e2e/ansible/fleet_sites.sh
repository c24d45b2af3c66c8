# Sourced by the zelvar.fleet tests and benchmark, inside scripts/netns-run.sh (the controller's
# private namespace). Builds site hosts below it, each a namespace of its own joined to the
# controller by a veth pair, with its own sshd, folder, settings file and zelvar-agent devices:
#
#   controller 10.8.N.1 (cN) --- (s0) 10.8.N.2  site N: sshd, zelvar, agents on 127.0.0.0/8
#
# The controller forwards nothing, so no site hears another's broadcast. Nothing leaves the
# namespaces the script makes. Needs: FLEET_WORK (an empty folder), ZELVAR, ZELVAR_AGENT.
#   fleet_preflight; fleet_ssh_client; fleet_site NAME N; fleet_agents NAME ARGS...;
#   fleet_inventory_host NAME [VAR=VALUE...]; fleet_ansible_cfg; fleet_down
set -eu

fleet_pids=()
declare -A FLEET_NS FLEET_ADDRESS

# Exits 77 (skipped) where the tools or the rights to run sites are missing.
fleet_preflight() {
    local tool
    for tool in ansible-playbook ansible-galaxy ssh ssh-keygen nsenter unshare ip jq; do
        command -v "$tool" >/dev/null || { echo "skipping: $tool is missing" >&2; exit 77; }
    done
    [ -x /usr/sbin/sshd ] || { echo "skipping: /usr/sbin/sshd is missing" >&2; exit 77; }
    # sshd drops privileges to its own user: a user namespace that maps only us cannot.
    if [ "$(awk '{print $1, $2, $3}' /proc/self/uid_map)" != "0 0 4294967295" ]; then
        echo "skipping: sshd needs the real root here (in a user namespace now)" >&2
        exit 77
    fi
}

# The controller's key, its known_hosts, and the authorized_keys every site takes.
fleet_ssh_client() {
    mkdir -p "$FLEET_WORK/ssh"
    ssh-keygen -q -t ed25519 -N '' -C fleet-test -f "$FLEET_WORK/ssh/id_ed25519"
    cp "$FLEET_WORK/ssh/id_ed25519.pub" "$FLEET_WORK/ssh/authorized_keys"
    : > "$FLEET_WORK/ssh/known_hosts"
}

# A process in a fresh network namespace of its own; prints its pid once the namespace is made.
fleet_namespace() {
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

fleet_in_site() {  # NAME CMD...
    local name=$1
    shift
    nsenter -t "${FLEET_NS[$name]}" -n -- "$@"
}

# Site NAME, number N (1-250): namespace, veth, folder FLEET_WORK/sites/NAME, sshd on 10.8.N.2.
fleet_site() {
    local name=$1 n=$2 ns dir address
    ns=$(fleet_namespace)
    fleet_pids+=("$ns")
    FLEET_NS[$name]=$ns
    address=10.8.$n.2
    FLEET_ADDRESS[$name]=$address
    ip link add "c$n" type veth peer name "s$n"
    ip link set "s$n" netns "$ns"
    ip addr add "10.8.$n.1/24" dev "c$n"
    ip link set "c$n" up
    fleet_in_site "$name" ip link set lo up
    fleet_in_site "$name" ip link set "s$n" name s0
    fleet_in_site "$name" ip addr add "$address/24" dev s0
    fleet_in_site "$name" ip link set s0 up

    dir=$FLEET_WORK/sites/$name
    mkdir -p "$dir/bin" "$dir/config/zelvar" "$dir/tmp" "$dir/ssh"
    chmod 700 "$dir/config"
    ssh-keygen -q -t ed25519 -N '' -C "$name" -f "$dir/ssh/host_ed25519"
    echo "$address $(cut -d' ' -f1,2 "$dir/ssh/host_ed25519.pub")" >> "$FLEET_WORK/ssh/known_hosts"
    cat > "$dir/ssh/sshd_config" <<CONFIG
ListenAddress $address:22
HostKey $dir/ssh/host_ed25519
PidFile $dir/ssh/sshd.pid
AuthorizedKeysFile $FLEET_WORK/ssh/authorized_keys
AllowUsers $(id -un)
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
X11Forwarding no
AllowTcpForwarding no
PermitUserEnvironment no
CONFIG
    # sshd wants /run/sshd, which this machine may not have: a /run of its own, seen only by
    # sshd and its sessions, so that nothing is made outside the test.
    nsenter -t "$ns" -n -- unshare -m --propagation private -- sh -c \
        'mount -t tmpfs -o mode=755 tmpfs /run && mkdir /run/sshd && exec "$0" -D -e -f "$1"' \
        /usr/sbin/sshd "$dir/ssh/sshd_config" 2> "$dir/ssh/sshd.log" &
    fleet_pids+=($!)
    for _ in $(seq 300); do
        (exec 3<>"/dev/tcp/$address/22") 2>/dev/null && return 0
        kill -0 "$!" 2>/dev/null || break
        sleep 0.02
    done
    echo "sshd of $name did not start: $(cat "$dir/ssh/sshd.log")" >&2
    return 1
}

# zelvar-agent devices in site NAME; its log (every power command) in sites/NAME/agent-TAG.log.
# The environment before it (env VAR=VALUE ...) gives the agent its key, IV and credentials.
fleet_agents() {  # NAME TAG [env VAR=VALUE...] AGENT-ARGS...
    local name=$1 tag=$2 dir envs=()
    shift 2
    dir=$FLEET_WORK/sites/$name
    if [ "${1:-}" = env ]; then
        shift
        while [ $# -gt 0 ] && [[ $1 == *=* ]]; do envs+=("$1"); shift; done
    fi
    nsenter -t "${FLEET_NS[$name]}" -n -- env "${envs[@]+"${envs[@]}"}" "$ZELVAR_AGENT" \
        --verbose --ready-file "$dir/ready-$tag" "$@" 2> "$dir/agent-$tag.log" &
    fleet_pids+=($!)
    for _ in $(seq 600); do
        [ -e "$dir/ready-$tag" ] && return 0
        kill -0 "$!" 2>/dev/null || break
        sleep 0.02
    done
    echo "agent $tag of $name did not start: $(cat "$dir/agent-$tag.log")" >&2
    return 1
}

# ansible.cfg: the test's key and known_hosts only, host keys checked, no shared state. One SSH
# connection per site for all of a run's tasks; fleet_down closes them.
fleet_ansible_cfg() {
    local python
    python=$(head -1 "$(command -v ansible-playbook)" | sed 's/^#! *//; s/ .*//')
    mkdir -p "$FLEET_WORK/ansible-local" "$FLEET_WORK/collections" "$FLEET_WORK/cp"
    cat > "$FLEET_WORK/ansible.cfg" <<CONFIG
[defaults]
inventory = $FLEET_WORK/inventory.yml
collections_paths = $FLEET_WORK/collections
local_tmp = $FLEET_WORK/ansible-local
remote_user = $(id -un)
interpreter_python = $python
host_key_checking = True
retry_files_enabled = False
callback_plugins = $(dirname "$(realpath "${BASH_SOURCE[0]}")")/callback_plugins
callbacks_enabled = fleet_record
forks = 10
timeout = 30
[ssh_connection]
ssh_args = -F /dev/null -o UserKnownHostsFile=$FLEET_WORK/ssh/known_hosts -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes -o IdentitiesOnly=yes -o IdentityFile=$FLEET_WORK/ssh/id_ed25519 -o BatchMode=yes -o ControlMaster=auto -o ControlPersist=300s -o ControlPath=$FLEET_WORK/cp/%C
pipelining = True
CONFIG
    export ANSIBLE_CONFIG=$FLEET_WORK/ansible.cfg
}

# Builds the collection from the source folder and installs the tarball for the controller.
fleet_install_collection() {  # SOURCE
    ansible-galaxy collection build "$1" --output-path "$FLEET_WORK/dist" > /dev/null
    ansible-galaxy collection install -p "$FLEET_WORK/collections" \
        "$FLEET_WORK"/dist/zelvar-fleet-*.tar.gz > /dev/null 2>&1
}

fleet_down() {
    local pid socket
    for socket in "$FLEET_WORK"/cp/*; do
        [ -S "$socket" ] && ssh -o ControlPath="$socket" -O exit site > /dev/null 2>&1 || true
    done
    for pid in "${fleet_pids[@]+"${fleet_pids[@]}"}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${fleet_pids[@]+"${fleet_pids[@]}"}"; do wait "$pid" 2>/dev/null || true; done
}
