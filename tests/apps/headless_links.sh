#!/usr/bin/env bash
# The headless programs start without the widget stack, libpq and the certificate's PDF stack:
# nbcal, calrec and the control module they load link none of them (libpq is opened when the
# line's database is reached; cairo and pango come with the certificate plugin, which calrec
# opens for `certificate` alone).
# Usage: headless_links.sh FILE...
set -euo pipefail
status=0
for file in "$@"; do
  libraries=$(ldd "$file")
  for unwanted in libQt6 libpq libcairo libpango; do
    if grep -q "$unwanted" <<<"$libraries"; then
      echo "FAIL: $file links $(grep "$unwanted" <<<"$libraries" | awk '{print $1}' | tr '\n' ' ')" >&2
      status=1
    fi
  done
done
exit $status
