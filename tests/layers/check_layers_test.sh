#!/usr/bin/env bash
# The layer check on a small tree with refused includes: it must fail and name those includes only.
#   check_layers_test.sh CHECK_LAYERS FIXTURE_DIR [EXPECTED_LINE...]
# Without expected lines the fixture is the core's, with its one upward include in gauge/link.h.
set -uo pipefail
check=$1 fixture=$2
shift 2
expected=("$@")
((${#expected[@]})) ||
  expected=("gauge/link.h:4: includes control/panel.h: 'gauge' must not depend on the layer above it, 'control'")
out=$("$check" "$fixture" 2>&1)
status=$?
fail() { echo "check_layers_test: $*"; echo "$out"; exit 1; }
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
for line in "${expected[@]}"; do
  grep -qxF "$line" <<<"$out" || fail "not named: $line"
done
[ "$(grep -c 'includes' <<<"$out")" -eq "${#expected[@]}" ] || fail "more than the ${#expected[@]} refused include(s) reported"
grep -q "check-layers: ${#expected[@]} upward include(s)" <<<"$out" || fail "no count of upward includes"
echo "check_layers_test: the refused include(s) were found"
