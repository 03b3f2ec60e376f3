#!/usr/bin/env bash
# Takes docs/exporters.png: the real program under Xvfb, listening with sFlow
# decoding on, with its Exporters window open while four simulated exporters
# send: one with a gap every 150 datagrams and a restart, one with reordered
# and duplicated datagrams, one without faults and an sFlow agent; the first
# two streams are selected, so the chart below shows them over the last
# minute. Needs xvfb, xdotool and imagemagick, and a build in build/
# (program and nfsim). The result is kept in the repository.
# tools/screenshot-listen.sh starts the program and opens its View menu.
set -euo pipefail
cd "$(dirname "$0")/.."
PORT=${PORT:-39877}
. tools/screenshot-work.sh
shot_work exporters.png '[view]\nsflow=1\n' nfsim

cat >"$work/drive.sh" <<SCRIPT
set -euo pipefail
cd "$work"
. "$PWD/tools/screenshot-listen.sh"
listen_and_open_view $PORT
xdotool mousemove --window \$main 120 72 click 1              # Exporters... (after the two decode items)
place_window Exporters 1560 860
sleep 0.5
./nfsim --port $PORT --rate 300 --count 7500 --skip 150 --restart 3000 -q &
senders=\$!
./nfsim --port $PORT --rate 150 --count 3750 --records 20 --reorder 40 --duplicate 90 \\
    --engine-id 1 -q &
senders="\$senders \$!"
./nfsim --port $PORT --rate 100 --count 2500 --records 12 --seed 9 -q &
senders="\$senders \$!"
./nfsim --port $PORT --rate 50 --count 1250 --protocol sflow --records 7 --sampling 512 \\
    --agent 192.0.2.10 -q &
senders="\$senders \$!"
sleep 2
xdotool mousemove --window \$window 60 42 click 1             # the first stream's row
xdotool keydown ctrl mousemove --window \$window 60 72 click 1 keyup ctrl # and the second
xdotool mousemove --window \$window ${RANGE_X:-150} ${RANGE_Y:-461} click 1 # Time shown
sleep 0.3
xdotool key Up Return                                         # Last minute
sleep 20
import -window \$window "$out"
wait \$senders
kill \$program
SCRIPT
xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/drive.sh"
echo "wrote $out"
