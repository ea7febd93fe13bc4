#!/usr/bin/env bash
# Installs the packages of `make deb` (kestrow, kestrow-monitor, kestrow-routers)
# on this machine with apt, checks what they installed, then purges them and shows that
# nothing they installed is left. Usage: check-package.sh DEB_DIR. Needs root
# (or sudo); it changes this machine's /usr, /etc and /lib while it runs, and
# refuses to start when any of them is installed already.
# Exit status: 0 every check passed, 1 a check failed, 2 it could not run.
set -uo pipefail

dir="${1:?usage: check-package.sh DEB_DIR}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "check-package: needs root or sudo" >&2; exit 2; }
  as_root=(sudo)
fi
shopt -s nullglob
debs=("$dir"/kestrow_*.deb "$dir"/kestrow-monitor_*.deb "$dir"/kestrow-routers_*.deb)
if [ ${#debs[@]} -ne 3 ]; then
  echo "check-package: want one kestrow, one kestrow-monitor and one kestrow-routers .deb in $dir (make deb), found ${#debs[@]}" >&2
  exit 2
fi
for p in kestrow kestrow-monitor kestrow-routers; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'installed'; then
    echo "check-package: $p is installed already; purge it first" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
pass() { echo "  ok    $*"; }
fail() { echo "  FAIL  $*"; failed=1; }
# Runs a check: its name, then the command; the command's output is shown when it fails.
check() {
  local name="$1"; shift
  if "$@" >"$work/out" 2>&1; then pass "$name"; else fail "$name"; sed 's/^/        /' "$work/out"; fi
}
# Runs a check whose command must also print nothing.
check_quiet() {
  local name="$1"; shift
  if "$@" >"$work/out" 2>&1 && [ ! -s "$work/out" ]; then pass "$name"; else fail "$name"; sed 's/^/        /' "$work/out"; fi
}

# What the packages will install, and which of those paths are there before.
for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
  sed 's|^\./|/|; s|/$||' | grep -v '^/\?$' | sort -u >"$work/contents"
while IFS= read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done <"$work/contents" >"$work/there-before"
# Every path anywhere with "kestrow" in its name, outside this checkout and temporary files.
kestrow_paths() {
  find / -xdev \( -path /proc -o -path /sys -o -path /tmp -o -path /var/tmp -o -path /work -o -path /root \
                  -o -path "$(cd "$dir" && pwd)" \) -prune -o -iname '*kestrow*' -print 2>/dev/null | sort
}
kestrow_paths >"$work/kestrow-before"

echo "check-package: installing ${debs[*]##*/}"
if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
       "$(realpath "${debs[0]}")" "$(realpath "${debs[1]}")" "$(realpath "${debs[2]}")" >"$work/apt-install" 2>&1; then
  cat "$work/apt-install"
  echo "check-package: apt-get install failed" >&2
  exit 1
fi
pass "apt-get install ./kestrow_*.deb ./kestrow-monitor_*.deb ./kestrow-routers_*.deb"
dpkg -L kestrow kestrow-monitor kestrow-routers | grep -v '^/\.$' | sort -u >"$work/installed"
echo "check-package: $(wc -l <"$work/installed") paths listed by dpkg -L"

# The multiarch directory, also on a machine without dpkg-dev or gcc (a clean root).
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch 2>/dev/null ||
            sed -n 's|^/usr/lib/\([^/]*\)/kestrow/kestrow-history-window\.so$|\1|p' "$work/installed")
unit=$(grep '/systemd/system/kestrow-monitor.service$' "$work/installed" | head -1)
check "kestrow --version prints $(dpkg-query -W -f='${Version}' kestrow)" \
  sh -c 'test "$(kestrow --version)" = "kestrow $1"' sh "$(dpkg-query -W -f='${Version}' kestrow)"
check "kestrow-monitor --help" sh -c 'kestrow-monitor --help | grep -q -- --config'
check "kestrow-monitor --version" sh -c 'test "$(kestrow-monitor --version)" = "kestrow-monitor $1"' sh \
  "$(dpkg-query -W -f='${Version}' kestrow-monitor)"
for page in 1:kestrow 1:kestrow-monitor 5:kestrow-monitor.toml; do
  section="${page%%:*}"; page="${page#*:}"
  check "man -w $section $page" man -w $section "$page"
  # Formatted from the file (-l), so that man keeps no formatted copy in /var/cache/man.
  check_quiet "man --warnings $section $page" \
    sh -c 'f=$(man -w "$@") && LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$f" 2>&1 >/dev/null' sh $section "$page"
done
check "the History window module beside the program (../lib/$multiarch/kestrow)" \
  test -f "/usr/bin/../lib/$multiarch/kestrow/kestrow-history-window.so"
check "the menu entry runs the installed launcher" \
  sh -c 'l=$(sed -n "s/^Exec=//p" /usr/share/applications/kestrow.desktop) && test -x "$l" && grep -q "exec \"/usr/bin/kestrow\"" "$l"'
if [ -n "$unit" ]; then
  # verify would run man on each Documentation= page, and man keeps a formatted
  # copy of what it shows in /var/cache/man: the pages are looked up with man -w.
  check_quiet "systemd-analyze verify $unit" systemd-analyze verify --man=no "$unit"
  check "the unit's Documentation= man pages are installed" sh -c '
    docs=$(sed -n "s/^Documentation=//p" "$1" | tr " " "\n" | sed -n "s/^man:\(.*\)(\([0-9]\))$/\2 \1/p")
    test -n "$docs" && echo "$docs" | while read -r section page; do man -w "$section" "$page" || exit 1; done' sh "$unit"
else
  fail "kestrow-monitor.service is not among the installed files"
fi
check "the unit is not enabled at installation" sh -c '! systemctl is-enabled kestrow-monitor.service 2>/dev/null | grep -q "^enabled"'
check "/etc/kestrow/monitor.toml is a conffile" sh -c 'dpkg-query -W -f="\${Conffiles}" kestrow-monitor | grep -q " /etc/kestrow/monitor.toml "'
check_quiet "desktop-file-validate /usr/share/applications/kestrow.desktop" \
  desktop-file-validate /usr/share/applications/kestrow.desktop
check "appstreamcli validate --no-net org.kestrow.Kestrow.metainfo.xml" \
  sh -c 'appstreamcli validate --no-net /usr/share/metainfo/org.kestrow.Kestrow.metainfo.xml && ! appstreamcli validate --no-net /usr/share/metainfo/org.kestrow.Kestrow.metainfo.xml | grep -q "^[EWI]:"'
check "the bundled router definitions pass kestrow-monitor --check-definition" \
  sh -c 'for f in /usr/share/kestrow/routers/cli-keyvalue.toml /usr/share/kestrow/routers/cli-table.toml; do kestrow-monitor --check-definition "$f" || exit 1; done'
check "the examples in /usr/share/doc/kestrow-monitor/examples" \
  sh -c 'ls /usr/share/doc/kestrow-monitor/examples | grep -q "^kestrow-alerts.yml" && ls /usr/share/doc/kestrow-monitor/examples | grep -q "^prometheus.yml"'

echo "check-package: purging kestrow kestrow-monitor kestrow-routers"
if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q kestrow kestrow-monitor kestrow-routers \
       >"$work/apt-purge" 2>&1; then
  cat "$work/apt-purge"
  fail "apt-get purge kestrow kestrow-monitor kestrow-routers"
else
  pass "apt-get purge kestrow kestrow-monitor kestrow-routers"
fi
check "dpkg knows none of the packages any more" sh -c '! dpkg-query -W kestrow kestrow-monitor kestrow-routers 2>/dev/null'

# Left over: a path of dpkg -L (or of the packages' contents) that was not there
# before the install and is there now; and a path there before that is gone.
sort -u "$work/installed" "$work/contents" >"$work/all"
: >"$work/left"
while IFS= read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    grep -qxF -- "$path" "$work/there-before" || echo "$path" >>"$work/left"
  fi
done <"$work/all"
check_quiet "no file or directory the packages installed is left ($(wc -l <"$work/all") paths)" cat "$work/left"
: >"$work/gone"
while IFS= read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || echo "$path" >>"$work/gone"
done <"$work/there-before"
check_quiet "every path there before the install is still there ($(wc -l <"$work/there-before") paths)" cat "$work/gone"
kestrow_paths >"$work/kestrow-after"
check_quiet "no other path named kestrow appeared (systemd state, caches)" \
  comm -13 "$work/kestrow-before" "$work/kestrow-after"

if [ $failed -ne 0 ]; then
  echo "check-package: FAILED"
  exit 1
fi
echo "check-package: every check passed"
