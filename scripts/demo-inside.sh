#!/usr/bin/env bash
# The demonstration, run inside the sandbox by scripts/demo.sh.
set -euo pipefail
build=$1
mkdir -p /opt/vorlets/vorlets
echo '$ vorlets list'
"$build/vorlets" list
