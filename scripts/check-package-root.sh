#!/usr/bin/env bash
# Runs scripts/check-package.sh inside a clean Debian root: a minimal Debian 12
# (bookworm) made with debootstrap from this machine's package mirror, with
# only the checking tools added (systemd for systemd-analyze, man-db,
# desktop-file-utils, appstream), so that the packages' dependencies are
# installed from the mirror as on a fresh machine.
# Usage: check-package-root.sh DEB_DIR ROOT_DIR [MIRROR]. ROOT_DIR is made when
# it holds no root yet and reused otherwise. Needs root.
# Exit status: that of check-package.sh, or 2 when the root cannot be made.
set -euo pipefail

debs="$(cd "${1:?usage: check-package-root.sh DEB_DIR ROOT_DIR [MIRROR]}" && pwd)"
root="${2:?usage: check-package-root.sh DEB_DIR ROOT_DIR [MIRROR]}"
mirror="${3:-http://deb.debian.org/debian}"
here="$(cd "$(dirname "$0")" && pwd)"
[ "$(id -u)" -eq 0 ] || { echo "check-package-root: needs root" >&2; exit 2; }

if [ ! -x "$root/usr/bin/apt-get" ]; then
  echo "check-package-root: debootstrap bookworm into $root from $mirror"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log"; echo "check-package-root: debootstrap failed" >&2; exit 2; }
fi

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R "${mounted[$i]}" || true; done
  rm -rf "$root/check"
}
trap cleanup EXIT
for m in proc sys dev; do
  mountpoint -q "$root/$m" || { mount --rbind "/$m" "$root/$m" && mount --make-rslave "$root/$m"; mounted+=("$root/$m"); }
done
cp /etc/resolv.conf "$root/etc/resolv.conf"

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
echo "check-package-root: the checking tools in the root"
in_root sh -c 'export DEBIAN_FRONTEND=noninteractive; apt-get update -qq &&
  apt-get install -y -qq --no-install-recommends systemd man-db desktop-file-utils appstream >/dev/null' ||
  { echo "check-package-root: cannot install the checking tools in $root" >&2; exit 2; }

mkdir -p "$root/check/debs"
cp "$here/check-package.sh" "$root/check/"
cp "$debs"/kestrow_*.deb "$debs"/kestrow-monitor_*.deb "$debs"/kestrow-routers_*.deb "$root/check/debs/"
echo "check-package-root: check-package.sh in $root"
in_root bash /check/check-package.sh /check/debs
