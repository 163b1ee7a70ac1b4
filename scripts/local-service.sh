#!/usr/bin/env bash
# Runs a command, with the local account and relay service beside it when the program built in
# BUILD_DIR would need it:
#   local-service.sh BUILD_DIR -- COMMAND [ARGUMENTS...]
# The program itself brings the service up in the same way; this is for other commands (tools,
# an older build) that should find it running.
# When that program has no service address (no "serverURL" user default, no AMBREL_SERVER_URL
# build setting) it uses http://127.0.0.1:8790. If nothing listens there, this starts
# tools/local-service in the background and says so in one line. A service there is used only
# when this user started it: the listening process is this user's, and the service.json in its
# state folder names that process and holds the token with which this run registers. Anything
# else there is another program's, and this stops. The service stops when the last run using
# it ends. Exits with COMMAND's status. AMBREL_LOCAL_SERVICE_PORT picks another port (tests).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
port=${AMBREL_LOCAL_SERVICE_PORT:-8790}
address=http://127.0.0.1:$port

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

# Whether anything listens on the port, on any address.
portInUse() {
    [ -n "$(ss -ltnH "sport = :$port")" ]
}

# The pid of the process listening on the port, when it is one that this user may look into.
listenerPid() {
    ss -ltnpH "sport = :$port" | grep -o 'pid=[0-9]*' | head -n 1 | cut -d= -f2 || true
}

# The state folder of a process of this user, found as the service finds it.
stateFolderOf() {
    local environment base home
    environment=$(tr '\0' '\n' <"/proc/$1/environ") || return 1
    base=$(sed -n 's/^XDG_STATE_HOME=//p' <<<"$environment" | head -n 1)
    if [[ "$base" != /* ]]; then
        home=$(sed -n 's/^HOME=//p' <<<"$environment" | head -n 1)
        [ -n "$home" ] || return 1
        base=$home/.local/state
    fi
    echo "$base/ambrel-local-service"
}

service="" servicePid="" token="" run=""
# Registers this run with the service listening on the port, when this user started it: its
# process is this user's and its service.json names it; the service takes the token only if
# it is its own. The registration stays open on descriptor 3 while this run lasts.
register() {
    local pid folder record
    pid=$(listenerPid)
    [ -n "$pid" ] && [ "$(stat -c %u "/proc/$pid" 2>/dev/null)" = "$(id -u)" ] || return 1
    folder=$(stateFolderOf "$pid") || return 1
    record=$folder/service.json
    [ -f "$record" ] && [ "$(stat -c %u "$record")" = "$(id -u)" ] || return 1
    [ "$(jq -r .pid "$record" 2>/dev/null)" = "$pid" ] || return 1
    token=$(jq -r .token "$record") || return 1
    run="$$-$RANDOM$RANDOM"
    exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
    # printf is built in: the token appears in no process's arguments.
    printf 'POST /_local/runs/%s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\nContent-Length: 0\r\n\r\n' \
        "$run" "$token" >&3
    local status=""
    read -r -t 10 status <&3 || true
    if [[ "$status" != "HTTP/1.1 200 "* ]]; then
        exec 3>&-
        run=""
        return 1
    fi
    servicePid=$pid
}

# Ends this run's registration; the last run's end stops a shared service, waited for here.
# shellcheck disable=SC2317 # run by the EXIT trap
release() {
    [ -n "$run" ] || return 0
    local answer=""
    if exec 4<>"/dev/tcp/127.0.0.1/$port"; then
        printf 'DELETE /_local/runs/%s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\nConnection: close\r\nContent-Length: 0\r\n\r\n' \
            "$run" "$token" >&4
        answer=$(timeout 10 cat <&4 || true)
        exec 4>&-
    fi
    exec 3>&-
    [[ "$answer" == *'"stopping":true'* ]] || return 0
    if [ -n "$service" ]; then
        wait "$service" 2>/dev/null || true
    else
        for _ in $(seq 100); do
            kill -0 "$servicePid" 2>/dev/null || break
            sleep 0.1
        done
    fi
}

# Starts a shared service and registers with it; fails when it ends before listening.
startService() {
    node "$top/tools/local-service/server.js" --shared --port "$port" </dev/null &
    service=$!
    for _ in $(seq 100); do
        [ "$(listenerPid)" = "$service" ] && register && return 0
        if ! kill -0 "$service" 2>/dev/null; then
            wait "$service" 2>/dev/null || true
            service=""
            return 1
        fi
        sleep 0.1
    done
    return 1
}

if ! hasConfiguredAddress; then
    trap release EXIT
    # A signal ends this script through its EXIT trap, once COMMAND has ended.
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    for attempt in 1 2 3; do
        if portInUse; then
            if register; then
                echo "Using the local service already running at $address."
                break
            fi
            pid=$(listenerPid)
            if [ -z "$pid" ] || [ "$(stat -c %u "/proc/$pid" 2>/dev/null)" != "$(id -u)" ] \
                || ! grep -qz 'tools/local-service/server.js' "/proc/$pid/cmdline" 2>/dev/null; then
                break
            fi
            # This user's service on its way out: it is started again once it is gone.
            for _ in $(seq 50); do
                portInUse || break
                sleep 0.1
            done
            continue
        fi
        [ "$attempt" = 1 ] && echo "No service address is set: starting the local service for trying Ambrel on this computer; it stops with Ambrel."
        startService && break
        # Another run may have started one meanwhile; else there is none to use.
        portInUse && continue
        echo "The local service did not start; going on without it." >&2
        break
    done
    if [ -z "$run" ] && portInUse; then
        echo "Port $port of 127.0.0.1 is taken by another program; stop it, or set a service address in Ambrel's settings." >&2
        exit 1
    fi
fi

status=0
"$@" 3>&- || status=$?
exit "$status"
