#!/usr/bin/env bash
# Builds the release kel and starts it with the given arguments (a script and its arguments).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/build_release.sh --target kel
exec build/release/kel "$@"
