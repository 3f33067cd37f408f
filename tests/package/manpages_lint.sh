#!/usr/bin/env bash
# The manual pages as installed: every placeholder filled in, and mandoc's lint (down to its
# style notes) finds nothing.
# Usage: manpages_lint.sh MANDOC PAGE...
set -uo pipefail
mandoc=$1
shift
failures=0
for page in "$@"; do
  if grep -n '@[A-Z_]*@' "$page"; then
    echo "FAIL: $page: a placeholder was not filled in" >&2
    failures=$((failures + 1))
  fi
  if ! out=$("$mandoc" -T lint -W style "$page" 2>&1) || [ -n "$out" ]; then
    echo "FAIL: $page: mandoc -T lint:" >&2
    echo "$out" >&2
    failures=$((failures + 1))
  fi
done
((failures == 0)) || exit 1
echo "$# manual pages clean"
