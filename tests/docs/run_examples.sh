#!/usr/bin/env bash
# Runs the examples of README.md and docs/*.md as they are written and compares what they print.
#
# An example is a fenced block whose info string is `console`: each line that starts with "$ "
# is a command (a line ending in a backslash goes on on the next), and the lines up to the next
# command are what it prints on standard output, exactly. A `$ cat FILE` whose FILE does not
# exist yet writes the lines shown into it first, so a page can show an input file the way a
# reader would look at it. The examples of one page run in order in one folder, which holds
# build/app as a link to the application directory; `nbcal`, `calrec` and `tessaro` are on the
# PATH, and the records go to the folder's own data folder.
#
# Usage: run_examples.sh SOURCE_DIR APP_DIR [PAGE...]   (default pages: README.md docs/*.md)
set -uo pipefail
source_dir=$1 app_dir=$2
shift 2
pages=("$@")
if ((${#pages[@]} == 0)); then
  pages=(README.md)
  for page in "$source_dir"/docs/*.md; do [ -e "$page" ] && pages+=("docs/${page##*/}"); done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 examples=0

# run_command PAGE LINE COMMAND EXPECTED: runs COMMAND in the page's folder, compares its output.
run_command() {
  local page=$1 line=$2 command=$3 expected=$4
  examples=$((examples + 1))
  if [[ $command =~ ^cat\ ([^ |<>\;\&]+)$ ]] && [ ! -e "${BASH_REMATCH[1]}" ]; then
    printf '%s' "$expected" >"${BASH_REMATCH[1]}"
  fi
  local out status
  out=$(bash -c "set -o pipefail; $command" 2>"$work/stderr"; echo "status=$?")
  status=${out##*status=}
  out=${out%status=*}
  if [ "$status" != 0 ] || [ "$out" != "$expected" ]; then
    failures=$((failures + 1))
    echo "FAIL: $page:$line: \$ $command" >&2
    echo "  exit status $status; standard error: $(cat "$work/stderr")" >&2
    diff <(printf '%s' "$expected") <(printf '%s' "$out") | sed 's/^/  /' >&2
  fi
}

for page in "${pages[@]}"; do
  folder=$work/${page//\//_}
  mkdir -p "$folder/build" "$folder/data" "$folder/home"
  ln -s "$app_dir" "$folder/build/app"
  (
    cd "$folder" || exit 1
    failures=0 examples=0
    export PATH=$app_dir:$PATH XDG_DATA_HOME=$folder/data HOME=$folder/home QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
    in_block=0 command= expected= start=0 number=0 continued=0
    flush() {
      if [ -n "$command" ]; then run_command "$page" "$start" "$command" "$expected"; fi
      command= expected=
    }
    while IFS= read -r text || [ -n "$text" ]; do
      number=$((number + 1))
      if ((!in_block)); then
        [[ $text == '```console' ]] && in_block=1
        continue
      fi
      if [[ $text == '```' ]]; then
        flush
        in_block=0
      elif ((continued)); then
        command+=$'\n'$text
        [[ $text == *\\ ]] || continued=0
      elif [[ $text == '$ '* ]]; then
        flush
        command=${text#'$ '} start=$number
        [[ $text == *\\ ]] && continued=1
      else
        expected+=$text$'\n'
      fi
    done <"$source_dir/$page"
    echo "$failures $examples" >"$folder/counts"
  )
  read -r f e <"$folder/counts"
  failures=$((failures + f)) examples=$((examples + e))
done

echo "$examples examples on ${#pages[@]} pages, $failures failed"
((failures == 0))
