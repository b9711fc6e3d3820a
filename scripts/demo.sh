#!/usr/bin/env bash
# Builds the Linux program and starts it on http://127.0.0.1:58770/ against a
# small local upstream that serves the sample add-in in examples/addin.
# Stop it with Ctrl+C.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh --linux-only
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQPD_LINUX_CURL_PREFIX="$(cat "${QPD_DEPS_ROOT:-$HOME/.cache/quorbell-deps}/current-linux")" >/dev/null
cmake --build build --target quorbell-plugdock

port="${QPD_DEMO_PORT:-58770}"
upstream_port="${QPD_DEMO_UPSTREAM_PORT:-58771}"
cache="$(mktemp -d /tmp/quorbell-demo.XXXXXX)"
python3 scripts/demo_upstream.py examples/addin "$upstream_port" &
upstream_pid=$!
trap 'kill $upstream_pid 2>/dev/null; rm -rf "$cache"' EXIT

echo
echo "Open http://127.0.0.1:$port/ (the sample add-in) and http://127.0.0.1:$port/__health"
echo "Cache: $cache   Upstream: http://127.0.0.1:$upstream_port/wps"
echo
./build/quorbell-plugdock serve -port "$port" -upstream "http://127.0.0.1:$upstream_port/wps" \
  -cache "$cache" -log=
