#!/usr/bin/env bash
# The unit tests of the collection zelvar.fleet (its tests/unit), with the Python that
# ansible-core runs on when it is installed. The tests that need ansible-core skip themselves
# without it; the rules' tests need only Python 3. No network.
# Usage: unit_test.sh COLLECTION ZELVAR
set -eu
collection=$(realpath "$1")
python=python3
if command -v ansible-playbook > /dev/null; then
    python=$(head -1 "$(command -v ansible-playbook)" | sed 's/^#! *//; s/ .*//')
fi
command -v "$python" > /dev/null || { echo "skipping: no $python" >&2; exit 77; }
# The folder that holds ansible_collections/, so that the collection imports by its name.
PYTHONPATH=$(realpath "$collection/../../..")
ZELVAR=$(realpath "$2")
# Nothing written into the source tree.
export PYTHONPATH ZELVAR PYTHONDONTWRITEBYTECODE=1
status=0
for file in "$collection"/tests/unit/test_*.py; do
    echo "== ${file#"$collection"/}"
    "$python" "$file" || status=1
done
exit "$status"
