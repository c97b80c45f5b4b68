#!/usr/bin/env bash
# Builds and tests both Windows modules and packs the release archive
#   dist/Gavrel-<version>-windows.zip
# with x86/Gavrel.dll, x64/Gavrel.dll, Gavrel.bas, the user guide (guide.md) and
# README.txt. The modules in the archive are the tested ones stripped of their symbols
# and debug sections: the script checks that every section a module loads (.text, the
# code, first of all) has the same address and the same bytes as in the tested build,
# and runs the fingerprint test on the stripped files. The version is the project's,
# from CMakeLists.txt. Files in the archive carry the time of the last commit, so the
# same sources give the same archive.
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

# The sections that a module loads, as "name address" lines.
loaded_sections() {  # loaded_sections TOOL_PREFIX MODULE
  "$1-objdump" -h "$2" | awk '$1 ~ /^[0-9]+$/ { name = $2; vma = $4; getline; if ($0 ~ /ALLOC/) print name, vma }'
}

# Strips FROM into TO and fails unless every section it loads, .text among them, is
# where it was and holds the same bytes, and no debug section is left.
strip_module() {  # strip_module TOOL_PREFIX FROM TO
  local tool=$1 from=$2 to=$3 work
  "$tool-strip" --strip-all -o "$to" "$from"
  if "$tool-objdump" -h "$to" | grep -q ' \.debug_'; then
    echo "release.sh: $to still has debug sections" >&2
    exit 1
  fi
  if [ "$(loaded_sections "$tool" "$from")" != "$(loaded_sections "$tool" "$to")" ]; then
    echo "release.sh: stripping $from moved or dropped a loaded section" >&2
    exit 1
  fi
  loaded_sections "$tool" "$to" | grep -q '^\.text ' || { echo "release.sh: $to has no .text" >&2; exit 1; }
  work=$(mktemp -d)
  trap 'rm -rf "${work:-}"' EXIT  # also when a check below ends the script
  while read -r section _; do
    "$tool-objcopy" -O binary --only-section="$section" "$from" "$work/before"
    "$tool-objcopy" -O binary --only-section="$section" "$to" "$work/after"
    if ! cmp -s "$work/before" "$work/after"; then
      echo "release.sh: stripping $from changed its $section section" >&2
      exit 1
    fi
  done < <(loaded_sections "$tool" "$to")
  rm -rf "$work"
  echo "$to: $(stat -c %s "$from") -> $(stat -c %s "$to") bytes, every loaded section (.text too) unchanged"
}

stage=build/release/$name
rm -rf "$stage"
mkdir -p "$stage/x86" "$stage/x64"
strip_module i686-w64-mingw32 dist/x86/Gavrel.dll "$stage/x86/Gavrel.dll"
strip_module x86_64-w64-mingw32 dist/x64/Gavrel.dll "$stage/x64/Gavrel.dll"
# The stripped modules load and give the committed bits.
for preset in win32 win64; do
  arch=x86
  [ "$preset" = win64 ] && arch=x64
  scripts/wine-run "build/$preset/wineprefix" "build/$preset/tests/distribution/module_fingerprint.exe" \
    "Z:$PWD/$stage/$arch/Gavrel.dll" | tail -n 1
done
# The VBA editor imports Windows line endings only, whatever the checkout gave; the
# read-me and the guide get them too, for Notepad.
sed 's/\r*$/\r/' vba/Gavrel.bas >"$stage/Gavrel.bas"
sed -e "s/@VERSION@/$version/g" -e 's/\r*$/\r/' docs/release-readme.txt >"$stage/README.txt"
sed 's/\r*$/\r/' docs/guide.md >"$stage/guide.md"

stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)
find "$stage" -exec touch -h -d "@$stamp" {} +
archive=$PWD/dist/$name.zip
rm -f "$archive"
(cd "$stage" && TZ=UTC zip -q -X -D "$archive" README.txt guide.md Gavrel.bas x86/Gavrel.dll x64/Gavrel.dll)
echo "Release archive: dist/$name.zip"
unzip -l "$archive"
