#!/usr/bin/env bash
# The demonstration: installs what it needs from Debian, builds, and runs
# scripts/demo-inside.sh inside the sandbox (private mount, network and PID
# namespaces; tmpfs over /opt, /var/cache, /tmp and /run), never on the
# host. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The programs the demonstration runs (the companion tools when the tree has
# them), not the tests.
targets=(vorlets udpsocket httpsocket)
known=$(cmake --build build --target help)
for tool in vorlets-query vorlets-repo; do
  grep -qx "\.\.\. $tool" <<<"$known" && targets+=("$tool")
done
cmake --build build -j"$(nproc)" --target "${targets[@]}"
exec tests/sandbox/run bash "$PWD/scripts/demo-inside.sh" "$PWD/build"
