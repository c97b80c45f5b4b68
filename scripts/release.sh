#!/usr/bin/env bash
# Builds and tests both Windows modules and packs the release archive
#   dist/Gavrel-<version>-windows.zip
# with x86/Gavrel.dll, x64/Gavrel.dll, Gavrel.bas and README.txt. The version is the
# project's, from CMakeLists.txt. Files in the archive carry the time of the last commit,
# so the same sources give the same archive.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

version=$(sed -n 's/^project(Gavrel VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release.sh: no version in CMakeLists.txt" >&2; exit 1; }
name=Gavrel-$version-windows

for preset in win32 win64; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset" -j "$(nproc)"
done

stage=build/release/$name
rm -rf "$stage"
mkdir -p "$stage/x86" "$stage/x64"
cp dist/x86/Gavrel.dll "$stage/x86/"
cp dist/x64/Gavrel.dll "$stage/x64/"
# The VBA editor imports Windows line endings only, whatever the checkout gave.
sed 's/\r*$/\r/' vba/Gavrel.bas >"$stage/Gavrel.bas"
sed -e "s/@VERSION@/$version/g" -e 's/\r*$/\r/' docs/release-readme.txt >"$stage/README.txt"

stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)
find "$stage" -exec touch -h -d "@$stamp" {} +
archive=$PWD/dist/$name.zip
rm -f "$archive"
(cd "$stage" && TZ=UTC zip -q -X -D "$archive" README.txt Gavrel.bas x86/Gavrel.dll x64/Gavrel.dll)
echo "Release archive: dist/$name.zip"
unzip -l "$archive"
