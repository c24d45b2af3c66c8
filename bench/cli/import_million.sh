#!/usr/bin/env bash
# zelvar import of 1,000,000 generated devices (or ROWS), each run timed with /usr/bin/time -v:
# into an empty cache, again over the same rows, in shuffled order, through a pipe, and as a dry
# run. Prints the wall time, processor time and peak memory of each. Touches no network:
#   bench/cli/import_million.sh BUILD_DIR [ROWS]
# Goal: each run under 15 s and 200 MB.
set -eu
build=$(realpath "${1:-build}")
rows=${2:-1000000}
zelvar=$build/cli/zelvar
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export TMPDIR=$work

# Times as export writes them (with the UTC offset) and as earlier releases wrote them (local).
awk -v rows="$rows" 'BEGIN {
    print "serial,ip,manufacturer,model,agent_version,tags,last_activity\r"
    for (i = 0; i < rows; i++) {
        time = i % 4 == 0 ? "2025-06-01 12:34:56" : i % 4 == 1 ? "2025-06-01 12:34:56+02:00" : ""
        printf "SN%d,10.%d.%d.%d,Zelvar,ZX-200,2.4.1,%s,%s\r\n", 10000000 + i,
            int(i / 62500) % 250, int(i / 250) % 250, i % 250 + 1,
            i % 3 == 0 ? "lab;rack3;" : "", time
    }
}' > devices.csv
{ head -n 1 devices.csv; tail -n +2 devices.csv | shuf --random-source=devices.csv; } > shuffled.csv
echo "$rows devices, $(($(stat -c %s devices.csv) / 1000000)) MB of CSV"

report() {  # label
    local wall cpu peak
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.txt)
    cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' time.txt)
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)
    printf '%-26s %9s wall %7s s processor %7.1f MB peak\n' "$1" "$wall" "$cpu" \
        "$(echo "$peak / 1024" | bc -l)"
}

run() {  # label zelvar-arguments...
    local label=$1
    shift
    if ! /usr/bin/time -v -o time.txt "$zelvar" "$@" > /dev/null 2> err.txt; then
        echo "$label: failed: $(cat err.txt)"
        return 1
    fi
    report "$label"
}

run "import (all new)" --cache new.db import devices.csv
run "import (all replaced)" --cache new.db import devices.csv
run "import (shuffled, new)" --cache shuffled.db import shuffled.csv
if ! /usr/bin/time -v -o time.txt "$zelvar" --cache pipe.db import - < <(cat devices.csv) \
    > /dev/null 2> err.txt; then
    echo "import - (pipe): failed: $(cat err.txt)"
    exit 1
fi
report "import - (pipe)"
run "import --dry-run" --cache empty.db import devices.csv --dry-run
