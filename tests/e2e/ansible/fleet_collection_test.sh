#!/usr/bin/env bash
# The zelvar.fleet collection for real: built and installed with ansible-galaxy, its example
# playbook (docs/fleet.md) run over SSH against site hosts, each a private namespace with its own
# sshd, zelvar, cache, settings file and zelvar-agent devices (fleet_sites.sh). Runs inside
# scripts/netns-run.sh; exits 77 where ansible-core, sshd or namespaces are missing.
# Usage: fleet_collection_test.sh ZELVAR ZELVAR_AGENT SOURCE_DIR PROJECT_VERSION
set -eu
ZELVAR=$(realpath "$1") ZELVAR_AGENT=$(realpath "$2") source_dir=$(realpath "$3") version=$4
here=$(dirname "$(realpath "$0")")
. "$here/fleet_sites.sh"
fleet_preflight

FLEET_WORK=$(mktemp -d)
cleanup() {
    local rc=$?
    fleet_down
    # A failed run keeps its outputs to read.
    if [ "$rc" = 0 ]; then rm -rf "$FLEET_WORK"; else echo "outputs kept in $FLEET_WORK" >&2; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM
cd "$FLEET_WORK"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
collection=$source_dir/ansible/ansible_collections/zelvar/fleet
example=$source_dir/ansible/examples/fleet.yml

# The collection's version is the project's, and docs/fleet.md shows the example as it runs here.
galaxy_version=$(sed -n 's/^version: *//p' "$collection/galaxy.yml")
[ "$galaxy_version" = "$version" ] ||
    fail "galaxy.yml has version $galaxy_version, the project $version"
python3 - "$example" "$source_dir/docs/fleet.md" <<'PY' || fail "docs/fleet.md does not show $example as it is"
import sys
playbook = open(sys.argv[1]).read()
shown = ''.join('    ' + line if line.strip() else line for line in playbook.splitlines(True))
sys.exit(0 if shown in open(sys.argv[2]).read() else 1)
PY

fleet_ssh_client
fleet_ansible_cfg
fleet_install_collection "$collection"
[ -d "$FLEET_WORK/collections/ansible_collections/zelvar/fleet" ] || { echo "not installed" >&2; exit 1; }
for module in scan power device device_info; do
    ansible-doc "zelvar.fleet.$module" > "doc-$module.txt" 2>&1 || fail "ansible-doc $module"
    grep -q "^EXAMPLES:" "doc-$module.txt" && grep -q "^RETURN VALUES:" "doc-$module.txt" ||
        fail "ansible-doc zelvar.fleet.$module lacks examples or return values"
done

# Site b's devices use their own key, IV and power credential; the playbook gets them from the
# inventory as options marked no_log. None may show in any output.
key_b=fleetKeyB-7Hq2Zx iv_b=fleetIvB-3Mw8Rtq cred_b=fleet-cred-b-2f9c41

fleet_site site_a 1
fleet_site site_b 2
fleet_site site_c 3
fleet_site site_d 4
fleet_agents site_a main --prefix SA --count 3 --address 127.0.10.1 --port 17001
fleet_agents site_b main env ZELVAR_DISCOVERY_KEY=$key_b ZELVAR_DISCOVERY_IV=$iv_b \
    ZELVAR_POWER_CREDENTIAL_V2=$cred_b --prefix SB --count 2 --address 127.0.20.1 --port 17002
fleet_agents site_d main --prefix SD --count 2 --address 127.0.40.1 --port 17004

settings_file() {  # NAME PORT
    printf '[discovery]\nport = %s\n[zelvar]\nlimit = 100\n' "$2" \
        > "$FLEET_WORK/sites/$1/config/zelvar/zelvar.conf"
    chmod 600 "$FLEET_WORK/sites/$1/config/zelvar/zelvar.conf"
}
settings_file site_a 17001
settings_file site_b 17002
settings_file site_c 17003
settings_file site_d 17004
for site in site_a site_b site_d; do ln -s "$ZELVAR" "$FLEET_WORK/sites/$site/bin/zelvar"; done
# Site c's zelvar is missing; site d's cache is a folder.
mkdir "$FLEET_WORK/sites/site_d/site.db"

host() {  # NAME LAB-DEVICES OTHER-DEVICE [EXTRA-YAML-LINES]
    local dir=$FLEET_WORK/sites/$1
    cat <<HOST
    $1:
      ansible_host: ${FLEET_ADDRESS[$1]}
      ansible_remote_tmp: $dir/tmp
      zelvar_path: $dir/bin/zelvar
      zelvar_cache: $dir/site.db
      zelvar_settings:
        config_home: $dir/config
      lab_devices: $2
      other_device: $3
HOST
    [ $# -lt 4 ] || printf '%s\n' "$4"
}
{
    echo "sites:"
    echo "  hosts:"
    host site_a '[SA0001, SA0003]' SA0002
    host site_b '[SB0002]' SB0001 "      zelvar_discovery_key: $key_b
      zelvar_discovery_iv: $iv_b
      zelvar_power_credential_v2: $cred_b"
    host site_c '[SC0001]' SC0002
    host site_d '[SD0001]' SD0002
} > inventory.yml

# One playbook run: NAME.json the results (callback_plugins/fleet_record.py), NAME.log the -vvv
# output.
play() {  # NAME [ansible-playbook arguments...]
    local name=$1
    shift
    local rc=0 started=$SECONDS
    FLEET_RECORD=$FLEET_WORK/$name.json ansible-playbook -vvv "$@" > "$name.log" 2>&1 || rc=$?
    echo "$rc" > "$name.rc"
    echo "playbook run $name: exit $rc after $((SECONDS - started)) s"
}
# Per host and task: TASK-NAME HOST JQ-FILTER on the host's result.
result() {  # RUN TASK HOST FILTER
    jq -c --arg task "$2" --arg host "$3" \
        "[.plays[].tasks[] | select(.task.name == \$task) | .hosts[\$host] | select(. != null)]
         | first | $4" "$1.json"
}
power_lines() {  # SITE SERIAL: the power commands its agents logged for the device
    cat "$FLEET_WORK"/sites/"$1"/agent-*.log | grep -c "^zelvar-agent: power off for $2 at " || true
}
site_list() {  # SITE: the site's cache as zelvar lists it
    "$ZELVAR" --cache "$FLEET_WORK/sites/$1/site.db" --json list
}
expect() {  # WHAT ACTUAL EXPECTED
    [ "$2" = "$3" ] || fail "$1: $2, expected $3"
}

# 1. The example playbook: two sites finish, two fail, each on its own.
play run1 "$example" -e "fleet_csv=$FLEET_WORK/fleet.csv"
expect "first run's exit status" "$(cat run1.rc)" 2
for site in site_a site_b; do
    expect "$site's failures" "$(jq ".stats.$site.failures" run1.json)" 0
    expect "$site's unreachable" "$(jq ".stats.$site.unreachable" run1.json)" 0
done
for site in site_c site_d; do
    expect "$site's failures" "$(jq ".stats.$site.failures" run1.json)" 1
    expect "$site's tasks after its failure" "$(jq ".stats.$site.ok" run1.json)" 0
done
result run1 "Scan the site" site_c .msg | grep -q "zelvar_path .*sites/site_c/bin/zelvar is not an executable file" ||
    fail "site_c's message: $(result run1 "Scan the site" site_c .msg)"
result run1 "Scan the site" site_d .msg | grep -q "the cache could not be read" ||
    fail "site_d's message: $(result run1 "Scan the site" site_d .msg)"
expect "site_d's exit status" "$(result run1 "Scan the site" site_d .rc)" 3
expect "site_a's scan added" "$(result run1 "Scan the site" site_a .added)" '["SA0001","SA0002","SA0003"]'
expect "site_b's scan added" "$(result run1 "Scan the site" site_b .added)" '["SB0001","SB0002"]'
expect "site_a's scan changed" "$(result run1 "Scan the site" site_a .changed)" true
expect "site_a's devices heard" "$(result run1 "Scan the site" site_a '[.devices[].sn] | unique')" \
    '["SA0001","SA0002","SA0003"]'
expect "site_a's tagging" "$(result run1 "Tag the lab's devices" site_a '[.results[].changed]')" \
    '[true,true]'
expect "site_a's power" "$(result run1 "Power off the lab's devices" site_a \
    '[.changed, [.results[] | [.sn, .ok, .reason]], .counts]')" \
    '[true,[["SA0001",true,"ok"],["SA0003",true,"ok"]],{"devices":2,"succeeded":2,"failed":0}]'
expect "site_b's power" "$(result run1 "Power off the lab's devices" site_b \
    '[.changed, [.results[] | [.sn, .ok, .reason]]]')" '[true,[["SB0002",true,"ok"]]]'
# The agents heard the power commands, only for the lab's devices, at every site.
for pair in site_a:SA0001:1 site_a:SA0002:0 site_a:SA0003:1 site_b:SB0001:0 site_b:SB0002:1 \
            site_d:SD0001:0; do
    IFS=: read -r site sn count <<< "$pair"
    expect "power commands $sn logged at $site" "$(power_lines "$site" "$sn")" "$count"
done
# The merged CSV holds every site's devices and is what zelvar import reads.
head -1 fleet.csv | grep -q '^serial,ip,manufacturer,model,agent_version,tags,last_activity' ||
    fail "fleet.csv header: $(head -1 fleet.csv)"
"$ZELVAR" --cache central.db --quiet import fleet.csv || fail "zelvar import fleet.csv failed"
expect "central cache" "$("$ZELVAR" --cache central.db --json list | jq -c '[.devices[] | [.sn, .tags]]')" \
    '[["SA0001","lab;"],["SA0002",""],["SA0003","lab;"],["SB0001",""],["SB0002","lab;"]]'

# 2. The same again: the scan and the tags change nothing now; a power command is an action.
play run2 "$example" -e "fleet_csv=$FLEET_WORK/fleet2.csv" --limit site_a,site_b
expect "second run's exit status" "$(cat run2.rc)" 0
for site in site_a site_b; do
    expect "$site's second scan changed" "$(result run2 "Scan the site" $site .changed)" false
    expect "$site's second tagging" "$(result run2 "Tag the lab's devices" $site '[.results[].changed] | unique')" '[false]'
    expect "$site's second power changed" "$(result run2 "Power off the lab's devices" $site .changed)" true
done
expect "power commands SA0001 after two runs" "$(power_lines site_a SA0001)" 2
expect "power commands SB0002 after two runs" "$(power_lines site_b SB0002)" 2

# 3. Check mode sends nothing and writes nothing, but says what would be done.
before_a=$(site_list site_a) before_b=$(site_list site_b)
play check "$here/check_mode.yml" --check --diff
expect "check run's exit status" "$(cat check.rc)" 0
expect "site_a's cache after check mode" "$(site_list site_a)" "$before_a"
expect "site_b's cache after check mode" "$(site_list site_b)" "$before_b"
for pair in site_a:SA0001:2 site_a:SA0002:0 site_a:SA0003:2 site_b:SB0001:0 site_b:SB0002:2; do
    IFS=: read -r site sn count <<< "$pair"
    expect "power commands $sn logged at $site after check mode" "$(power_lines "$site" "$sn")" "$count"
done
grep -q "power reset for" "$FLEET_WORK"/sites/*/agent-*.log && fail "check mode sent a reset"
expect "check mode's scan" "$(result check Scan site_a '[.skipped, .changed]')" '[true,false]'
expect "check mode's power" "$(result check "Power off all" site_a '[.changed, [.would_send[].sn], .results]')" \
    '[true,["SA0001","SA0002","SA0003"],[]]'
expect "check mode's power by serial" "$(result check "Power reset by serial" site_b '[.changed, [.would_send[].sn], .not_found]')" \
    '[true,["SB0002"],["NOT-CACHED"]]'
expect "check mode's add" "$(result check "Add a device" site_a '[.changed, .device.sn, .diff.before, .diff.after.tags]')" \
    '[true,"CHECK1",{},"new;"]'
expect "check mode's retag" "$(result check "Retag a device" site_a '[.changed, .diff.before.tags, .diff.after.tags]')" \
    '[true,"lab;","other;"]'
expect "check mode's delete" "$(result check "Delete a device" site_b '[.changed, .diff.before.sn, .diff.after]')" \
    '[true,"SB0002",{}]'

# 4. zelvar's exits 6 and 7: failures unless allowed; the caches keep their devices (every row
#    is as its device answers since the second run, so a scan that hears some changes nothing).
before_a=$(site_list site_a) before_b=$(site_list site_b)
play exits "$here/scan_exits.yml"
expect "site_a's scan without answers" "$(result exits "No answer" site_a '[.failed, .rc, .no_answer, .changed]')" \
    '[true,6,true,false]'
result exits "No answer" site_a .msg | grep -q "no device answered" ||
    fail "site_a's message: $(result exits "No answer" site_a .msg)"
expect "site_b's allowed scan without answers" "$(result exits "No answer" site_b '[(.failed // false), .no_answer, .changed, (.warnings | length)]')" \
    '[false,true,false,1]'
expect "site_b's replace cut by the limit" "$(result exits "Replace cut by the limit" site_b '[.failed, .rc, .limit_reached, .removed]')" \
    '[true,7,true,[]]'
expect "site_a's cache after exit 6" "$(site_list site_a)" "$before_a"
expect "site_b's cache after exit 7" "$(site_list site_b)" "$before_b"

# 5. zelvar.fleet.device a second time reports no change.
for site in site_a site_b; do
    "$ZELVAR" --cache "sites/$site/site.db" --quiet add HAND0 127.0.99.9
done
play device1 "$here/device.yml"
play device2 "$here/device.yml"
expect "device runs' exit status" "$(cat device1.rc) $(cat device2.rc)" "0 0"
tasks='["Add","Append","Readdress as image v1","Replace the tags","Forget a device","Forget a device never cached"]'
changed() {  # RUN HOST
    jq -c --arg host "$2" --argjson tasks "$tasks" \
        '[$tasks[] as $t | .plays[].tasks[] | select(.task.name == $t) | .hosts[$host].changed]' "$1.json"
}
for site in site_a site_b; do
    expect "$site's first device run changed" "$(changed device1 $site)" '[true,true,true,true,true,false]'
    expect "$site's second device run changed" "$(changed device2 $site)" '[false,false,false,false,false,false]'
done
show() {  # SITE SERIAL
    "$ZELVAR" --cache "sites/$1/site.db" --json show "$2" | jq -c '[.ip, .agentVersion, .tags]'
}
expect "HAND1 at site_a" "$(show site_a HAND1)" '["127.0.99.1"," ","rack1;spare;"]'
expect "SA0002 at site_a" "$(show site_a SA0002)" '["127.0.99.2","",""]'
expect "SB0002 at site_b" "$(show site_b SB0002)" '["127.0.20.2","2.0.1","checked;lab;"]'
for site in site_a site_b; do
    ! "$ZELVAR" --cache "sites/$site/site.db" show HAND0 > /dev/null 2>&1 || fail "HAND0 at $site"
done

# No key, IV or credential in anything ansible-playbook printed.
for secret in "$key_b" "$iv_b" "$cred_b"; do
    if grep -l -F -- "$secret" ./*.json ./*.log; then fail "a secret shows in the output"; fi
done

[ "$failures" = 0 ] || exit 1
echo "fleet collection: example over 2 sites (2 failing apart), check mode, idempotence, exits 6 and 7, no secrets"
