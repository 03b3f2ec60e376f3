#!/usr/bin/env bash
# The end-to-end ladder as a screen-reader user's window meets it: the window
# on a private X server (Xvfb) with a session bus and an accessibility bus,
# run twice in this one sitting, first with the accessibility bridge off, then
# with it on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, as a running screen reader
# turns it on).
#
#   bench/a11yladder.sh OUT_PLAIN OUT_A11Y -- window_bench e2e ARGS...
#
# Needs Xvfb, dbus-daemon and at-spi2-core (what `make check` installs).
set -euo pipefail

if [ -z "${A11Y_LADDER_INSIDE:-}" ]; then
    exec env A11Y_LADDER_INSIDE=1 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp -noreset" \
        dbus-run-session -- "$0" "$@" >&2
fi

plain_out=$1 a11y_out=$2
shift 3
runtime=$(mktemp -d /tmp/trevanix-a11y.XXXXXX)
export XDG_RUNTIME_DIR=$runtime
unset AT_SPI_BUS_ADDRESS
/usr/libexec/at-spi-bus-launcher --launch-immediately &
launcher=$!
trap 'kill "$launcher" 2>/dev/null || true; wait "$launcher" 2>/dev/null || true; rm -rf "$runtime"' EXIT
sleep 1

QT_QPA_PLATFORM=xcb "$@" >"$plain_out"
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 "$@" >"$a11y_out"
