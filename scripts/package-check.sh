#!/usr/bin/env bash
# Checks the Debian package as a user meets it, on a clean Debian 12 root (needs root, and the
# network for debootstrap and apt):
#   package-check.sh [WORK_FOLDER]
# Builds the package from a fresh clone of this one's committed state (scripts/package.sh),
# makes a minimal Debian 12 root with debootstrap, installs the package there with
# `apt install ./ambrel_….deb`, runs `ambrel --version` from PATH, checks the menu entry and
# its icon, starts the program with its window under Xvfb as a user of that root, where it
# brings up its own local service, signs up an account against that service and signs in with
# it, quits, and checks that the service stopped. Then `apt remove` must leave no file of the
# package. Not run by CI: it takes minutes. AMBREL_DEBIAN_MIRROR picks the mirror.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(realpath -m "${1:-$(mktemp -d /var/tmp/ambrel-package-check.XXXXXX)}")
mirror=${AMBREL_DEBIAN_MIRROR:-http://deb.debian.org/debian}
root=$work/root
mkdir -p "$work"
started=$SECONDS
step() { echo "== $* ($((SECONDS - started)) s)"; }
inRoot() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

cleanup() {
    for mount in "$root/dev" "$root/proc"; do
        mountpoint -q "$mount" && umount -R "$mount"
    done
    return 0
}
trap cleanup EXIT

step "Building the package from a fresh clone"
rm -rf "$work/clone"
git clone --quiet "$top" "$work/clone"
(cd "$work/clone" && AMBREL_BUILD_JOBS=${AMBREL_BUILD_JOBS:-6} bash scripts/package.sh "$work/out")
deb=$(ls "$work"/out/ambrel_*.deb)

step "Making a clean Debian 12 root"
rm -rf "$root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"

step "Installing with apt install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
inRoot apt-get update -qq
# The tools of this check only: Xvfb for the window, xprop to find it, curl for the service.
DEBIAN_FRONTEND=noninteractive inRoot apt-get install -y -qq --no-install-recommends \
    "./tmp/$(basename "$deb")" xvfb x11-utils curl >"$work/apt-install.log"
# shellcheck disable=SC2016 # dpkg-query's own fields
inRoot dpkg-query -W -f='${Package} ${Version} installed\n' ambrel
inRoot dpkg -L ambrel >"$work/files.txt"

step "ambrel --version from PATH"
inRoot sh -c 'command -v ambrel && ambrel --version'

step "The menu entry and its icon"
entry=$root/usr/share/applications/ambrel.desktop
grep -E '^(Name|Exec|Icon|Categories|MimeType|StartupWMClass)=' "$entry"
icon=$(sed -n 's/^Icon=//p' "$entry")
for size in scalable/apps/$icon.svg 48x48/apps/$icon.png 256x256/apps/$icon.png; do
    test -f "$root/usr/share/icons/hicolor/$size"
    echo "icon: /usr/share/icons/hicolor/$size"
done
desktop-file-validate "$entry" && echo "menu entry: /usr/share/applications/ambrel.desktop (valid)"
# The handler cache exists where desktop-file-utils is installed; a minimal root has none.
cache=$root/usr/share/applications/mimeinfo.cache
if [ -f "$cache" ]; then
    grep -q 'x-scheme-handler/ambrel=.*ambrel.desktop' "$cache"
    echo "handler of ambrel: addresses: ambrel.desktop (mimeinfo.cache)"
fi
test -f "$root/usr/share/man/man1/ambrel.1.gz" && echo "manual page: /usr/share/man/man1/ambrel.1.gz"

step "A windowed start under Xvfb that brings up its own local service"
inRoot useradd --create-home --shell /bin/bash tester
cat >"$root/home/tester/check.sh" <<'CHECK'
set -euo pipefail
cd "$HOME"
Xvfb :61 -screen 0 1280x800x24 -nolisten tcp >xvfb.log 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X61 ] && break; sleep 0.1; done
export DISPLAY=:61
mkfifo console
# The console beside the window: its input stays open until the end.
ambrel --console <console >program.log 2>&1 &
program=$!
exec 3>console
waitFor() {
    for _ in $(seq 300); do grep -q "$1" program.log && return 0; sleep 0.1; done
    echo "no line $1 in:" >&2; cat program.log >&2; return 1
}
waitFor "auth signed-out"
grep -m 1 "local service" program.log
grep -m 1 "listening on" program.log
for _ in $(seq 100); do xprop -root _NET_CLIENT_LIST >/dev/null 2>&1; \
    window=$(xwininfo -root -tree | grep -m 1 '"Ambrel"' | awk '{print $1}') && [ -n "$window" ] && break; sleep 0.1; done
echo "window $window: $(xprop -id "$window" WM_CLASS WM_NAME | tr '\n' ' ')"
service=http://127.0.0.1:8790
email=tester@example.com
curl -sf -H 'Content-Type: application/json' -d "{\"email\":\"$email\",\"purpose\":\"register\"}" \
    $service/v1/auth/email/code >/dev/null
waitFor "E-mail code for \"$email\" (register)"
code=$(grep "E-mail code for \"$email\" (register)" program.log | tail -n 1 | awk '{print $NF}')
curl -sf -H 'Content-Type: application/json' -d "{\"email\":\"$email\",\"password\":\"eight888\",\"code\":\"$code\",\
\"device\":{\"installationId\":\"check\",\"kind\":\"ios\",\"name\":\"Check\",\"agreementKey\":\"a\",\"signingKey\":\"s\"}}" \
    $service/v1/auth/register >/dev/null
echo "signed up $email against the program's local service"
printf 'sign-in %s\neight888\n' "$email" >&3
waitFor "auth signed-in"
echo "the program signed in as $email"
echo quit >&3
exec 3>&-
wait "$program"
for _ in $(seq 100); do curl -s $service/healthz >/dev/null || break; sleep 0.1; done
if curl -s $service/healthz >/dev/null; then echo "the local service outlived the program" >&2; exit 1; fi
echo "the local service stopped with the program"
kill "$xvfb"
CHECK
# In a network of its own, so that no other program on port 8790 of this computer meets it.
unshare --net sh -c 'ip link set lo up && exec "$@"' sh \
    chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 setpriv --reuid=tester --regid=tester \
    --init-groups env HOME=/home/tester bash /home/tester/check.sh
cp "$root/home/tester/program.log" "$work/program.log"

step "apt remove leaves no file of the package"
DEBIAN_FRONTEND=noninteractive inRoot apt-get remove -y -qq ambrel >"$work/apt-remove.log"
left=0
while read -r path; do
    [ -e "$root$path" ] && [ ! -d "$root$path" ] && { echo "left: $path"; left=1; }
done <"$work/files.txt"
[ "$left" = 0 ] || exit 1
echo "none of the $(wc -l <"$work/files.txt") paths of the package is left (folders others share aside)"
step "Done; logs in $work"
