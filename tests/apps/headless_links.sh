#!/usr/bin/env bash
# The headless programs start without the widget stack and without libpq: nbcal, calrec and the
# control module they load link neither (libpq is opened when the line's database is reached).
# Usage: headless_links.sh FILE...
set -euo pipefail
status=0
for file in "$@"; do
  libraries=$(ldd "$file")
  for unwanted in libQt6 libpq; do
    if grep -q "$unwanted" <<<"$libraries"; then
      echo "FAIL: $file links $(grep "$unwanted" <<<"$libraries" | awk '{print $1}' | tr '\n' ' ')" >&2
      status=1
    fi
  done
done
exit $status
