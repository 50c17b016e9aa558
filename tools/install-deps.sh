#!/bin/sh
# Installs every Debian package the build, the tests and the program need.
# Idempotent: quiet and quick when everything is already there.
# Test-only references: gerbv, libgeos-dev, libopencv-contrib-dev (Guo-Hall thinning),
# python3-numpy (motion maths), srecord and python3-serial (firmware records, port lists),
# hershey-fonts-data (the stroke font table's source), python3-dbusmock (a stand-in login
# manager), python3-ezdxf (reads the DXF corpus as the reference), the CUPS daemon with cups-pdf,
# Ghostscript, poppler-utils and qpdf (printing to a private queue); their tests skip when one is
# missing. python3-gi: GLib's gio, whose icon names and applications of a file type the icon
# test compares against.
set -e
PKGS="build-essential cmake ninja-build ccache pkg-config clang \
qt6-base-dev qt6-base-dev-tools libgl-dev \
libopencv-dev libusb-dev zlib1g-dev libarchive-dev libdxflib-dev libespeak-ng-dev \
libgtest-dev libgmock-dev libbenchmark-dev libgeos-dev gerbv dbus-daemon \
libopencv-contrib-dev \
xvfb xauth python3 python3-numpy python3-ezdxf srecord python3-serial zip unzip hershey-fonts-data \
libudev-dev python3-dbusmock"
# Printing and the virtual printers: libcups for the queue list, the filter and the backend; the
# end-to-end tests start a private cupsd (they skip when it cannot run).
PKGS="$PKGS libcups2-dev cups-daemon cups-client cups-filters printer-driver-cups-pdf ghostscript"
PKGS="$PKGS poppler-utils qpdf"
# File-type icons: the MIME database; gio (through python3-gi) names the reference icons and
# applications of each type in the icon test.
PKGS="$PKGS shared-mime-info libglib2.0-bin python3-gi"
# The at-rest benchmark clicks the program's camera window open on its X server.
PKGS="$PKGS xdotool"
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
