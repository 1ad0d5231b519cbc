#!/usr/bin/env bash
# Builds vorlets and runs it inside the sandbox (private mount, network and
# PID namespaces; tmpfs over /opt and /var/cache), never on the host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target vorlets
exec tests/sandbox/run bash "$PWD/scripts/demo-inside.sh" "$PWD/build"
