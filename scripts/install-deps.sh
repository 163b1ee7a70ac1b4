#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: quiet when all is present,
# and runs apt-get update only when something is missing. With "package", also the tools that
# scripts/package.sh builds and checks the Debian package with.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config git python3 bash zsh
    libboost1.81-dev libboost-url1.81-dev
    nlohmann-json3-dev libssl-dev zlib1g-dev libicu-dev libvips-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    clang libclang-rt-14-dev lld
    lsof shared-mime-info patch diffutils jq curl socat iproute2
    python3-cryptography python3-websockets
    libsecret-1-dev libsecret-tools gnome-keyring dbus nodejs
    libavcodec-dev libavutil-dev libswscale-dev ffmpeg
    libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-composite0-dev libxcb-xfixes0-dev
    libxcb-res0-dev libxcb-xtest0-dev libxcb-xkb-dev libxcb-record0-dev libsystemd-dev
    xvfb openbox python3-xlib x11-utils imagemagick python3-dbusmock
    xterm xdotool x11-xserver-utils xinput
    procps python3-flask python3-fastapi python3-uvicorn python3-croniter python3-jsonschema
    netcat-openbsd shellcheck dash xdg-utils openssl rsync
    qt6-base-dev qt6-svg-dev qt6-wayland qt6-image-formats-plugins fonts-dejavu-core fonts-noto-color-emoji
    at-spi2-core python3-pyatspi python3-dbus python3-gi adwaita-icon-theme
    libcmark-gfm-dev libcmark-gfm-extensions-dev cmark-gfm xclip
    libqrencode-dev zbar-tools
)
if [ "${1:-}" = package ]; then
    packages+=(dpkg-dev librsvg2-bin lintian desktop-file-utils appstream)
fi
# A Node.js of another origin may bring its own npm, which Debian's package would conflict with.
command -v npm >/dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The npm packages of the Node tools and fixtures, exactly as their lock files pin them;
# installed again only when a lock file is newer than what was installed.
top=$(cd "$(dirname "$0")/.." && pwd)
for lock in "$top"/tools/*/package-lock.json "$top"/tests/fixtures/*/package-lock.json; do
    [ -e "$lock" ] || continue
    folder=$(dirname "$lock")
    installed="$folder/node_modules/.package-lock.json"
    if [ ! -e "$installed" ] || [ "$lock" -nt "$installed" ]; then
        (cd "$folder" && npm ci --no-audit --no-fund --silent)
    fi
done
