#!/usr/bin/env bash
# Checks the Debian package as a user meets it, on a clean Debian 12 root (needs root, and the
# network for debootstrap and apt):
#   package-check.sh [WORK_FOLDER]
# Builds the package from a fresh clone of this one's committed state (scripts/package.sh),
# makes a minimal Debian 12 root with debootstrap, installs the package there with
# `apt install ./ambrel_….deb`, runs `ambrel --version` from PATH, checks the menu entry and
# its icon, starts the program with its window under Xvfb as a user of that root, where it
# brings up its own local service, signs up through the window against that service
# (tests/Ambrel/UIProgram/sign_up_installed.py), quits, and checks that the service stopped. Then `apt remove` must leave no file of the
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
# A throw-away root needs no fsync after each file, which on a busy disk took minutes a package.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"

step "Installing with apt install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
inRoot apt-get update -qq
# Without its recommendations (npm and the rest, some six hundred packages): the check needs
# none of them, and the window's X server comes with the desktop's tools below.
DEBIAN_FRONTEND=noninteractive inRoot apt install -y -qq --no-install-recommends "./tmp/$(basename "$deb")" \
    >"$work/apt-install.log" 2>&1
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

step "A windowed start under Xvfb that signs up against the local service it brings up"
# The tools of the windowed tests' desktop: X, a window manager, the session and accessibility
# buses, and AT-SPI and xdotool to work the window as a user does.
DEBIAN_FRONTEND=noninteractive inRoot apt-get install -y -qq --no-install-recommends xvfb openbox dbus \
    at-spi2-core python3-dbus python3-gi python3-pyatspi python3-cryptography python3-websockets xdotool \
    imagemagick iproute2 x11-utils fonts-dejavu-core >"$work/apt-install-desktop.log"
inRoot useradd --create-home --shell /bin/bash tester
mkdir -p "$root/home/tester/tests/Ambrel"
cp -r "$work/clone/tests/fixtures" "$root/home/tester/tests/"
cp -r "$work/clone/tests/Ambrel/UIProgram" "$root/home/tester/tests/Ambrel/"
inRoot chown -R tester:tester /home/tester/tests
# In a network of its own, so that no other program on port 8790 of this computer meets it.
unshare --net sh -c 'ip link set lo up && exec "$@"' sh \
    chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 setpriv --reuid=tester --regid=tester \
    --init-groups env HOME=/home/tester sh -c \
    'cd /home/tester/tests/Ambrel/UIProgram && exec /usr/bin/python3 -B sign_up_installed.py /usr/bin/ambrel /home/tester/sign-up.png'
cp "$root/home/tester/sign-up.png" "$work/sign-up.png"
echo "screenshot of the filled sign-up form: $work/sign-up.png"

step "apt remove leaves no file of the package"
DEBIAN_FRONTEND=noninteractive inRoot apt-get remove -y -qq ambrel >"$work/apt-remove.log"
left=0
while read -r path; do
    [ -e "$root$path" ] && [ ! -d "$root$path" ] && { echo "left: $path"; left=1; }
done <"$work/files.txt"
[ "$left" = 0 ] || exit 1
echo "none of the $(wc -l <"$work/files.txt") paths of the package is left (folders others share aside)"
step "Done; logs in $work"
