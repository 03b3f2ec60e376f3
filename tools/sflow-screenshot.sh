#!/usr/bin/env bash
# Takes docs/sflow-exporters.png: the real program under Xvfb, decoding sFlow
# v5 (its settings file says so), listening, with its Exporters window open
# while two simulated sFlow agents send: one with a datagram lost every 120,
# one with two sub-agents of its own. Needs xvfb, xdotool and imagemagick,
# and a build in build/ (program and nfsim). The result is kept in the
# repository. tools/screenshot-listen.sh starts the program and opens its
# View menu.
set -euo pipefail
cd "$(dirname "$0")/.."
PORT=${PORT:-39878}
. tools/screenshot-work.sh
shot_work sflow-exporters.png '[view]\nsflow=1\n' nfsim

cat >"$work/drive.sh" <<SCRIPT
set -euo pipefail
cd "$work"
. "$PWD/tools/screenshot-listen.sh"
listen_and_open_view $PORT
xdotool mousemove --window \$main 120 72 click 1 # Exporters..., after the two Decode items
place_window Exporters 1560 860 10
./nfsim --port $PORT --protocol sflow --agent 192.0.2.1 --rate 200 --count 1600 --records 8 \\
    --sampling 512 --skip 120 -q &
senders=\$!
./nfsim --port $PORT --protocol sflow --agent 192.0.2.2 --rate 80 --count 640 --records 4 \\
    --sampling 2048 --counters 5 --seed 5 -q &
senders="\$senders \$!"
./nfsim --port $PORT --protocol sflow --agent 192.0.2.2 --engine-id 1 --rate 60 --count 480 \\
    --records 3 --sampling 1024 --seed 7 -q &
senders="\$senders \$!"
sleep 6
import -window \$window "$out"
wait \$senders
kill \$program
SCRIPT
xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/drive.sh"
echo "wrote $out"
