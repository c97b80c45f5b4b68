#!/usr/bin/env bash
# Packs the Python package's source archive dist/gavrel-<version>-python.tar.gz: the
# package's files (python/ without its tests and benchmark) with core/, method/ and
# cmake/compile_options.cmake beside them and the version in VERSION, so that
#   /usr/bin/python3 -m pip install --no-build-isolation --no-index --break-system-packages gavrel-<version>-python.tar.gz
# builds it with no clone. Files carry the time of the last commit, so the same sources
# give the same archive. With --check, the archive is installed into a throwaway folder
# and imported from there.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(Gavrel VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "python_archive.sh: no version in CMakeLists.txt" >&2; exit 1; }
name=gavrel-$version-python
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

mkdir -p "$stage/$name/cmake" dist
git ls-files python core method | grep -v -E '^python/(tests|bench)/' | while read -r file; do
  target=$stage/$name/${file#python/}
  mkdir -p "$(dirname "$target")"
  cp "$file" "$target"
done
cp cmake/compile_options.cmake "$stage/$name/cmake/"
echo "$version" >"$stage/$name/VERSION"

stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)
find "$stage" -exec touch -h -d "@$stamp" {} +
archive=$PWD/dist/$name.tar.gz
(cd "$stage" && tar --sort=name --owner=0 --group=0 --numeric-owner -cf - "$name" | gzip -n >"$archive")
echo "Python source archive: dist/$name.tar.gz"

if [ "${1:-}" = "--check" ]; then
  /usr/bin/python3 -m pip install -q --no-build-isolation --no-index --break-system-packages --no-deps \
    --target "$stage/installed" "$archive"
  (cd "$stage" && PYTHONPATH="$stage/installed" /usr/bin/python3 -c \
    "import gavrel; assert gavrel.__file__.startswith('$stage/installed'); print('gavrel', gavrel.__version__, 'imports from the archive')")
fi
