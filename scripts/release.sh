#!/usr/bin/env bash
# Builds and tests both Windows builds and packs the release archive
#   dist/Gavrel-<version>-windows.zip
# with both modules for each architecture (x86/Gavrel.dll, x86/GavrelMethods.dll,
# x64/Gavrel.dll, x64/GavrelMethods.dll), Gavrel.bas, the user guide as plain text
# (guide.txt, from docs/guide.md by scripts/guide_text.py) and README.txt. The modules in
# the archive are the tested ones stripped of their symbols and debug sections by
# scripts/strip_module.sh, which checks that every section a module loads (.text, the
# code, first of all) has the same address and the same bytes as in the tested build and
# that the header the loader reads is unchanged; then each module's own fingerprint test
# runs on the stripped files: Gavrel.dll's committed bits (module_fingerprint), and
# GavrelMethods.dll's tests (methods_dll_tests: its export table, its boundary, its
# bits against the same arithmetic through Gavrel.dll, the search's pinned results on
# the bundled data). The version is the project's, from CMakeLists.txt. Files
# in the archive carry the time of the last commit, so the same sources give the same
# archive.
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

# The modules of the archive, and the test program of each (in build/<preset>/tests/)
# that runs on the stripped files: each takes the path of Gavrel.dll, and
# methods_dll_tests loads GavrelMethods.dll from beside it.
modules=(Gavrel GavrelMethods)
declare -A fingerprint_test=([Gavrel]=distribution/module_fingerprint [GavrelMethods]=dll/methods_dll_tests)
declare -A binutils=([x86]=i686-w64-mingw32 [x64]=x86_64-w64-mingw32)
declare -A preset_of=([x86]=win32 [x64]=win64)

stage=build/release/$name
rm -rf "$stage"
for arch in x86 x64; do
  mkdir -p "$stage/$arch"
  for module in "${modules[@]}"; do
    scripts/strip_module.sh "${binutils[$arch]}" "dist/$arch/$module.dll" "$stage/$arch/$module.dll"
  done
  # The stripped modules load and give their pinned bits.
  for module in "${modules[@]}"; do
    preset=${preset_of[$arch]}
    scripts/wine-run "build/$preset/wineprefix" "build/$preset/tests/${fingerprint_test[$module]}.exe" \
      "Z:$PWD/$stage/$arch/Gavrel.dll" | tail -n 1 | sed "s|^|$arch/$module.dll, ${fingerprint_test[$module]}: |"
  done
done
# The VBA editor imports Windows line endings only, whatever the checkout gave; the
# read-me and the guide get them too, for Notepad.
sed 's/\r*$/\r/' vba/Gavrel.bas >"$stage/Gavrel.bas"
sed -e "s/@VERSION@/$version/g" -e 's/\r*$/\r/' docs/release-readme.txt >"$stage/README.txt"
/usr/bin/python3 scripts/guide_text.py docs/guide.md "$stage/guide.txt"
sed -i 's/\r*$/\r/' "$stage/guide.txt"

stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)
find "$stage" -exec touch -h -d "@$stamp" {} +
archive=$PWD/dist/$name.zip
rm -f "$archive"
files=(README.txt guide.txt Gavrel.bas)
for arch in x86 x64; do
  for module in "${modules[@]}"; do files+=("$arch/$module.dll"); done
done
(cd "$stage" && TZ=UTC zip -q -X -D "$archive" "${files[@]}")
echo "Release archive: dist/$name.zip"
unzip -l "$archive"

# Beside it, the Python package's source archive, built and imported once from a throwaway folder.
scripts/python_archive.sh --check
