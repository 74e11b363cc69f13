#!/bin/sh
# Writes release notes from git. Under the stand-ins of examples/calls it needs no repository:
#   eval "$(pacely shim --library examples/calls --bin /tmp/shims git)"
#   sh examples/release_notes.sh && pacely verify --library examples/calls
set -e
branch=$(git rev-parse --abbrev-ref HEAD)
echo "Release notes for $branch"
git log --oneline
if [ -n "$(git status --short)" ]; then
    echo "(the working tree has changes that are not in these notes)"
fi
