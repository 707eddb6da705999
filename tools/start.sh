#!/usr/bin/env bash
# Installs what is missing for the two programs, builds them, and opens the
# program's window.
source "$(dirname "$0")/setup.sh"
EnsurePackages "${ProgramPackages[@]}"
BuildPrograms
exec build/ui/coordgame "$@"
