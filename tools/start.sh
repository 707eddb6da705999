#!/usr/bin/env bash
# Installs what is missing, builds, and opens the program's window.
source "$(dirname "$0")/setup.sh"
Build
exec build/ui/coordgame "$@"
