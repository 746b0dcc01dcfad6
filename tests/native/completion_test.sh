#!/bin/bash
# The bash completion of varnolt: each case gives the words as bash splits
# them (at '=' too, as its default COMP_WORDBREAKS has it), the last being
# the one completed, and what the completion offers.
#
#   completion_test.sh COMPLETION_FILE
set -u
source "$1" || exit 1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/varnolt-completion.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" && mkdir examples out && touch list.txt

failed=0
check() {  # EXPECTED WORD...: complete the last word
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _varnolt 2>/dev/null
    local got="${COMPREPLY[*]}"
    if [ "$got" = "$expected" ]; then
        echo "ok: $* -> $got"
    else
        echo "FAIL: $*: expected '$expected', got '$got'"
        failed=1
    fi
}

check "--sort=" varnolt --so
check "--recursive" varnolt --rec
check "--pairs" varnolt --pa
check "name time" varnolt --sort =
check "name" varnolt --sort = n
check "" varnolt --sort = e
check "time" varnolt --sort t
check "examples" varnolt --sort = name ex
check "examples" varnolt --sort name ex
check "out" varnolt --sort = name examples o
check ".jpg .jpeg" varnolt --ext = .jp
check ".jpg .jpeg .JPG .JPEG jpg,jpeg" varnolt -e ""
check "examples" varnolt -e jpg ex
check "examples" varnolt -ie jpg ex
check "examples" varnolt --ext = jpg ex
check "list.txt" varnolt -r -- li
# Where '=' is no word break, the word is whole.
check "--sort=name" varnolt --sort=n
check "--ext=.JPG --ext=.JPEG" varnolt --ext=.J
exit $failed
