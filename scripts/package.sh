#!/usr/bin/env bash
# Builds the Debian package of Ambrel from this clone and checks it:
#   package.sh [OUTPUT_FOLDER]        (default: artifacts/package)
# The build reuses build/ (configured as scripts/test.sh configures it), installs into a staging
# root with the binaries stripped, computes the library dependencies with dpkg-shlibdeps, adds
# the programs Ambrel calls, and writes ambrel_<version>_<architecture>.deb. Then lintian must
# find no error, and desktop-file-validate and appstreamcli validate must pass.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
output=$(realpath -m "${1:-artifacts/package}")
build=${AMBREL_PACKAGE_BUILD_DIR:-build}

bash scripts/install-deps.sh package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBREL_UNITY_BUILD=ON \
    -DAMBREL_BENCHMARKS_UNOPTIMISED=ON >/dev/null
cmake --build "$build" -j "${AMBREL_BUILD_JOBS:-$(nproc)}" --target ambrel ambrel-display ambrel-guest ambrel-icons ambrel-manual

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
architecture=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/ambrel
DESTDIR=$stage cmake --install "$build" --prefix /usr --strip >/dev/null

# What Debian asks of every package: its copyright and changelog in its documentation folder.
doc=$stage/usr/share/doc/ambrel
mkdir -p "$doc"
cp packaging/debian/copyright "$doc/copyright"
sed "s/@VERSION@/$version/" packaging/debian/changelog | gzip -9n >"$doc/changelog.gz"

# The libraries of the programs, as dpkg-shlibdeps finds them; it reads a source package's
# control file, so it runs in a folder with a minimal one.
mkdir -p "$work/source/debian"
printf 'Source: ambrel\n\nPackage: ambrel\nArchitecture: any\n' >"$work/source/debian/control"
mapfile -t programs < <(find "$stage" -type f -executable -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
libraries=$(cd "$work/source" && dpkg-shlibdeps -O "${programs[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$libraries" ] || { echo "dpkg-shlibdeps found no libraries" >&2; exit 1; }

mkdir -p "$stage/DEBIAN"
installed=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCHITECTURE@/$architecture/" -e "s/@INSTALLED_SIZE@/$installed/" \
    -e "s/@LIBRARIES@/$libraries/" packaging/debian/control >"$stage/DEBIAN/control"
find "$stage" -type d -exec chmod 0755 {} +
mkdir -p "$output"
deb=$output/ambrel_${version}_${architecture}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "Built $deb ($(du -h "$deb" | cut -f1))."

desktop-file-validate "$stage/usr/share/applications/ambrel.desktop"
appstreamcli validate --no-net "$stage"/usr/share/metainfo/*.metainfo.xml >/dev/null
# Errors fail the check; warnings are listed for the reader.
lintian --tag-display-limit 0 --suppress-tags-from-file packaging/debian/lintian-overrides "$deb" \
    | tee "$output/lintian.txt" || true
if grep -q '^E: ' "$output/lintian.txt"; then
    echo "lintian found errors in the package." >&2
    exit 1
fi
echo "The package passes lintian (no errors), desktop-file-validate and appstreamcli validate."
