#!/usr/bin/env bash
# The layer check on a small tree with one upward include: it must fail and name that include only.
#   check_layers_test.sh CHECK_LAYERS FIXTURE_DIR
set -uo pipefail
check=$1 fixture=$2
out=$("$check" "$fixture" 2>&1)
status=$?
fail() { echo "check_layers_test: $*"; echo "$out"; exit 1; }
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
grep -q "^gauge/link.h:4: includes control/panel.h: 'gauge' must not depend on the layer above it, 'control'$" <<<"$out" ||
  fail "the upward include in gauge/link.h is not named"
[ "$(grep -c 'includes' <<<"$out")" -eq 1 ] || fail "more than the one upward include reported"
grep -q "check-layers: 1 upward include(s)" <<<"$out" || fail "no count of upward includes"
echo "check_layers_test: the upward include was found"
