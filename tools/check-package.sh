#!/usr/bin/env bash
# The Debian package as make check tries it: built from a fresh clone of the
# committed state, lintian without errors, the desktop entry and the AppStream
# metadata valid, installed on this machine, /usr/bin/trevanix started under
# Xvfb by root and by a throwaway user (settings in that user's
# ~/.config/trevanix, kept across a restart, no error box at close), then
# removed, leaving no file behind. Installs, adds a user and removes both, so
# it runs as root or through sudo. Refuses to run when trevanix is installed.
#
# Variables (all optional):
#   JOBS           parallel build jobs (default: number of cores)
#   PACKAGE_CHECK  work folder, inside the checkout so ccache's base_dir
#                  covers it (default build-package-check)
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
work=$PWD/${PACKAGE_CHECK:-build-package-check}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
step() { printf '\n=== %s (%ds so far)\n' "$*" "$SECONDS"; }
# Everything a package could leave behind: every name in the system folders.
system_files() { $sudo find /usr /etc /opt /srv -xdev 2>/dev/null | sort; }

if dpkg-query -W -f='${Status}' trevanix 2>/dev/null | grep -q "ok installed"; then
    echo "trevanix is installed on this machine; remove it before the package check" >&2
    exit 1
fi

user=""
installed=0
cleanup() {
    [ -z "$user" ] || $sudo userdel --remove "$user" 2>/dev/null || true
    [ "$installed" -eq 0 ] || $sudo apt-get purge -y -qq trevanix >/dev/null || true
}
trap cleanup EXIT

step "Package: build from a fresh clone"
rm -rf "$work"
mkdir -p "$work"
git clone --quiet "$PWD" "$work/clone"
deb=$(cd "$work/clone" && PACKAGE_BUILD="$work/build" JOBS="$JOBS" tools/make-package.sh | tail -n 1)
echo "$deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

step "Package: lintian (errors fail; every tag is listed)"
lintian --fail-on error --display-level ">=pedantic" "$deb" 2>&1 |
    { grep -v "running with root privileges" || true; }

step "Package: desktop entry and AppStream metadata"
dpkg-deb -x "$deb" "$work/unpacked"
desktop-file-validate "$work"/unpacked/usr/share/applications/*.desktop
appstreamcli validate --no-net "$work"/unpacked/usr/share/metainfo/*.metainfo.xml

step "Package: install"
# The user exists before the first look at the system's files and goes after
# the last: useradd leaves backups in /etc (subuid-, subgid-) of its own.
user=trevanix-check$$
$sudo useradd --create-home --shell /usr/sbin/nologin "$user"
system_files >"$work/before.txt"
installed=1
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$deb" \
    >/dev/null
for file in /usr/bin/trevanix /usr/bin/trevanix-nfsim \
    /usr/share/applications/example.dornvale.trevanix.desktop \
    /usr/share/metainfo/example.dornvale.trevanix.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/example.dornvale.trevanix.svg \
    /usr/share/icons/hicolor/48x48/apps/example.dornvale.trevanix.png; do
    [ -f "$file" ] || { echo "missing after install: $file" >&2; exit 1; }
done
man -w trevanix trevanix-nfsim
trevanix-nfsim --help | head -n 1

# The desktop tests run from a folder any user can read.
scripts=$(mktemp -d)
chmod 755 "$scripts"
cp "$work"/clone/tests/desktop/*.py "$scripts/"
chmod 644 "$scripts"/*.py

step "Package: /usr/bin/trevanix under Xvfb, as root with a fresh home"
mkdir -p "$work/root-home"
HOME="$work/root-home" TREVANIX_REQUIRE_ATSPI=1 \
    /usr/bin/python3 "$scripts/settingsplace_test.py" installed /usr/bin/trevanix

step "Package: /usr/bin/trevanix under Xvfb, as a user"
home=$(getent passwd "$user" | cut -d: -f6)
$sudo runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    TREVANIX_REQUIRE_ATSPI=1 /usr/bin/python3 "$scripts/settingsplace_test.py" installed \
    /usr/bin/trevanix
rm -rf "$scripts"

step "Package: remove"
DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq trevanix >/dev/null
installed=0
system_files >"$work/after.txt"
if ! diff "$work/before.txt" "$work/after.txt"; then
    echo "the files above differ between before the install and after the removal" >&2
    exit 1
fi
echo "nothing left behind"
$sudo userdel --remove "$user" 2>/dev/null || true
user=""
