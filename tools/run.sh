#!/bin/sh
# Installs dependencies, builds VkPNP12 and the log viewer optimised and starts VkPNP12 on the
# simulated machine with the demo project (under Xvfb when there is no display). Arguments go to
# the program.
set -e
cd "$(dirname "$0")/.."
tools/install-deps.sh
BUILD=${VK_BUILD_DIR:-build-release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVK_TESTS=OFF -DVK_BENCH=OFF >/dev/null
cmake --build "$BUILD" --parallel "$(nproc)" --target VkPNP12 vklogview demo_project
# The demo project, made by the build from the board files in data/demo, opens from the user's
# documents as a project of their own would (the window names the file it opened): copied there
# when missing or older than the build's, so the user's own changes to it stay.
DEMO=""
if [ -f "$BUILD/data/demo/Demo.PNJ" ]; then
    DOCS=$(xdg-user-dir DOCUMENTS 2>/dev/null || true)
    [ -n "$DOCS" ] && [ "$DOCS" != "$HOME" ] || DOCS="$HOME/Documents"
    mkdir -p "$DOCS/VkPNP"
    DEMO="$DOCS/VkPNP/Demo.PNJ"
    [ -f "$DEMO" ] && [ ! "$BUILD/data/demo/Demo.PNJ" -nt "$DEMO" ] || cp "$BUILD/data/demo/Demo.PNJ" "$DEMO"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1366x768x24" "$BUILD/app/VkPNP12" --simulate ${DEMO:+"$DEMO"} "$@"
fi
exec "$BUILD/app/VkPNP12" --simulate ${DEMO:+"$DEMO"} "$@"
