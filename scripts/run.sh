#!/usr/bin/env bash
# Installs what the project needs, builds the application and starts it, with the local account
# and relay service beside it when no service address is set (scripts/local-service.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBREL_UNITY_BUILD=ON >/dev/null
cmake --build build -j "$(nproc)" --target ambrel
exec bash scripts/local-service.sh build -- build/src/ambrel "$@"
