#!/usr/bin/env bash
# Installs what is missing for the two programs, the Python package and the
# README's tour (the plots, GNU parallel, progress bars, the notebook's
# kernel and widgets), builds the programs and the Python package, and
# opens the program's window.
source "$(dirname "$0")/setup.sh"
EnsurePackages "${ProgramPackages[@]}"
BuildPrograms
exec build/ui/coordgame "$@"
