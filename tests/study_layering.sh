#!/usr/bin/env bash
# The study library stays a library for any face: its sources include
# nothing from the runner's or the window's folders and no Qt, and its
# objects call no fork, signal handling, exit or getopt, and touch no
# argument vector: the symbols they leave to be found elsewhere hold none of
# those.
#
# usage: study_layering.sh SOURCE_DIR STUDY_LIBRARY
set -euo pipefail
source_dir=$1
library=$2
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

own=$(cd "$source_dir/study" && ls)
sim=$(cd "$source_dir/sim" && ls)
while IFS=: read -r file line include; do
    name=$(sed -E 's/.*"([^"]+)".*/\1/' <<<"$include")
    grep -qxF "$name" <<<"$own"$'\n'"$sim" || fail "$file:$line includes $name, which is neither the study library's nor the core's"
done < <(grep -n '#include "' "$source_dir"/study/*.h "$source_dir"/study/*.cpp | sed -E 's|^.*/study/||')
if grep -n -E '#include <Q|Q_OBJECT' "$source_dir"/study/*; then
    fail "the study library includes Qt"
fi

undefined=$(nm -u --format=posix "$library" | awk '{ print $1 }' | sort -u)
[ -n "$undefined" ] || fail "no symbols read from $library"
for symbol in fork vfork _exit exit quick_exit signal sigaction sigprocmask raise kill getopt getopt_long \
              execv execve execvp system popen; do
    if grep -qxE "$symbol(@.*)?" <<<"$undefined"; then
        fail "the study library calls $symbol"
    fi
done
if grep -qE '^(getopt|__libc_argv|program_invocation_name)' <<<"$undefined"; then
    fail "the study library reads the command line"
fi
echo "study library: $(wc -l <<<"$undefined") outside symbols, none of them a process's, a signal's or a command line's"
exit "$failed"
