#!/bin/bash
# varnolt.exe under wine with standard streams closed by the starting shell
# (`>&-`), which a Windows parent cannot set up: a closed standard output
# ends the run at its first progress line, after that image's copy and
# mapping line; a closed standard error loses the message, not the status.
# Standard input that the shell opens on the mapping log is refused at
# line 19, by the run and by -n, and the log keeps its lines. Standard
# input stays open otherwise: see the end.
#
#   closed_streams.sh WINE VARNOLT_EXE PHOTOS_DIR
set -euo pipefail

wine=$1
exe=$2
photos=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/varnolt-closed.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
cp -r "$photos" photos
printf 'photos\\beach.jpg\r\nphotos\\forest.jpg\r\nphotos\\missing.jpg\r\n' > list.txt

failed=0
# expect NAME STATUS STDERR LINES COPIES: the last run's exit status, its
# standard error (a glob pattern), the mapping log's line count and the
# copies in out.
expect() {
    local lines copies
    lines=$(wc -l < out/rename.txt)
    copies=$(find out -name '*.jpg' | wc -l)
    if [ "$status" != "$2" ] || [[ "$(cat err)" != $3 ]] || [ "$lines" != "$4" ] || [ "$copies" != "$5" ]; then
        echo "FAIL: $1: status $status, stderr '$(cat err)', $lines lines, $copies copies;" \
             "wanted $2, '$3', $4, $5" >&2
        failed=1
    else
        echo "PASS: $1"
    fi
}

rm -rf out; status=0
"$wine" "$exe" photos out >&- 2>err </dev/null || status=$?
expect "standard output" 1 'varnolt: line 51: cannot write to standard output: ?*' 1 1

rm -rf out; status=0
"$wine" "$exe" list.txt out >/dev/null 2>&- </dev/null || status=$?
: > err
expect "standard error, failing run" 1 "" 2 2

rm -rf out; "$wine" "$exe" photos out >/dev/null 2>&1 </dev/null
for dry in "" -n; do
    status=0
    "$wine" "$exe" $dry - out >/dev/null 2>err <out/rename.txt || status=$?
    expect "standard input that is the log${dry:+, $dry}" 1 \
        "varnolt: line 19: cannot open 'out\\\\rename.txt' for writing: it is the list file, standard input"$'\r' 3 3
done

# Not checked: with standard input closed too, wine's own files take the
# closed descriptors' places (the folder it starts in, its server's socket,
# its start-up pipe), and the Windows program gets them as its standard
# output or error: "pipes" that take every write, the start-up pipe losing
# the exit status.

exit $failed
