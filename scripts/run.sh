#!/usr/bin/env bash
# Installs what the project needs, builds the application and starts it. With no service
# address set, the program brings up the local account and relay service itself and stops it
# when it ends.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBREL_UNITY_BUILD=ON >/dev/null
cmake --build build -j "$(nproc)" --target ambrel
exec build/src/ambrel "$@"
