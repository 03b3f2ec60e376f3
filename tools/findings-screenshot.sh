#!/usr/bin/env bash
# Takes docs/findings.png: the real program under Xvfb, listening, with its
# Exporters window open while three simulated exporters send with faults
# made on purpose (nfsim --fault), so that the Findings table below the
# streams names them. Needs xvfb, xdotool and imagemagick, and a build in
# build/ (program and nfsim). The result is kept in the repository.
# tools/screenshot-listen.sh starts the program and opens its View menu.
set -euo pipefail
cd "$(dirname "$0")/.."
PORT=${PORT:-39878}
. tools/screenshot-work.sh
shot_work findings.png '' nfsim

cat >"$work/drive.sh" <<SCRIPT
set -euo pipefail
cd "$work"
. "$PWD/tools/screenshot-listen.sh"
listen_and_open_view $PORT
xdotool mousemove --window \$main 120 72 click 1              # Exporters... (after the two decode items)
place_window Exporters 1560 470
./nfsim --port $PORT --rate 50 --count 400 --protocol v9 --fault v9-count-flowsets \\
    --fault field-length -q &
senders=\$!
./nfsim --port $PORT --rate 40 --count 320 --records 20 --protocol ipfix --engine-id 1 \\
    --fault sequence-unit --fault record-overrun -q &
senders="\$senders \$!"
./nfsim --port $PORT --rate 30 --count 240 --records 12 --seed 9 --engine-id 2 \\
    --fault end-before-start -q &
senders="\$senders \$!"
sleep 6
import -window \$window "$out"
wait \$senders
kill \$program
SCRIPT
xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/drive.sh"
echo "wrote $out"
