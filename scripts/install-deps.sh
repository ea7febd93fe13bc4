#!/usr/bin/env bash
# Installs the Debian packages Kestrow needs to build, test and run its demo.
# Does nothing when every package is already there; otherwise runs apt-get
# (through sudo when not root), updating the package lists first.
#   deb            also those that make and check its Debian packages
#                  (make deb, make check-package)
#   --bench-peers  also the other desktop monitors tests/bench/peers.sh runs
#                  beside the gadget (make bench only; nothing else uses them)
set -euo pipefail

packages=(
  build-essential cmake make pkg-config
  clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev libgl-dev libxcb1-dev
  xvfb xauth xdotool x11-utils fonts-dejavu-core fonts-liberation2 openbox
  busybox-static libtelnet-dev
  valgrind libxdamage-dev
  libc-ares-dev libssh-dev openssh-server
  libsqlite3-dev sqlite3 qt6-charts-dev libqt6opengl6-dev qtkeychain-qt6-dev
  libtomlplusplus-dev libre2-dev libcli11-dev nlohmann-json3-dev libcpp-httplib-dev
  libmicrohttpd-dev libgnutls28-dev zlib1g-dev libdeflate-dev libyaml-cpp-dev libcrypt-dev curl openssl
  libsystemd-dev libsecret-1-dev systemd
  dbus-daemon dbus-bin gnome-keyring libsecret-tools prometheus prometheus-alertmanager
  libglib2.0-bin
  scdoc man-db desktop-file-utils appstream
  qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
)
peers=(conky-std gkrellm xosview xfonts-base)   # xosview draws with X core fonts

# Making the Debian packages (debian/control's Build-Depends are the list above).
deb_packages=(
  debhelper dpkg-dev lintian debootstrap
)

case "${1:-}" in
  "") ;;
  deb) packages+=("${deb_packages[@]}") ;;
  --bench-peers) packages+=("${peers[@]}") ;;
  *) echo "usage: install-deps.sh [deb | --bench-peers]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
    exit 1
  fi
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
