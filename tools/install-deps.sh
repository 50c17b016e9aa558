#!/bin/sh
# Installs every Debian package the build, the tests and the program need.
# Idempotent: quiet and quick when everything is already there.
# Test-only references: gerbv, libgeos-dev, libopencv-contrib-dev (Guo-Hall thinning),
# python3-numpy (motion maths), srecord and python3-serial (firmware records, port lists); their
# tests skip when one is missing. libglib2.0-bin: gio, whose file-type icon names the icon test
# compares against.
set -e
PKGS="build-essential cmake ninja-build ccache pkg-config clang \
qt6-base-dev qt6-base-dev-tools libgl-dev \
libopencv-dev libusb-dev zlib1g-dev libarchive-dev libdxflib-dev libespeak-ng-dev \
libgtest-dev libgmock-dev libbenchmark-dev libgeos-dev gerbv dbus-daemon \
libopencv-contrib-dev \
xvfb xauth python3 python3-numpy srecord python3-serial zip unzip \
shared-mime-info libglib2.0-bin"
missing=""
for p in $PKGS; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
