#!/usr/bin/env bash
# Times the zelvar.fleet collection against zelvar run by hand: SITES site hosts with DEVICES
# simulated devices each (fleet_sites.sh: private namespaces, sshd per site). By hand, each site
# in turn: zelvar scan, power off --all, list. With Ansible: one playbook run of the same three
# modules over every site at once. Run inside scripts/netns-run.sh; not a test.
# Usage: fleet_timing.sh BUILD_DIR [DEVICES] [SITES]
set -eu
build=$(realpath "$1") devices=${2:-500} sites=${3:-2}
source_dir=$(realpath "$(dirname "$0")/../..")
ZELVAR=$build/cli/zelvar ZELVAR_AGENT=$build/agent/zelvar-agent
. "$source_dir/tests/e2e/ansible/fleet_sites.sh"
fleet_preflight

FLEET_WORK=$(mktemp -d)
trap 'fleet_down; rm -rf "$FLEET_WORK"' EXIT
trap 'exit 1' INT TERM
cd "$FLEET_WORK"
fleet_ssh_client
fleet_ansible_cfg
fleet_install_collection "$source_dir/ansible/ansible_collections/zelvar/fleet"

echo "sites:" > inventory.yml
echo "  hosts:" >> inventory.yml
for i in $(seq "$sites"); do
    site=site_$i
    fleet_site "$site" "$i"
    fleet_agents "$site" main --prefix "P$i" --count "$devices" --address 127.0.10.1
    dir=$FLEET_WORK/sites/$site
    # Each device is heard on two local addresses (lo and the site's link).
    printf '[zelvar]\nlimit = %d\n' $((devices * 2 + 10)) > "$dir/config/zelvar/zelvar.conf"
    cat >> inventory.yml <<HOST
    $site:
      ansible_host: ${FLEET_ADDRESS[$site]}
      ansible_remote_tmp: $dir/tmp
      zelvar_dir: $dir
HOST
done
cat > timing.yml <<'PLAYBOOK'
- hosts: sites
  gather_facts: false
  module_defaults:
    group/zelvar.fleet.zelvar:
      zelvar_path: "{{ zelvar }}"
      cache: "{{ zelvar_dir }}/ansible.db"
      settings:
        config_home: "{{ zelvar_dir }}/config"
  tasks:
    - zelvar.fleet.scan:
    - zelvar.fleet.power:
        command: "off"
        all: true
    - zelvar.fleet.device_info:
      register: site
    - ansible.builtin.assert:
        that: site.count == devices | int
PLAYBOOK

now() { date +%s.%N; }
seconds() { echo "$1 $2" | awk '{printf "%.1f", $2 - $1}'; }

echo "$sites sites x $devices devices"
total_started=$(now)
for i in $(seq "$sites"); do
    site=site_$i
    dir=$FLEET_WORK/sites/$site
    by_hand() {
        XDG_CONFIG_HOME=$dir/config fleet_in_site "$site" "$ZELVAR" --cache "$dir/hand.db" "$@"
    }
    started=$(now)
    by_hand --quiet scan
    scanned=$(now)
    by_hand --quiet power off --all
    powered=$(now)
    count=$(by_hand --json list | jq '.devices | length')
    listed=$(now)
    echo "by hand, $site: scan $(seconds "$started" "$scanned") s, power off --all" \
         "$(seconds "$scanned" "$powered") s, list $(seconds "$powered" "$listed") s ($count devices)"
done
echo "by hand, every site in turn: $(seconds "$total_started" "$(now)") s"

started=$(now)
FLEET_RECORD=$FLEET_WORK/record.json ansible-playbook timing.yml -e "zelvar=$ZELVAR devices=$devices" \
    > playbook.log 2>&1 || { cat playbook.log; exit 1; }
echo "ansible-playbook, all sites at once (scan, power off all, device_info):" \
     "$(seconds "$started" "$(now)") s"
