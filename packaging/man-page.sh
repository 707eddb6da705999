#!/bin/bash
# Writes the man page of one command, gzipped: help2man makes it from the
# command's --help and the examples in packaging/NAME.h2m, with the
# project's version (the runner's --version also names this machine's sweep
# path, which a page must not), and man-fixups.awk mends it. What --help
# says of this machine alone (the runner's processor count, ", here N")
# is left out: a page describes every machine.
#
# usage: man-page.sh HELP2MAN OUTPUT.1.gz PROGRAM NAME SUMMARY VERSION
set -euo pipefail
help2man=$1
out=$2
program=$3
name=$4
summary=$5
version=$6
here=$(dirname -- "$(realpath -- "${BASH_SOURCE[0]}")")
page=${out%.gz}
"$help2man" --no-info --name="$summary" --version-string="$version" --include="$here/$name.h2m" \
    --output="$page.raw" "$program"
sed -E 's/, here [0-9]+\)/)/' "$page.raw" | awk -f "$here/man-fixups.awk" >"$page"
rm -f -- "$page.raw"
gzip -9nf -- "$page"
