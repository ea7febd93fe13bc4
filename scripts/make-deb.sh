#!/usr/bin/env bash
# Builds Kestrow's Debian packages (kestrow, kestrow-monitor, kestrow-routers and the
# debug symbols) from a clean copy of the working tree, then checks them with lintian.
# Usage: make-deb.sh OUT_DIR [JOBS]. The copy is OUT_DIR/kestrow-VERSION: the
# files git tracks or would track (uncommitted changes included, ignored files
# such as build/ left out), or the whole tree less build/ outside a git
# checkout. The .deb, .buildinfo and .changes files land in OUT_DIR.
# Exit status: 0 built and lintian-clean (no error, no warning), 1 otherwise.
set -euo pipefail

out="${1:?usage: make-deb.sh OUT_DIR [JOBS]}"
jobs="${2:-2}"
src_root="$(cd "$(dirname "$0")/.." && pwd)"

bash "$src_root/scripts/check-version.sh" "$src_root"
version=$(dpkg-parsechangelog -l "$src_root/debian/changelog" -S Version)

mkdir -p "$out"
out="$(cd "$out" && pwd)"
case "$out/" in
  "$src_root"/build/*) ;;
  *) echo "make-deb: $out is not under $src_root/build; refusing to clear it" >&2; exit 1 ;;
esac
find "$out" -mindepth 1 -delete
copy="$out/kestrow-$version"
mkdir "$copy"

echo "make-deb: copying the working tree to $copy"
if git -C "$src_root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked and untracked-but-not-ignored files that exist (a file deleted in
  # the working tree stays out).
  (cd "$src_root" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
     tar --null --no-recursion --files-from=- -cf - ) | tar -xf - -C "$copy"
else
  tar -C "$src_root" --exclude=./build -cf - . | tar -xf - -C "$copy"
fi

echo "make-deb: dpkg-buildpackage in $copy"
(cd "$copy" && dpkg-checkbuilddeps && dpkg-buildpackage -us -uc -b -j"$jobs")

changes=("$out"/kestrow_"$version"_*.changes)
echo "make-deb: lintian on ${changes[*]##*/} and its packages"
lintian --fail-on error,warning --display-info --pedantic "${changes[@]}"
echo "make-deb: packages in $out:"
ls -1 "$out"/*.deb
