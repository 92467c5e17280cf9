#!/usr/bin/env bash
# What slow, greedy and hostile clients (and a stalled database) can take from the
# local backend's gateway: starts a private database and the real gateway on a free
# loopback port (scripts/dev-backend, its own state folder), runs the attacks of
# bench/gateway_limits.py against it (each bounded in count and time) and prints one
# line per bound with the gateway's memory beside its idle floor. Stops everything after.
#
# Usage: bench/gateway_limits.sh [build-dir]   (a RelWithDebInfo or Release build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
state=$(mktemp -d)
chmod 755 "$state"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export KN_BACKEND_STATE_DIR=$state/backend KN_BUILD_DIR=$build KN_GATEWAY_PORT=$port KN_BACKEND_EPHEMERAL=1
trap '"$root/scripts/dev-backend" stop >/dev/null 2>&1 || true; rm -rf "$state"' EXIT
cmake --build "$build" --target kerbnote-backend-gateway >/dev/null
"$root/scripts/dev-backend" start 2>/dev/null
python3 "$root/bench/gateway_limits.py" --port "$port" --pid "$(cat "$KN_BACKEND_STATE_DIR/gateway.pid")" \
  --dev-backend "$root/scripts/dev-backend"
