#!/usr/bin/env bash
# Runs a command, with the local account and relay service beside it when the program built in
# BUILD_DIR would need it:
#   local-service.sh BUILD_DIR -- COMMAND [ARGUMENTS...]
# When that program has no service address (no "serverURL" user default, no AMBREL_SERVER_URL
# build setting) it uses http://127.0.0.1:8790. If nothing answers there, this starts
# tools/local-service in the background, says so in one line, and stops it when COMMAND ends;
# if a service answers there already (another run's), it is used as it is. Exits with
# COMMAND's status.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
address=http://127.0.0.1:8790

if [ $# -lt 3 ] || [ "$2" != "--" ]; then
    echo "Usage: $0 BUILD_DIR -- COMMAND [ARGUMENTS...]" >&2
    exit 2
fi
build=$1
shift 2

# A value of the build's CMake cache, empty when unset.
cacheValue() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null | head -n 1
}

# Whether the program has an address of its own: the build setting, or the user default in
# the settings of the role's data root, as the program itself looks them up.
hasConfiguredAddress() {
    [ -n "$(cacheValue AMBREL_SERVER_URL)" ] && return 0
    local folder=AmbrelClient configHome=${XDG_CONFIG_HOME:-}
    [ "$(cacheValue AMBREL_MAC_ROLE)" = proxy ] && folder=Ambrel
    [[ "$configHome" == /* ]] || configHome=$HOME/.config
    local defaults=$configHome/$folder/defaults.json
    [ -f "$defaults" ] || return 1
    local url
    url=$(jq -r '.serverURL | select(type == "string")' "$defaults" 2>/dev/null) || return 1
    [ -n "$url" ]
}

answers() {
    curl -fsS --noproxy "*" --max-time 2 -o /dev/null "$address/healthz" 2>/dev/null
}

service=""
# shellcheck disable=SC2317 # run by the EXIT trap
stopService() {
    [ -n "$service" ] || return 0
    kill "$service" 2>/dev/null || true
    wait "$service" 2>/dev/null || true
}

if ! hasConfiguredAddress; then
    if answers; then
        echo "Using the local service already running at $address."
    else
        echo "No service address is set: starting the local service for trying Ambrel on this computer; it stops with Ambrel."
        node "$top/tools/local-service/server.js" </dev/null &
        service=$!
        trap stopService EXIT
        # A signal ends this script through its EXIT trap, once COMMAND has ended.
        trap 'exit 129' HUP
        trap 'exit 130' INT
        trap 'exit 143' TERM
        for _ in $(seq 100); do
            answers && break
            if ! kill -0 "$service" 2>/dev/null; then
                wait "$service" 2>/dev/null || true
                service=""
                echo "The local service did not start; going on without it." >&2
                break
            fi
            sleep 0.1
        done
    fi
fi

status=0
"$@" || status=$?
exit "$status"
