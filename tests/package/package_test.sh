#!/usr/bin/env bash
# Package test: builds the .deb from a build tree, checks its control files and
# lints it, unpacks it and installs the tree under a temporary prefix, and runs
# the installed nbcal against the simulated gauge in both.
# Usage: package_test.sh BUILD_DIR CPACK CMAKE
set -euo pipefail
build=$1 cpack=$2 cmake=$3
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The start-up readings of the simulated gauge, as the panel shows them.
expected=(
  'panel txtCalMeasVoltage(0) enabled=1 visible=1 left=120 top=840 text="3990"'
  'panel txtMeasTemp(0) enabled=1 visible=1 left=2280 top=840 text="24.00"'
  'panel txtMeasTemp(1) enabled=1 visible=1 left=2280 top=1320 text="26.50"'
  'panel txtMeasuredCurrent enabled=1 visible=1 left=240 top=720 text="-1953"'
)

# check_tree ROOT PREFIX ETC: the installed application runs from ROOT alone.
check_tree() {
  local root=$1 prefix=$2 etc=$3 app=$1$2/lib/kv61730cal
  # A link from one top-level folder into another (/usr into /etc) is absolute, as Debian's policy
  # has it; one within a top-level folder (a prefix under /tmp) is relative, so the tree can move.
  local link_top=${prefix#/} etc_top=${etc#/}
  link_top=${link_top%%/*} etc_top=${etc_top%%/*}
  for f in config.ini Tessaro.ini targets; do
    local link
    link=$(readlink "$app/$f") || { fail "$root: $f is not a link into $etc"; continue; }
    if [ "$link_top" = "$etc_top" ]; then
      [[ $link != /* ]] || fail "$root: $f links to the absolute path $link"
    else
      [ "$link" = "$etc/$f" ] || fail "$root: $f links to $link, not to $etc/$f"
      # Unpacked under another root, the link leads where an installation at / has it lead.
      [ -z "$root" ] || ln -sfn "$root$link" "$app/$f"
    fi
  done
  for f in nbcal calrec plugins/libkv61730cal.so libdflayout.so definitions/kv61730.encr \
           config.ini Tessaro.ini targets/A31_2_05.ini; do
    [ -e "$app/$f" ] || fail "$root: $f missing from the application directory"
  done
  if [ -n "$has_tessaro" ]; then
    [ -e "$app/plugins/libkv61730cal_view.so" ] || fail "$root: the control's view is missing from plugins/"
    # The control module is the one nbcal loads headless: it never pulls in the widget stack.
    ! ldd "$app/plugins/libkv61730cal.so" | grep -q libQt6 || fail "$root: libkv61730cal.so links Qt"
  fi
  [ -f "$root$etc/config.ini" ] || fail "$root: config.ini is not under $etc"
  [ -f "$root$etc/targets/A31_2_05.ini" ] || fail "$root: targets/ is not under $etc"
  for exe in nbcal calrec ${has_tessaro:+tessaro}; do
    local link
    link=$(readlink "$root$prefix/bin/$exe") || { fail "$root: bin/$exe is not a link"; continue; }
    [ "$link" = ../lib/kv61730cal/$exe ] || fail "$root: bin/$exe links to $link"
  done
  # Every ELF file finds the libraries it links against.
  while IFS= read -r -d '' elf; do
    if file -b "$elf" | grep -q '^ELF' && ldd "$elf" 2>&1 | grep -q 'not found'; then
      fail "$root: ${elf#"$root"} has unresolved libraries: $(ldd "$elf" | grep 'not found' | tr -s ' \t\n' ' ')"
    fi
  done < <(find "$app" -type f -print0)

  # Through the PATH link, from an unrelated folder, with nothing pointing at the build tree.
  local out
  if ! out=$(cd / && env -u KV_APP_DIR -u KV_SOURCE_DIR "$root$prefix/bin/nbcal" --no-records --panel 2>"$work/stderr"); then
    fail "$root: nbcal --panel failed: $(cat "$work/stderr")"
    return
  fi
  [ ! -s "$work/stderr" ] || fail "$root: nbcal wrote to standard error: $(cat "$work/stderr")"
  if grep -q '^message ' <<<"$out"; then fail "$root: nbcal reported: $(grep '^message ' <<<"$out")"; fi
  for line in "${expected[@]}"; do
    grep -qxF -- "$line" <<<"$out" || fail "$root: nbcal --panel lacks: $line"
  done

  out=$(cd / && env -u KV_APP_DIR -u KV_SOURCE_DIR "$root$prefix/bin/calrec" --version 2>&1) ||
    fail "$root: calrec --version failed: $out"

  if [ -n "$has_tessaro" ]; then
    out=$(cd / && QT_QPA_PLATFORM=offscreen "$root$prefix/bin/tessaro" --list-controls 2>&1) ||
      fail "$root: tessaro --list-controls failed: $out"
    grep -q '^libkv61730cal.so: kv61730cal ' <<<"$out" || fail "$root: tessaro does not list the control: $out"
  fi
}

has_tessaro=
[ -x "$build/app/tessaro" ] && has_tessaro=1

# The package, built from this build tree.
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
debs=("$work"/out/kv61730cal_*.deb)
[ -f "${debs[0]}" ] || { cat "$work/cpack.log" >&2; echo "FAIL: no .deb" >&2; exit 1; }
deb=${debs[0]}

info=$(dpkg-deb -f "$deb")
grep -qx 'Package: kv61730cal' <<<"$info" || fail "control: wrong Package"
depends=$(dpkg-deb -f "$deb" Depends)
required=(libc6 libstdc++6 libi2c0)
grep -q '^LIBPQ_FOUND:INTERNAL=1$' "$build/CMakeCache.txt" && required+=(libpq5)
[ -n "$has_tessaro" ] && required+=(libqt6core6 libqt6gui6 libqt6widgets6 libqt6charts6 qt6-qpa-plugins fonts-liberation2)
declare -A present=()
IFS=, read -ra entries <<<"$depends"
for entry in "${entries[@]}"; do
  read -r name _ <<<"$entry"
  present[$name]=1
done
for dep in "${required[@]}"; do
  [ -n "${present[$dep]:-}" ] || fail "control: Depends lacks $dep: $depends"
done
mkdir "$work/control"
dpkg-deb -e "$deb" "$work/control"
conffiles=$(cat "$work/control/conffiles" 2>/dev/null || true)
for f in /etc/kv61730cal/config.ini /etc/kv61730cal/Tessaro.ini /etc/kv61730cal/targets/A31_2_05.ini; do
  grep -qxF "$f" <<<"$conffiles" || fail "control: conffiles lacks $f"
done
[ -x "$work/control/postinst" ] || fail "control: postinst missing or not executable"
# The private libdflayout.so is opened by its path: no maintainer script runs ldconfig for it.
if grep -ls ldconfig "$work"/control/post* "$work"/control/pre* 2>/dev/null; then
  fail "control: a maintainer script calls ldconfig"
fi

contents=$(dpkg-deb -c "$deb")
for f in ./usr/share/man/man1/nbcal.1.gz ./usr/share/man/man1/calrec.1.gz ./usr/lib/udev/rules.d/60-kv61730cal-i2c.rules \
         ./usr/share/man/man5/kv61730cal-scenario.5.gz ./usr/share/doc/kv61730cal/smbus/README.md \
         ./usr/share/doc/kv61730cal/changelog.gz \
         ./usr/share/kv61730cal/calrec-roles.sql ./usr/share/doc/kv61730cal/copyright \
         ${has_tessaro:+./usr/share/applications/tessaro.desktop ./usr/share/icons/hicolor/scalable/apps/tessaro.svg} \
         ${has_tessaro:+./usr/share/man/man1/tessaro.1.gz}; do
  grep -qE " $f( |$)" <<<"$contents" || fail "package lacks $f"
done
# README's "What goes where" names every file of the package: itself, or a folder that holds it.
where=$(sed -n '/^What goes where:/,/^$/p;/^| path | what |/,/^$/p' "$source/README.md" | grep '^| `' |
        cut -d'|' -f2 | grep -o '`/[^`]*`' | tr -d '`' | sort -u)
[ -n "$where" ] || fail "README.md has no \"What goes where\" table"
while read -r path; do
  named=
  while read -r entry; do
    if [ "$path" = "$entry" ] || { [[ $entry == */ ]] && [[ $path == "$entry"* ]]; }; then named=1; break; fi
  done <<<"$where"
  [ -n "$named" ] || fail "README's \"What goes where\" does not name $path"
done < <(awk '$1 !~ /^d/ {print substr($6, 2)}' <<<"$contents")

# Nothing outside /usr and the configuration folder (a staging path leaking in, say).
stray=$(awk '{print $6}' <<<"$contents" | grep -vE '^\./$|^\./usr(/|$)|^\./etc/$|^\./etc/kv61730cal(/|$)' || true)
[ -z "$stray" ] || fail "package holds paths outside /usr and /etc/kv61730cal: $stray"

dpkg-deb -x "$deb" "$work/root"
# Every page the installed README links to is installed where the link leads.
doc=$work/root/usr/share/doc/kv61730cal
while read -r link; do
  [ -e "$doc/$link" ] || fail "README.md links to $link, which the package does not install beside it"
done < <(grep -o '](\([^)#:]*\))' "$doc/README.md" | sed 's/^](//;s/)$//' | sort -u)
# The changelog's latest entry is this version.
version=$(dpkg-deb -f "$deb" Version)
entry=$(gzip -dc "$work/root/usr/share/doc/kv61730cal/changelog.gz" 2>/dev/null | head -1)
[[ $entry == "kv61730cal ($version) "* ]] || fail "changelog: the latest entry is '$entry', not version $version"

# lintian finds no error and no warning; each note it gives is explained in packaging/.
if command -v lintian >/dev/null; then
  notes=$source/packaging/lintian-info.md
  lintian --display-info "$deb" >"$work/lintian.txt" 2>"$work/lintian.err" ||
    [ -s "$work/lintian.txt" ] || fail "lintian did not run: $(cat "$work/lintian.err")"
  if grep -E '^[EW]: ' "$work/lintian.txt"; then fail "lintian reports errors or warnings"; fi
  while read -r tag; do
    grep -qF -- "\`$tag\`" "$notes" || fail "lintian's note $tag is not explained in packaging/lintian-info.md"
  done < <(sed -nE 's/^I: kv61730cal: ([a-z0-9-]+).*/\1/p' "$work/lintian.txt" | sort -u)
else
  echo "lintian is not installed (scripts/deps installs it): the package was not linted" >&2
fi
check_tree "$work/root" /usr /etc/kv61730cal
# The window once, from the package: start-up against the simulated gauge runs in real time (about 15 s).
if [ -n "$has_tessaro" ]; then
  if (cd / && QT_QPA_PLATFORM=offscreen timeout 120 "$work/root/usr/bin/tessaro" --screenshot "$work/shot.png") \
       >"$work/tessaro.log" 2>&1; then
    [ "$(head -c 4 "$work/shot.png" 2>/dev/null | tail -c 3)" = PNG ] || fail "tessaro saved no screenshot"
  else
    fail "tessaro --screenshot failed: $(cat "$work/tessaro.log")"
  fi
fi

# The same rules installed by hand under another prefix.
"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }
check_tree "" "$work/prefix" "$work/prefix/etc/kv61730cal"

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package $(basename "$deb"): control files, unpacked and prefix installs all run"
