#!/usr/bin/env bash
# Adds the tests' scripted agent (tests/fixtures/acp/scripted-agent.py) to this user's Ambrel as
# the custom agent "Scripted Agent" and chooses it for the next new session, so that a session
# works without an AI account. Run it while Ambrel is not running: the program reads host.json
# and defaults.json when it starts and writes them back whole. The messages the agent receives
# are appended to $XDG_STATE_HOME/ambrel-scripted-agent.log.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

data=${XDG_DATA_HOME:-$HOME/.local/share}/AmbrelClient
config=${XDG_CONFIG_HOME:-$HOME/.config}/AmbrelClient
state=${XDG_STATE_HOME:-$HOME/.local/state}
mkdir -p "$data" "$config" "$state"
chmod 700 "$data" "$config"
if [ -e "$data/app.lock" ] && ! flock -n "$data/app.lock" true; then
    echo "Ambrel is running; quit it first (File > Quit Ambrel), then run this again." >&2
    exit 1
fi

/usr/bin/python3 - "$data/host.json" "$config/defaults.json" "$top/tests/fixtures/acp/scripted-agent.py" \
    "$state/ambrel-scripted-agent.log" <<'EOF'
import json
import os
import sys

host_path, defaults_path, agent, log = sys.argv[1:]


def read(path):
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def write(path, value):
    written = path + ".new"
    with open(os.open(written, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w", encoding="utf-8") as file:
        json.dump(value, file, indent=2)
    os.replace(written, path)


host = read(host_path)
agents = [entry for entry in host.get("customAgents", []) if entry.get("id") != "scripted"]
agents.append({"id": "scripted", "name": "Scripted Agent", "command": "/usr/bin/python3",
               "arguments": [agent, log]})
host["customAgents"] = agents
# Without the key the program enables Claude Code alone; it stays enabled.
enabled = host.get("enabledAgents", ["claude"])
if "scripted" not in enabled:
    host["enabledAgents"] = [*enabled, "scripted"]
write(host_path, host)

defaults = read(defaults_path)
defaults["LastSelectedAgent.local"] = "scripted"
write(defaults_path, defaults)
print("Added Scripted Agent to " + host_path + "; new sessions start with it.")
EOF
