#!/usr/bin/env bash
# Builds the Debian package from the tree and checks it as a user's machine
# would see it: its control fields, its files, lintian, the desktop files'
# validators, and, unpacked into a folder of its own, a take made with the
# packaged program through the package's encoder registration.
#   tests/package/check_package.sh <build dir> <integration_tests>
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
integration_tests=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

export TOMBRELLO_PACKAGE_DIR="$build/package"
deb=$("$here/scripts/package" | tail -n1)
[ -f "$deb" ] || fail "scripts/package made no package"
echo "package: $deb"

# Depends: the libraries dpkg-shlibdeps found, the plugins loaded by name,
# and the Wayland platform plugin.
depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6widgets6 libpulse0 libgstreamer1.0-0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
  gstreamer1.0-plugins-bad 'libavcodec[0-9]+' qt6-wayland; do
  grep -Eq "(^|, )$p( |,|$)" <<<"$depends" || fail "Depends lacks $p: $depends"
done
# The program captures through libpulse itself, not through GStreamer's pulse plugin.
if grep -Eq "(^|, )gstreamer1.0-pulseaudio( |,|$)" <<<"$depends"; then fail "Depends names gstreamer1.0-pulseaudio: $depends"; fi
[ "$(dpkg-deb -f "$deb" Package)" = tombrello ] || fail "package name"

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/tombrello ./usr/share/tombrello/modules/wavdest.module \
  ./usr/share/applications/tombrello.desktop ./usr/share/metainfo/org.example.tombrello.metainfo.xml \
  ./usr/share/man/man1/tombrello.1.gz ./usr/share/icons/hicolor/scalable/apps/tombrello.svg \
  ./usr/share/icons/hicolor/symbolic/apps/tombrello-symbolic.svg ./usr/share/icons/hicolor/48x48/apps/tombrello.png \
  ./usr/share/doc/tombrello/copyright ./usr/share/licenses/tombrello/LICENSE ./usr/share/tombrello/help/Introduction.htm; do
  grep -qx -- "$f" <<<"$files" || fail "the package lacks $f"
done
grep -q '^\./usr/lib/.*/tombrello/wavdest\.so$' <<<"$files" || fail "the package lacks the encoder module"

lintian_out=$(lintian "$deb" 2>/dev/null || true)
echo "$lintian_out"
if grep -q '^E:' <<<"$lintian_out"; then fail "lintian reports errors"; fi

# apt-get can install it here, taking nothing away (simulated: this machine
# stays as it is).
plan=$(apt-get -s install "$(realpath "$deb")" 2>&1) || fail "apt-get cannot install the package: $plan"
grep -q '^Inst tombrello ' <<<"$plan" || fail "apt-get would not install tombrello: $plan"
if grep -q '^Remv ' <<<"$plan"; then fail "installing the package would remove: $(grep '^Remv ' <<<"$plan")"; fi

root=$(mktemp -d /tmp/tombrello-package-XXXXXX)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
# The registration names the module relative to itself; it must land on the
# module inside the package.
registration=$root/usr/share/tombrello/modules/wavdest.module
library=$(sed -n 's/^Library=//p' "$registration")
module=$(cd "$(dirname "$registration")" && realpath -m "$library")
case "$module" in "$root"/usr/lib/*) ;; *) fail "the registration points outside the package: $library" ;; esac
file -L "$module" | grep -q 'ELF.*shared object' || fail "the registration does not lead to the module: $module"
grep -q '^CLSID={3C78B8E2-6C4D-11D1-ADE2-0000F875A889}$' "$registration" || fail "registration without the encoder's class"

appstreamcli validate --no-net "$root/usr/share/metainfo/org.example.tombrello.metainfo.xml"
desktop-file-validate "$root/usr/share/applications/tombrello.desktop"
man -l --warnings "$root/usr/share/man/man1/tombrello.1.gz" 2>&1 >/dev/null | { ! grep . ; } || fail "the manual page has warnings"

server=$("$here/scripts/setup" --servers | awk '{print $1}')
TOMBRELLO_PACKAGED_ROOT=$root "$integration_tests" --sound-server="$server" --gtest_filter='PackagedProgram.*'
echo "the package holds together"
