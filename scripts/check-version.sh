#!/bin/sh
# Checks that debian/changelog's top entry carries the project's one version
# and its release date, both from CMakeLists.txt (project(... VERSION ...) and
# KESTROW_RELEASE_DATE). Usage: check-version.sh [SOURCE_DIR]. Exit 0 when they
# agree, 1 (saying what differs) when not, 2 when one of them cannot be read.
set -eu
src="${1:-$(dirname "$0")/..}"
cmake_file="$src/CMakeLists.txt"
changelog="$src/debian/changelog"

version=$(sed -n 's/^project(kestrow VERSION \([0-9][0-9.]*\) .*/\1/p' "$cmake_file")
date=$(sed -n 's/^set(KESTROW_RELEASE_DATE \([0-9-]*\))$/\1/p' "$cmake_file")
if [ -z "$version" ] || [ -z "$date" ]; then
  echo "check-version: no project VERSION or KESTROW_RELEASE_DATE in $cmake_file" >&2
  exit 2
fi
if ! deb_version=$(dpkg-parsechangelog -l "$changelog" -S Version 2>/dev/null) ||
   ! deb_date=$(dpkg-parsechangelog -l "$changelog" -S Date 2>/dev/null); then
  echo "check-version: cannot read $changelog (dpkg-parsechangelog, package dpkg-dev)" >&2
  exit 2
fi
deb_day=$(LC_ALL=C date -u -d "$deb_date" +%Y-%m-%d)

rc=0
if [ "$deb_version" != "$version" ]; then
  echo "check-version: debian/changelog has version $deb_version, CMakeLists.txt $version" >&2
  rc=1
fi
if [ "$deb_day" != "$date" ]; then
  echo "check-version: debian/changelog's entry is dated $deb_day, CMakeLists.txt's release $date" >&2
  rc=1
fi
[ $rc -eq 0 ] && echo "check-version: $version of $date in CMakeLists.txt and debian/changelog"
exit $rc
