#!/usr/bin/env bash
# Takes docs/templates.png: the real program under Xvfb, listening, with its
# Templates window open while softflowd exports IPFIX live from the loopback
# interface (its own export datagrams and a little UDP traffic beside them
# make the flows), the first template selected with its latest records.
# Needs root (softflowd captures), softflowd, xvfb, xdotool and imagemagick,
# python3, and a build in build/. The result is kept in the repository.
# tools/screenshot-listen.sh starts the program and opens its View menu.
set -euo pipefail
cd "$(dirname "$0")/.."
PORT=${PORT:-39878}
. tools/screenshot-work.sh
shot_work templates.png ''

cat >"$work/traffic.py" <<'PY'
# A few small UDP conversations on the loopback interface, IPv4 and IPv6.
import socket, sys, time
end = time.time() + float(sys.argv[1])
pairs = [(socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")]
sockets = [(socket.socket(family, socket.SOCK_DGRAM), host) for family, host in pairs]
n = 0
while time.time() < end:
    for s, host in sockets:
        s.sendto(b"x" * (20 + n % 400), (host, 5000 + n % 7))
    n += 1
    time.sleep(0.01)
PY

cat >"$work/drive.sh" <<SCRIPT
set -euo pipefail
cd "$work"
. "$PWD/tools/screenshot-listen.sh"
listen_and_open_view $PORT
xdotool mousemove --window \$main 120 94 click 1              # Templates... (after Exporters...)
place_window Templates 1560 860
python3 traffic.py 40 &
traffic=\$!
softflowd -d -i lo -v 10 -6 -n 127.0.0.1:$PORT -t general=2 -t udp=2 -t maxlife=2 \\
    -t expint=1 -p "$work/softflowd.pid" -c "$work/softflowd.ctl" >softflowd.log 2>&1 &
exporter=\$!
sleep 6
xdotool mousemove --window \$window 700 300 click 1        # the tree, below its rows
# The stream's node, expanded; its first template, and its fields.
xdotool key --delay 400 Home Right Down Right
sleep 12
import -window \$window "$out"
kill \$exporter \$traffic \$program
SCRIPT
xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/drive.sh"
echo "wrote $out"
